// Keeps the keyboard in the text field the user is typing in. When the web
// view gets the window's focus back it may clear the page's focus and move it
// on to the next field, as if Tab had been pressed: a callsign typed on Home
// then runs on into Room name. So once a character is typed in a field, focus
// that drops out of it to nowhere and then lands on another element, with no
// key or press of the user's own in between that could move it (Tab, Enter,
// Escape, a shortcut, a click), goes back to the field, with its text and
// caret. Focus a page or an assistive tool hands straight to another element
// moves as asked; focus that moves into an open dialog is left there, and a
// field that is gone or disabled lets go.

const textInputTypes = new Set(['text', 'search', 'email', 'url', 'tel', 'password', 'number']);

export function isTextField(element) {
  if (!element || typeof element !== 'object') return false;
  if (element.isContentEditable) return true;
  const tag = element.tagName;
  if (tag === 'TEXTAREA') return !element.readOnly;
  return tag === 'INPUT' && textInputTypes.has(String(element.type).toLowerCase()) && !element.readOnly;
}

// A key that types a character keeps the field, and so do a modifier pressed
// alone and the keys of a composition (Shift before a capital, a dead key);
// any other key, or a character typed with a shortcut modifier, may move
// focus on purpose.
const neutralKeys = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'CapsLock', 'Dead', 'Process', 'Compose']);
const keepsField = (event) =>
  typeof event.key === 'string' &&
  (neutralKeys.has(event.key) || ([...event.key].length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey));

// Answers the function that stops it.
export function keepTypingFocus(root = document) {
  let field = null;
  // Set while the field's focus has gone nowhere yet.
  let adrift = false;
  const release = () => {
    field = null;
    adrift = false;
  };
  const onKey = (event) => {
    if (!keepsField(event)) release();
  };
  const onInput = (event) => {
    if (!isTextField(event.target)) return;
    field = event.target;
    adrift = false;
  };
  const onFocusOut = (event) => {
    if (!field || event.target !== field) return;
    if (event.relatedTarget) release();
    else adrift = true;
  };
  const onFocusIn = (event) => {
    const kept = field;
    if (!kept) return;
    if (event.target === kept) {
      adrift = false;
      return;
    }
    if (!adrift || !kept.isConnected || kept.disabled || event.target?.closest?.('dialog[open]')) {
      release();
      return;
    }
    adrift = false;
    kept.focus({ preventScroll: true });
  };
  const listeners = [
    ['keydown', onKey],
    ['pointerdown', release],
    ['input', onInput],
    ['focusout', onFocusOut],
    ['focusin', onFocusIn],
  ];
  for (const [name, listener] of listeners) root.addEventListener(name, listener, true);
  return () => {
    for (const [name, listener] of listeners) root.removeEventListener(name, listener, true);
  };
}

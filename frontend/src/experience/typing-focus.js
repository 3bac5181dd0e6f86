// Keeps the keyboard in the text field the user is typing in. Once a
// character is typed in a field, focus that leaves it before a key or press
// of the user's own that could move it (Tab, Enter, Escape, a shortcut, a
// click) goes back to the field, with its text and caret: the web view moves
// focus on to the next field when the window's focus is handed back to the
// page, and a page that redraws beside a field must not take the keyboard
// from it either. Focus that moves into an open dialog is left there, and a
// field that is gone or disabled lets go.

const textInputTypes = new Set(['text', 'search', 'email', 'url', 'tel', 'password', 'number']);

export function isTextField(element) {
  if (!element || typeof element !== 'object') return false;
  if (element.isContentEditable) return true;
  const tag = element.tagName;
  if (tag === 'TEXTAREA') return !element.readOnly;
  return tag === 'INPUT' && textInputTypes.has(String(element.type).toLowerCase()) && !element.readOnly;
}

// A key that types a character (Shift included) keeps the field; any other
// key, or a character typed with a shortcut modifier, may move focus on
// purpose.
const typesCharacter = (event) => typeof event.key === 'string' && [...event.key].length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey;

// Answers the function that stops it.
export function keepTypingFocus(root = document) {
  let field = null;
  const release = () => {
    field = null;
  };
  const onKey = (event) => {
    if (!typesCharacter(event)) release();
  };
  const onInput = (event) => {
    if (!isTextField(event.target)) return;
    field = event.target;
  };
  const onFocusIn = (event) => {
    const kept = field;
    if (!kept || event.target === kept) return;
    if (!kept.isConnected || kept.disabled || event.target?.closest?.('dialog[open]')) {
      release();
      return;
    }
    kept.focus({ preventScroll: true });
  };
  root.addEventListener('keydown', onKey, true);
  root.addEventListener('pointerdown', release, true);
  root.addEventListener('input', onInput, true);
  root.addEventListener('focusin', onFocusIn, true);
  return () => {
    root.removeEventListener('keydown', onKey, true);
    root.removeEventListener('pointerdown', release, true);
    root.removeEventListener('input', onInput, true);
    root.removeEventListener('focusin', onFocusIn, true);
  };
}

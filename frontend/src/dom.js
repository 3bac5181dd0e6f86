// Small DOM helpers every page draws with.

const booleanTextAttributes = new Set(['draggable', 'spellcheck', 'contenteditable']);

// The attributes pages may set; besides these only `data-` and `aria-`
// names. Event handler attributes (`on…`) and `style` are never set from here.
const allowedAttributes = new Set([
  'abbr', 'accept', 'alt', 'autocomplete', 'autofocus', 'checked', 'colspan', 'cols', 'contenteditable', 'crossorigin',
  'datetime', 'decoding', 'dir', 'disabled', 'download', 'draggable', 'enterkeyhint', 'for', 'form', 'headers', 'height',
  'hidden', 'high', 'href', 'id', 'inert', 'inputmode', 'label', 'lang', 'list', 'loading', 'low', 'max', 'maxlength',
  'min', 'minlength', 'multiple', 'name', 'novalidate', 'open', 'optimum', 'pattern', 'placeholder', 'popover',
  'popovertarget', 'readonly', 'referrerpolicy', 'rel', 'required', 'reversed', 'role', 'rows', 'rowspan', 'scope',
  'selected', 'size', 'span', 'spellcheck', 'src', 'start', 'step', 'tabindex', 'target', 'title', 'type', 'value',
  'width', 'wrap',
]);

// Addresses a page may link to or load: the web, the program's own schemes
// and, for pictures, in-memory data. Anything else (javascript:, file:, …)
// is dropped.
const linkSchemes = new Set(['http:', 'https:', 'mailto:', 'roost:', 'tiles:', 'blob:']);
const sourceSchemes = new Set(['http:', 'https:', 'roost:', 'tiles:', 'blob:', 'data:']);

function allowedAddress(name, value) {
  let url;
  try {
    url = new URL(String(value), document.baseURI);
  } catch {
    return false;
  }
  if (name === 'href') return linkSchemes.has(url.protocol);
  if (url.protocol === 'data:') return /^data:image\/(png|jpeg|gif|webp|avif)[;,]/i.test(url.href);
  return sourceSchemes.has(url.protocol);
}

// Answers the name in lower case, or throws for a name pages may not set.
function checkedAttributeName(name) {
  const lower = String(name).toLowerCase();
  if (lower === 'class' || lower === 'text') return lower;
  if (lower.startsWith('on') || !(allowedAttributes.has(lower) || /^(data|aria)-[a-z0-9-]+$/.test(lower))) {
    throw new TypeError(`buildElement does not set the attribute "${name}"`);
  }
  return lower;
}

// Writes a changed text into the one text node the element holds, which
// lays out again as a change of characters, not as a new node; an element
// holding anything else gets the text as its only child.
export function writeText(element, text) {
  const node = element.firstChild;
  if (node && node.nodeType === 3 /* text */ && !node.nextSibling) {
    if (node.data !== text) node.data = text;
  } else if (element.textContent !== text) {
    element.textContent = text;
  }
}

// Sets a property (hidden, disabled, title, …) or an attribute only when it
// differs: the same value written again is still a change of the attribute,
// for every observer of the page and for its style.
export function writeProperty(element, name, value) {
  if (element[name] !== value) element[name] = value;
}

export function writeAttribute(element, name, value) {
  if (element.getAttribute(name) !== value) element.setAttribute(name, value);
}

// Fills `container` with what `build()` answers, again only when `content`
// (what the nodes show) changed since the last time: nodes replaced on every
// view lay the page out again.
const builtFrom = new WeakMap();
export function rebuildWhenChanged(container, content, build) {
  const signature = JSON.stringify(content);
  if (builtFrom.get(container) === signature) return;
  builtFrom.set(container, signature);
  container.replaceChildren(...build());
}

// Custom properties that script sets (a bar's height, a map's scale) live in
// rules of one style sheet of the document's own, never in an element's
// inline style: WebKit keeps memory for every inline declaration of a custom
// property, some 9 KiB for each element and write, far more on the
// document's root, whose every change restyles the whole document, long
// after the element is gone, and gives it back only when the system runs
// short. A rule's declarations cost it nothing of the kind. Other inline
// properties (a width, a transform) are free of this.
let measureSheet = null;
let measureCount = 0;

function measureRule(selector) {
  if (!measureSheet) {
    const style = document.createElement('style');
    style.dataset.measures = '';
    document.head.append(style);
    measureSheet = style.sheet;
  }
  return measureSheet.cssRules[measureSheet.insertRule(`${selector} {}`, measureSheet.cssRules.length)];
}

// Important, as the inline style was: the page's own style sheets, loaded
// after this one, declare their defaults for the same properties.
function writeRuleProperty(rule, name, value) {
  if (rule.style.getPropertyValue(name) !== value) rule.style.setProperty(name, value, 'important');
}

// A rule for `element` alone: set(name, value) gives it a custom property
// (written only when it changes), remove() drops the rule once the element
// is put away.
export function elementMeasures(element) {
  measureCount += 1;
  element.setAttribute('data-measures', String(measureCount));
  let rule = measureRule(`[data-measures="${measureCount}"]`);
  return {
    set(name, value) {
      if (rule) writeRuleProperty(rule, name, value);
    },
    remove() {
      const at = rule ? Array.prototype.indexOf.call(measureSheet.cssRules, rule) : -1;
      if (at >= 0) measureSheet.deleteRule(at);
      rule = null;
    },
  };
}

// A measure the whole document sees, on its root.
let rootRule = null;
export function showRootMeasure(name, value) {
  rootRule ??= measureRule(':root');
  writeRuleProperty(rootRule, name, value);
}

export function buildElement(tag, attributes = [], children = []) {
  const element = document.createElement(tag);
  for (const [name, value] of attributes) {
    const lower = checkedAttributeName(name);
    if ((lower === 'href' || lower === 'src') && typeof value !== 'boolean' && value !== null && value !== undefined) {
      if (!allowedAddress(lower, value)) {
        console.warn(`buildElement dropped an address it does not load: ${name}`);
        continue;
      }
    }
    if (typeof value === 'boolean' && booleanTextAttributes.has(name)) {
      element.setAttribute(name, value ? 'true' : 'false');
      continue;
    }
    if (value === null || value === undefined || value === false) continue;
    if (name === 'class') {
      element.className = String(value);
    } else if (name === 'text') {
      element.textContent = String(value);
    } else if (name.startsWith('data-')) {
      element.setAttribute(name, value === true ? '' : String(value));
    } else if (value === true) {
      element.setAttribute(name, '');
    } else {
      element.setAttribute(name, String(value));
    }
  }
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    element.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return element;
}

// A table's heading row over `rows`: a column whose every cell is a figure
// (`is-number`, set right) gets its heading set right above it.
export function headingRow(headings, rows) {
  const figures = (index) => rows.length > 0 && rows.every((row) => row.cells?.[index]?.classList.contains('is-number'));
  return buildElement('tr', [], headings.map((heading, index) =>
    buildElement('th', [['scope', 'col'], ['class', figures(index) ? 'is-number' : ''], ['text', heading]])));
}

export function actionButton(label, className, onClick, accessibleName) {
  const button = buildElement('button', [
    ['class', className],
    ['type', 'button'],
  ], [label]);
  if (accessibleName && accessibleName !== label) button.setAttribute('aria-label', accessibleName);
  button.addEventListener('click', onClick);
  return button;
}

const iconPaths = {
  home: 'M3 11.5 12 4l9 7.5v8a1 1 0 0 1-1 1h-5v-6H9v6H4a1 1 0 0 1-1-1z',
  back: 'M19 12H5m6-6-6 6 6 6',
  search: 'm20 20-4.6-4.6m2.6-4.4a7 7 0 1 1-14 0 7 7 0 0 1 14 0Z',
  players:
    'M16 20v-2a4 4 0 0 0-4-4H6a4 4 0 0 0-4 4v2m7-10a4 4 0 1 0 0-8 4 4 0 0 0 0 8Zm13 10v-2a4 4 0 0 0-3-3.87m-2-11.95a4 4 0 0 1 0 7.75',
  chevron: 'm8 10 4 4 4-4',
  close: 'M6 6l12 12M18 6 6 18',
};

const svgNs = 'http://www.w3.org/2000/svg';

export function iconSvg(name) {
  const svg = document.createElementNS(svgNs, 'svg');
  svg.setAttribute('width', '24');
  svg.setAttribute('height', '24');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  const path = document.createElementNS(svgNs, 'path');
  path.setAttribute('d', iconPaths[name] ?? '');
  path.setAttribute('stroke', 'currentColor');
  path.setAttribute('stroke-width', '1.8');
  path.setAttribute('stroke-linecap', 'round');
  path.setAttribute('stroke-linejoin', 'round');
  path.setAttribute('fill', name === 'home' ? 'currentColor' : 'none');
  svg.append(path);
  return svg;
}

const collapse = (text) => String(text ?? '').replace(/\s+/g, ' ').trim();

export function accessibleLabel(label, context) {
  const visible = collapse(label);
  let target = collapse(context);
  if (target.length > 60) target = `${target.slice(0, 59).trimEnd()}…`;
  if (!target) return visible;
  if (!visible) return target;
  if (visible.toLowerCase().endsWith(target.toLowerCase())) return visible;
  return `${visible} ${target}`;
}

export function formatVendorPrice(value) {
  if (value === null || value === undefined) return 'Unknown';
  return `${Math.round(value).toLocaleString()} vendor price`;
}

export function formatWeight(value) {
  if (value === null || value === undefined) return 'Unknown';
  return `${value.toLocaleString()} kg`;
}

export function announce(text) {
  const region = document.querySelector('[data-live-region]');
  if (region) region.textContent = text;
}

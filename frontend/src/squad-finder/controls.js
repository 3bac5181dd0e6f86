// The form controls the page's forms share: a labelled field, a select of
// words and a labelled checkbox.
import { buildElement } from '../dom.js';

export function field(label, control, className = '') {
  return buildElement('label', [['class', `v2-field social-lfg-field${className ? ` ${className}` : ''}`]], [
    buildElement('span', [['class', 'v2-field-label'], ['text', label]]),
    control,
  ]);
}

export function select(name, values, value) {
  const element = buildElement(
    'select',
    [['name', name]],
    values.map((option) => buildElement('option', [['value', option], ['text', option]])),
  );
  element.value = value;
  return element;
}

export function checkbox(name, label, checked) {
  const input = buildElement('input', [['type', 'checkbox'], ['name', name]]);
  input.checked = Boolean(checked);
  return {
    input,
    element: buildElement('label', [['class', 'social-lfg-check']], [input, buildElement('span', [['text', label]])]),
  };
}

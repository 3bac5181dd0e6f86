// The pages' confirmations: a modal dialog appended to the page and removed
// when it closes, answering true only for its confirming button. Escape, the
// backdrop or the shell closing every dialog on a route change count as "no".
import { buildElement } from '../dom.js';

let dialogs = 0;

export function confirmDialog({ eyebrow = null, title, text, cancel, confirm, cancelClass = 'v2-button', className = '' }) {
  return new Promise((resolve) => {
    const id = `v2-confirm-dialog-${(dialogs += 1)}`;
    const no = buildElement('button', [['type', 'button'], ['class', cancelClass], ['text', cancel]]);
    const yes = buildElement('button', [['type', 'button'], ['class', 'v2-button v2-button-danger is-danger'], ['text', confirm]]);
    const dialog = buildElement('dialog', [['class', `v2-form-dialog ${className}`.trim()], ['aria-labelledby', id]], [
      buildElement('div', [['class', 'v2-form-dialog-card']], [
        eyebrow ? buildElement('p', [['class', 'v2-eyebrow'], ['text', eyebrow]]) : null,
        buildElement('h2', [['id', id], ['text', title]]),
        buildElement('p', [['text', text]]),
        buildElement('div', [['class', 'v2-form-dialog-actions']], [no, yes]),
      ]),
    ]);
    let answer = false;
    no.addEventListener('click', () => dialog.close());
    yes.addEventListener('click', () => {
      answer = true;
      dialog.close();
    });
    dialog.addEventListener('close', () => {
      dialog.remove();
      resolve(answer);
    });
    document.body.append(dialog);
    try {
      dialog.showModal();
    } catch {
      dialog.remove();
      resolve(false);
      return;
    }
    no.focus();
  });
}

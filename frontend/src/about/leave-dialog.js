// The dialog that asks before leaving the settings page with unsaved edits.
import { buildElement } from '../dom.js';

export function confirmLeaveDialog() {
  return new Promise((resolve) => {
    const stay = buildElement('button', [['type', 'button'], ['class', 'v2-button'], ['text', 'Stay']]);
    const leave = buildElement('button', [['type', 'button'], ['class', 'v2-button v2-button-danger is-danger'], ['text', 'Leave']]);
    const dialog = buildElement('dialog', [['class', 'v2-form-dialog'], ['aria-labelledby', 'settings-leave-title']], [
      buildElement('div', [['class', 'v2-form-dialog-card']], [
        buildElement('p', [['class', 'v2-eyebrow'], ['text', 'CONFIRM']]),
        buildElement('h2', [['id', 'settings-leave-title'], ['text', 'Leave without saving?']]),
        buildElement('p', [['text', 'Your settings changes have not been saved yet.']]),
        buildElement('div', [['class', 'v2-form-dialog-actions']], [stay, leave]),
      ]),
    ]);
    let answer = false;
    stay.addEventListener('click', () => dialog.close());
    leave.addEventListener('click', () => {
      answer = true;
      dialog.close();
    });
    // Escape, a closed backdrop or the shell closing every dialog on a route
    // change all count as "Stay".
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
    stay.focus();
  });
}

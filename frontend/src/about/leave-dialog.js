// The dialog that asks before leaving the settings page with unsaved edits.
import { confirmDialog } from '../experience.js';

export function confirmLeaveDialog() {
  return confirmDialog({
    eyebrow: 'CONFIRM',
    title: 'Leave without saving?',
    text: 'Your settings changes have not been saved yet.',
    cancel: 'Stay',
    confirm: 'Leave',
  });
}

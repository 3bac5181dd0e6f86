// The Application group's page module: the settings page (route `settings`)
// and the About page (route `about`).
export { renderAbout } from './about/about-page.js';
export { renderSettings } from './about/settings-page.js';
export { DEFAULT_HOTKEYS, hotkeyField, hotkeyFromEvent, hotkeyLabel } from './about/hotkeys.js';
export { settingsEqual, settingsFieldInput } from './about/settings-model.js';

export const aboutRoutes = Object.freeze(['settings', 'about']);

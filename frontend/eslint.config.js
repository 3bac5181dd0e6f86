// Lint for the front end. Beyond the recommended rules it forbids every way of
// turning text into markup: outside text (service answers, other players,
// update and release notes) reaches the page through `textContent` and the
// element builder only. Page modules save files only through the bridge: the
// shell refuses a page's own download link, so such a save would say it
// worked while no file was written.
import js from '@eslint/js';
import globals from 'globals';

const markupMessage = 'Build elements with buildElement() and set text with textContent.';

const writeMessage = 'document.write replaces the page; build elements with buildElement().';

const markupProperties = [
  ...['innerHTML', 'outerHTML', 'insertAdjacentHTML'].map((property) => ({ property, message: markupMessage })),
  ...['write', 'writeln'].map((property) => ({ object: 'document', property, message: writeMessage })),
];

const markupSyntax = [
  // The other parsers of markup text.
  ...['createContextualFragment', 'setHTMLUnsafe', 'parseHTMLUnsafe'].map((name) => ({
    selector: `MemberExpression[property.name='${name}'], MemberExpression[computed=true][property.value='${name}']`,
    message: markupMessage,
  })),
  // Through another name for the document (window.document.write).
  ...['write', 'writeln'].map((name) => ({
    selector: `MemberExpression[property.name='${name}'][object.property.name='document']`,
    message: writeMessage,
  })),
];

const saveMessage =
  "Save files with desktop.saveFile() from the bridge; the shell refuses a page's own download link.";

// A blob address, or an anchor's `download` attribute in any of the ways a
// page sets one: a builder pair, setAttribute, or the property.
export const pageSaveSyntax = [
  "MemberExpression[property.name='createObjectURL']",
  "MemberExpression[computed=true][property.value='createObjectURL']",
  "ArrayExpression[elements.length=2][elements.0.value='download']",
  "CallExpression[callee.property.name=/^setAttribute(NS)?$/] > Literal[value='download']",
  "AssignmentExpression > MemberExpression.left[property.name='download']",
  "AssignmentExpression > MemberExpression.left[computed=true][property.value='download']",
].map((selector) => ({ selector, message: saveMessage }));

export default [
  { ignores: ['dist/**', 'node_modules/**', 'public/**'] },
  js.configs.recommended,
  {
    files: ['**/*.js', '**/*.mjs'],
    languageOptions: {
      ecmaVersion: 2024,
      sourceType: 'module',
      globals: globals.browser,
    },
    rules: {
      'no-restricted-properties': ['error', ...markupProperties],
      'no-restricted-syntax': ['error', ...markupSyntax],
      'no-unused-vars': ['error', { argsIgnorePattern: '^_', caughtErrors: 'none' }],
    },
  },
  {
    files: ['src/**'],
    ignores: ['src/bridge.js'],
    rules: { 'no-restricted-syntax': ['error', ...markupSyntax, ...pageSaveSyntax] },
  },
  {
    // Tests, the build configuration and the page-test harness run in node
    // (the harness also hands functions to the browser, hence both sets).
    files: ['test/**', 'vite.config.js', 'eslint.config.js'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
];

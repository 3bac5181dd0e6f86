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

// A field the user types into, built without a name, an aria-label or an id:
// the page drawn again (a session change) finds its new copy by one of these,
// and a field with none loses its text and the keyboard.
const textFieldTypes = new Set(['text', 'search', 'email', 'url', 'tel', 'number', 'password']);
const fieldKeyRule = {
  meta: {
    type: 'problem',
    messages: { keyless: 'Give a field the user types into a name, an aria-label or an id: a page drawn again keeps its text by it.' },
  },
  create(context) {
    const literal = (node) => (node?.type === 'Literal' ? node.value : undefined);
    return {
      CallExpression(node) {
        if (node.callee.type !== 'Identifier' || node.callee.name !== 'buildElement') return;
        const [tag, attributes] = node.arguments;
        const tagName = literal(tag);
        if (tagName !== 'input' && tagName !== 'textarea') return;
        if (attributes?.type !== 'ArrayExpression' || attributes.elements.some((e) => e?.type !== 'ArrayExpression')) return;
        const pairs = new Map(attributes.elements.map((pair) => [literal(pair.elements[0]), pair.elements[1]]));
        if (['name', 'aria-label', 'id'].some((key) => pairs.has(key))) return;
        const type = pairs.get('type');
        if (tagName === 'input' && type && (literal(type) === undefined || !textFieldTypes.has(literal(type)))) return;
        context.report({ node, messageId: 'keyless' });
      },
    };
  },
};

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
    plugins: { roost: { rules: { 'field-key': fieldKeyRule } } },
    rules: { 'no-restricted-syntax': ['error', ...markupSyntax, ...pageSaveSyntax], 'roost/field-key': 'error' },
  },
  {
    // Tests, the build configuration and the page-test harness run in node
    // (the harness also hands functions to the browser, hence both sets).
    files: ['test/**', 'vite.config.js', 'eslint.config.js'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
];

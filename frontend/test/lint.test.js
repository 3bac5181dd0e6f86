// The lint configuration refuses every way of turning text into markup and
// leaves plain text writes alone.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { ESLint } from 'eslint';

const cwd = fileURLToPath(new URL('..', import.meta.url));
const eslint = new ESLint({ cwd });

async function ruleHits(code) {
  const [result] = await eslint.lintText(code, { filePath: 'src/lint-probe.js' });
  return result.messages.map((m) => m.ruleId);
}

describe('markup from text', () => {
  const forbidden = [
    ['innerHTML assignment', 'el.innerHTML = text;'],
    ['innerHTML read', 'const copy = el.innerHTML;'],
    ['innerHTML by computed name', "el['innerHTML'] = text;"],
    ['outerHTML assignment', 'el.outerHTML = text;'],
    ['insertAdjacentHTML', "el.insertAdjacentHTML('beforeend', text);"],
    ['document.write', 'document.write(text);'],
    ['document.writeln', 'document.writeln(text);'],
    ['window.document.write', 'window.document.write(text);'],
    ['document.write by computed name', "document['write'](text);"],
    ['a range fragment', 'document.createRange().createContextualFragment(text);'],
  ];
  for (const [name, line] of forbidden) {
    it(`refuses ${name}`, async () => {
      const hits = await ruleHits(`export function f(el, text) {\n  ${line}\n}\n`);
      assert.ok(
        hits.some((id) => id === 'no-restricted-properties' || id === 'no-restricted-syntax'),
        `no markup rule fired: ${hits.join(', ')}`,
      );
    });
  }

  it('accepts text set through textContent and writes to other objects', async () => {
    const hits = await ruleHits(
      'export function f(el, text, stream) {\n  el.textContent = text;\n  stream.write(text);\n}\n',
    );
    assert.deepEqual(hits, []);
  });
});

describe('saves through the bridge', () => {
  const saveHits = async (code, filePath) => {
    const [result] = await eslint.lintText(code, { filePath });
    return result.messages.filter((m) => m.message.startsWith('Save files with desktop.saveFile()'));
  };
  const forbidden = [
    ['a blob address', 'const made = URL.createObjectURL(new Blob([text]));'],
    ['a blob address by computed name', "const made = URL['createObjectURL'](new Blob([text]));"],
    ['a built link with a download name', "buildElement('a', [['href', address], ['download', 'x.json']]);"],
    ['setAttribute download', "el.setAttribute('download', 'x.json');"],
    ['the download property', "el.download = 'x.json';"],
    ['the download property by computed name', "el['download'] = 'x.json';"],
  ];
  for (const [name, line] of forbidden) {
    it(`refuses ${name} in a page module and leaves the bridge alone`, async () => {
      const code = `export function f(el, text, address, buildElement) {\n  ${line}\n}\n`;
      assert.equal((await saveHits(code, 'src/intelligence/probe.js')).length, 1, name);
      assert.deepEqual(await saveHits(code, 'src/bridge.js'), []);
    });
  }

  it('accepts reading a download field of data', async () => {
    const code = "export const url = (release) => release.download?.url ?? release['download'];\n";
    assert.deepEqual(await saveHits(code, 'src/about/probe.js'), []);
  });

  it('finds no page module that saves on its own', async () => {
    const results = await eslint.lintFiles(['src/**/*.js']);
    const offenders = results.flatMap((result) =>
      result.messages
        .filter((m) => m.message.startsWith('Save files with desktop.saveFile()'))
        .map((m) => `${result.filePath.slice(cwd.length)}:${m.line}`));
    assert.deepEqual(offenders, []);
  });
});

// A page drawn again (a session change) gives what the user typed back to
// the new copy of each field by its name, aria-label or id.
describe('fields the user types into', () => {
  const keyHits = async (code) => {
    const [result] = await eslint.lintText(code, { filePath: 'src/loadouts/probe.js' });
    return result.messages.filter((m) => m.ruleId === 'roost/field-key').length;
  };
  const cases = [
    ['a text area without a key', "buildElement('textarea', [['class', 'v2-input'], ['rows', 3]])", 1],
    ['an input of no type without a key', "buildElement('input', [['placeholder', 'medic, logistics']])", 1],
    ['a number field without a key', "buildElement('input', [['type', 'number'], ['min', 0]])", 1],
    ['a named field', "buildElement('input', [['name', 'tags'], ['type', 'text']])", 0],
    ['a labelled field', "buildElement('input', [['type', 'search'], ['aria-label', 'Search']])", 0],
    ['a field with an id', "buildElement('textarea', [['id', 'notes']])", 0],
    ['a box, which reports its change at once', "buildElement('input', [['type', 'checkbox']])", 0],
    ['a file chooser', "buildElement('input', [['type', 'file'], ['hidden', true]])", 0],
    ['a field whose attributes come from elsewhere', "buildElement('input', [['class', 'v2-input'], ...attributes])", 0],
  ];
  for (const [name, call, hits] of cases) {
    it(`${hits ? 'refuses' : 'accepts'} ${name}`, async () => {
      assert.equal(await keyHits(`export const f = (buildElement, attributes) => ${call};\n`), hits);
    });
  }

  it('finds no page with a field that has no key', async () => {
    const results = await eslint.lintFiles(['src/**/*.js']);
    const offenders = results.flatMap((result) =>
      result.messages.filter((m) => m.ruleId === 'roost/field-key').map((m) => `${result.filePath.slice(cwd.length)}:${m.line}`));
    assert.deepEqual(offenders, []);
  });
});

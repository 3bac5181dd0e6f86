// Imports between the front end's modules run one way. A loop makes the
// order in which modules run depend on which one is asked for first, and lets
// a module see another's exports before they are set.
//
// Edges are the import and export-from declarations and the import() calls
// with a literal address. The router's table of page files is left out on
// purpose: the shell reaches pages by route name, and pages import the
// shell's helpers.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { parseSync } from 'vite';

const src = join(dirname(fileURLToPath(import.meta.url)), '..', 'src');

// The relative addresses a module imports, as written.
function importedAddresses(file, code) {
  const { module, errors } = parseSync(file, code);
  assert.deepEqual(errors, [], `${file} parses`);
  const addresses = module.staticImports.map((entry) => entry.moduleRequest.value);
  for (const entry of module.staticExports.flatMap((item) => item.entries)) {
    if (entry.moduleRequest) addresses.push(entry.moduleRequest.value);
  }
  for (const { moduleRequest } of module.dynamicImports) {
    const literal = /^(['"`])([^'"`$]*)\1$/.exec(code.slice(moduleRequest.start, moduleRequest.end).trim());
    if (literal) addresses.push(literal[2]);
  }
  return addresses.filter((address) => address.startsWith('.'));
}

// `files` maps a path to its source text; answers the import graph, failing
// on an address that names no module among them.
function importGraph(files) {
  const graph = new Map();
  for (const [file, code] of files) {
    const targets = importedAddresses(file, code).map((address) => {
      const target = join(dirname(file), address);
      assert.ok(files.has(target), `${file} imports ${address}, which is not a module here`);
      return target;
    });
    graph.set(file, [...new Set(targets)]);
  }
  return graph;
}

// Loops of the graph, each as the list of its modules (one for every edge
// that leads back into the path being walked): none when imports run one way.
function importCycles(graph) {
  const cycles = [];
  const done = new Set();
  const path = [];
  const visit = (file) => {
    const at = path.indexOf(file);
    if (at >= 0) {
      cycles.push([...path.slice(at), file]);
      return;
    }
    if (done.has(file)) return;
    path.push(file);
    for (const target of graph.get(file)) visit(target);
    path.pop();
    done.add(file);
  };
  for (const file of [...graph.keys()].sort()) visit(file);
  return cycles;
}

function sourceFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return entry.name.endsWith('.js') ? [path] : [];
  });
}

describe('module imports', () => {
  it('finds a loop closed by an import() and passes a graph that runs one way', () => {
    const loop = new Map([
      ['/f/entry.js', "export const load = () => import('./shell.js');"],
      ['/f/shell.js', "import { route } from './shell/router.js';\nexport { route };"],
      ['/f/shell/router.js', "export { load as route } from '../entry.js';"],
      ['/f/leaf.js', 'export const x = 1;'],
    ]);
    assert.deepEqual(importCycles(importGraph(loop)), [
      ['/f/entry.js', '/f/shell.js', '/f/shell/router.js', '/f/entry.js'],
    ]);

    const oneWay = new Map([
      ['/f/entry.js', "import { load } from './loader.js';\nload(() => import(`./shell.js`));"],
      ['/f/shell.js', "import { load } from './loader.js';\nimport './leaf.js';\nexport { load };"],
      ['/f/loader.js', "// import('./shell.js') in a comment is no import\nexport const load = (f) => f();"],
      ['/f/leaf.js', "const name = 'x';\nexport const late = () => import(`./${name}.js`);"],
    ]);
    assert.deepEqual(importCycles(importGraph(oneWay)), []);
    assert.throws(() => importGraph(new Map([['/f/a.js', "import './gone.js';"]])), /imports \.\/gone\.js/);
  });

  it('of src/ form no loop', () => {
    const files = new Map(sourceFiles(src).map((file) => [resolve(file), readFileSync(file, 'utf8')]));
    const cycles = importCycles(importGraph(files)).map((cycle) =>
      cycle.map((file) => relative(src, file)).join(' -> '),
    );
    assert.deepEqual(cycles, []);
  });
});

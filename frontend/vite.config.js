// Builds the front end into the asset tree that tools/asset-pack embeds in the
// executable: /index.html, /assets/<name>-<hash>.js|css, /fonts/…, pictures.
// Every module of src/ stays a file of its own, so pages load only what they
// list, and the dependency lists that `preloadAndImport` receives are written
// here, from the final hashed names.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

const root = dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);

// The stored script modules (each a file of its own, so pages load only what
// they list) and style sheets. A name is built only once its source exists, so
// routes whose pages are not written yet fall back in the shell. `index` is the
// entry module that index.html loads; the page itself is written from its
// template here, so the entry keeps its exports (`preloadAndImport`, which it
// takes from `preload`: the shell and the pages import that module, never the
// entry). Files in src/<module>/ are parts of that module and are bundled into
// it; a part must be imported by one module only (pages reach shell helpers
// through experience.js), or the bundler would split it into a chunk of its own.
const moduleNames = [
  'index', 'preload', 'experience', 'bridge', 'dom', 'states', 'tablist', 'equipment-model',
  'about', 'armory', 'equipment', 'game-account', 'game-servers', 'home', 'intelligence',
  'loadouts', 'operations', 'players', 'squad-finder', 'game-profile', 'voice',
];
const modules = moduleNames.filter((m) => existsSync(join(root, 'src', `${m}.js`)));
// three.js is stored as a module of its own, loaded on demand by the home page.
const libraryModules = { 'three.module': ['three', 'build/three.module.js'] };

// Style sheets: src/<name>.css followed by every src/<name>/*.css in name order.
const styleNames = [
  'experience', 'equipment', 'game-account', 'game-profile', 'game-servers', 'intelligence',
  'loadouts', 'operations', 'social',
];
const styles = styleNames.filter((s) => existsSync(join(root, 'src', `${s}.css`)));

function styleSource(name) {
  const parts = [readFileSync(join(root, 'src', `${name}.css`), 'utf8')];
  const dir = join(root, 'src', name);
  if (existsSync(dir)) {
    for (const file of readdirSync(dir).filter((f) => f.endsWith('.css')).sort()) {
      parts.push(readFileSync(join(dir, file), 'utf8'));
    }
  }
  return parts.join('\n');
}

// What each dynamically loaded module is preloaded with: module names, and
// style sheets as "css:<name>". Names not built yet are left out. `preload`
// is never listed: the entry imports it before anything else loads, and a
// preload of a module the page already has is fetched again all the same.
const preloadTable = {
  experience: ['experience', 'bridge', 'dom', 'css:experience'],
  players: ['css:social'],
  home: ['bridge', 'dom', 'game-profile', 'css:game-profile'],
  armory: ['bridge', 'dom', 'states', 'equipment-model', 'css:equipment'],
  equipment: ['bridge', 'dom', 'states', 'equipment-model', 'css:equipment'],
  'game-servers': ['bridge', 'states', 'css:game-servers'],
  intelligence: ['bridge', 'dom', 'states', 'equipment-model', 'tablist', 'css:equipment', 'css:intelligence'],
  operations: ['bridge', 'dom', 'voice', 'css:operations'],
  loadouts: ['bridge', 'dom', 'states', 'css:loadouts'],
  about: ['bridge', 'dom'],
  'squad-finder': ['states', 'tablist', 'css:social'],
  'game-account': ['bridge', 'voice', 'game-profile', 'css:game-profile', 'css:game-account'],
};
const built = (dep) =>
  dep.startsWith('css:') ? styles.includes(dep.slice(4)) : modules.includes(dep) || dep in libraryModules;
const preloads = Object.fromEntries(
  Object.entries(preloadTable).map(([name, deps]) => [name, deps.filter(built)]),
);

const fonts = [
  ['@ibm/plex-sans', 'IBMPlexSans-Regular.woff2'],
  ['@ibm/plex-sans', 'IBMPlexSans-Medium.woff2'],
  ['@ibm/plex-sans', 'IBMPlexSans-SemiBold.woff2'],
  ['@ibm/plex-sans', 'IBMPlexSans-Bold.woff2'],
  ['@ibm/plex-sans-condensed', 'IBMPlexSansCondensed-SemiBold.woff2'],
  ['@ibm/plex-sans-condensed', 'IBMPlexSansCondensed-Bold.woff2'],
];

// The JSON documents both sides use, stored under /data/ as they are.
function dataFiles(dir = join(root, 'data'), prefix = 'data') {
  let entries;
  try {
    entries = readdirSync(dir, { withFileTypes: true });
  } catch {
    return [];
  }
  return entries.flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return dataFiles(path, `${prefix}/${entry.name}`);
    return entry.name.endsWith('.json') ? [[`${prefix}/${entry.name}`, path]] : [];
  });
}

function packageDir(name) {
  return dirname(require.resolve(`${name}/package.json`));
}

function roostLayout() {
  const styleRefs = new Map();
  return {
    name: 'roost-layout',
    buildStart() {
      for (const name of styles) {
        const source = styleSource(name);
        styleRefs.set(name, this.emitFile({ type: 'asset', name: `${name}.css`, source }));
      }
      for (const [pkg, file] of fonts) {
        const source = readFileSync(join(packageDir(pkg), 'fonts', 'complete', 'woff2', file));
        this.emitFile({ type: 'asset', fileName: `fonts/${file}`, source });
      }
      for (const [fileName, path] of dataFiles()) {
        this.emitFile({ type: 'asset', fileName, source: readFileSync(path) });
      }
      this.emitFile({
        type: 'asset',
        fileName: 'fonts/IBMPlex-LICENSE.txt',
        source: readFileSync(join(packageDir('@ibm/plex-sans'), 'LICENSE.txt')),
      });
    },
    generateBundle(_options, bundle) {
      const chunkFile = new Map();
      for (const item of Object.values(bundle)) {
        if (item.type !== 'chunk') continue;
        // Only the stored modules may appear: a stray shared chunk means a
        // part of one module was imported by another.
        if (!item.isEntry) this.error(`stray chunk ${item.fileName}: ${item.moduleIds.join(', ')}`);
        chunkFile.set(item.name, item.fileName);
      }
      const fileOf = (dep) => {
        if (dep.startsWith('css:')) return this.getFileName(styleRefs.get(dep.slice(4)));
        const file = chunkFile.get(dep);
        if (!file) this.error(`preload list names an unknown module: ${dep}`);
        return file;
      };
      const page = readFileSync(join(root, 'index.html'), 'utf8');
      if (!page.includes('"/src/index.js"')) this.error('index.html must load /src/index.js');
      // The shell's style sheet is linked from the page itself, so its static
      // frame paints before any module runs.
      if (!page.includes('"/src/experience.css"')) this.error('index.html must link /src/experience.css');
      this.emitFile({
        type: 'asset',
        fileName: 'index.html',
        source: page
          .replace('"/src/index.js"', `"/${chunkFile.get('index')}"`)
          .replace('"/src/experience.css"', `"/${fileOf('css:experience')}"`),
      });
      for (const item of Object.values(bundle)) {
        if (item.type !== 'chunk') continue;
        item.code = item.code.replace(/(["'`])__roost_preload:([a-z-]+)\1/g, (_m, _q, name) => {
          const deps = preloads[name];
          if (!deps) this.error(`no preload list for ${name}`);
          return JSON.stringify(deps.map(fileOf));
        });
      }
    },
  };
}

// The web service's origin, and the host of Discord's avatar pictures (a
// build setting the content security policy lists; without it, the stand-in
// service's HTTP side).
const serviceOrigin = process.env.ROOST_SERVICE_ORIGIN ?? 'ws://127.0.0.1:8787';
const discordImageOrigin = process.env.ROOST_DISCORD_IMAGE_ORIGIN ?? serviceOrigin.replace(/^ws(s?):\/\//, 'http$1://');

export default defineConfig({
  root,
  base: '/',
  publicDir: 'public',
  define: {
    __ROOST_SERVICE_ORIGIN__: JSON.stringify(serviceOrigin),
    __ROOST_DISCORD_IMAGE_ORIGIN__: JSON.stringify(discordImageOrigin),
  },
  build: {
    outDir: process.env.ROOST_FRONTEND_OUT ? resolve(process.env.ROOST_FRONTEND_OUT) : 'dist',
    emptyOutDir: true,
    modulePreload: false,
    assetsInlineLimit: 0,
    reportCompressedSize: false,
    // three.js is one module of its own, loaded only by the home page's scene.
    chunkSizeWarningLimit: 1024,
    rollupOptions: {
      input: {
        ...Object.fromEntries(modules.map((m) => [m, join(root, 'src', `${m}.js`)])),
        ...Object.fromEntries(Object.entries(libraryModules).map(([m, [pkg, file]]) => [m, join(root, 'node_modules', pkg, file)])),
      },
      // Entries may gain exports, so no stray chunk appears beside the stored
      // modules: the bundler's own import() helper, which every module with
      // an import() calls, is kept in `preload` and reached from there.
      preserveEntrySignatures: 'allow-extension',
      output: {
        codeSplitting: { groups: [{ name: 'preload', test: /vite[\\/]preload-helper|src[\\/]preload\.js$/ }] },
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
  plugins: [roostLayout()],
});

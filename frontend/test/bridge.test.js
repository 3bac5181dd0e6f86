// The bridge module against a stand-in for the shell's script interface.
import assert from 'node:assert/strict';
import { afterEach, beforeEach, describe, it } from 'node:test';

let calls;
let answers;

function installShell() {
  calls = [];
  answers = new Map();
  globalThis.window = {
    __ROOST__: {
      invoke: (command, args) => {
        calls.push(args === undefined ? [command] : [command, structuredClone(args)]);
        const answer = answers.get(command);
        if (answer instanceof Error) return Promise.reject(answer.cause);
        return Promise.resolve(typeof answer === 'function' ? answer(args) : answer);
      },
      listen: async (event, handler) => {
        calls.push(['listen', event]);
        handler({ event, id: 1, payload: { from: event } });
        return () => calls.push(['unlisten', event]);
      },
    },
  };
}

// A fresh copy of the module, so its remembered values start anew.
let loads = 0;
const loadBridge = () => import(`../src/bridge.js?copy=${(loads += 1)}`);

describe('without the desktop shell', () => {
  beforeEach(() => {
    globalThis.window = {};
  });
  afterEach(() => {
    delete globalThis.window;
  });

  it('rejects every command with desktop_unavailable and subscribes to nothing', async () => {
    const { desktop, invokeDesktop, subscribeDesktop } = await loadBridge();
    const expected = {
      code: 'desktop_unavailable',
      message: 'This action requires the TARNOCK ROOST desktop app.',
      retryable: false,
    };
    await assert.rejects(desktop.bootstrap(), (error) => (assert.deepEqual(error, expected), true));
    await assert.rejects(invokeDesktop('roost_app_version'), (error) => (assert.deepEqual(error, expected), true));
    const stop = await subscribeDesktop('roost://room', () => assert.fail('no events without a shell'));
    assert.equal(typeof stop, 'function');
    stop();
  });
});

describe('with the desktop shell', () => {
  beforeEach(installShell);
  afterEach(() => {
    delete globalThis.window;
  });

  it('passes names and argument objects through unchanged and calls argument-free commands bare', async () => {
    const { invokeDesktop } = await loadBridge();
    answers.set('echo', (args) => args);
    assert.deepEqual(await invokeDesktop('echo', { a: [1, 2.5] }), { a: [1, 2.5] });
    await invokeDesktop('roost_app_version');
    assert.deepEqual(calls, [['echo', { a: [1, 2.5] }], ['roost_app_version']]);
  });

  it('passes native errors through as they are', async () => {
    const { desktop } = await loadBridge();
    const error = { code: 'stale_account', message: 'Account changed while saving.', retryable: false };
    answers.set('roost_builder_save', new Error('native', { cause: error }));
    await assert.rejects(desktop.builderSave(), (got) => (assert.equal(got, error), true));
  });

  it('refuses settingsSaveIdentity before a bootstrap, then sends the cached snapshot with the new identity', async () => {
    const { desktop } = await loadBridge();
    await assert.rejects(desktop.settingsSaveIdentity('Hawk', 'Unit'), {
      code: 'settings_unavailable',
      message: 'Settings are not loaded yet.',
      retryable: true,
    });
    assert.deepEqual(calls, []);

    const settings = { revision: 4, callsign: 'Old', unitName: 'Before', inkIndex: 2, hotkeys: { toggleOverlay: 'F8' } };
    answers.set('roost_bootstrap', { session: { accountGeneration: 3 }, settings });
    answers.set('roost_settings_save', (args) => ({ ...args.settings, revision: 5 }));
    await desktop.bootstrap();
    const saved = await desktop.settingsSaveIdentity('Hawk', 'Unit');
    assert.deepEqual(calls.at(-1), [
      'roost_settings_save',
      { settings: { ...settings, callsign: 'Hawk', unitName: 'Unit' }, expectedRevision: 4 },
    ]);
    assert.equal(saved.revision, 5);
    await desktop.settingsSaveIdentity('Hawk', 'Again');
    assert.equal(calls.at(-1)[1].expectedRevision, 5);
  });

  it('sends the latest remembered account generation with mapsApply, 0 before any', async () => {
    const { desktop } = await loadBridge();
    answers.set('roost_maps_apply_scoped', { accountGeneration: 2 });
    answers.set('roost_auth_sign_out', { accountGeneration: 7 });
    await desktop.mapsApply({ kind: 'select' });
    assert.deepEqual(calls.at(-1), ['roost_maps_apply_scoped', { expectedAccountGeneration: 0, action: { kind: 'select' } }]);
    await desktop.authSignOut();
    await desktop.mapsApply({ kind: 'select' });
    assert.equal(calls.at(-1)[1].expectedAccountGeneration, 7);
  });

  it('keeps its remembered values when a call fails or its result lacks the field', async () => {
    const { desktop } = await loadBridge();
    answers.set('roost_auth_begin', { accountGeneration: 9 });
    await desktop.authBegin();
    answers.set('roost_bootstrap', { settings: {} });
    await assert.rejects(desktop.bootstrap(), TypeError);
    answers.set('roost_maps_apply_scoped', { accountGeneration: 9 });
    await desktop.mapsApply({});
    assert.equal(calls.at(-1)[1].expectedAccountGeneration, 9);
    await assert.rejects(desktop.settingsSaveIdentity('a', 'b'), { code: 'settings_unavailable' });
  });

  it('fills the optional arguments and copies the leaderboard query', async () => {
    const { desktop } = await loadBridge();
    const query = { season: 3, page: 1, generation: 12 };
    await desktop.intelligenceLeaderboard(query);
    await desktop.libraryList('loadout');
    await desktop.builderNew();
    await desktop.intelligenceProgression();
    assert.deepEqual(calls, [
      ['roost_intelligence_leaderboard', { query: { season: 3, page: 1, generation: 0 } }],
      ['roost_library_list', { kind: 'loadout', query: '', cursor: null }],
      ['roost_builder_new', { name: null }],
      ['roost_intelligence_progression', { role: null }],
    ]);
    assert.equal(query.generation, 12);
  });

  it('hands listeners the payload alone and answers with the unlisten function', async () => {
    const { subscribeDesktop } = await loadBridge();
    const seen = [];
    const stop = await subscribeDesktop('roost://room', (payload) => seen.push(payload));
    assert.deepEqual(seen, [{ from: 'roost://room' }]);
    stop();
    assert.deepEqual(calls, [['listen', 'roost://room'], ['unlisten', 'roost://room']]);
  });
});

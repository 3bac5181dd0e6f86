// The bridge keeps the highest account generation it has seen, whatever
// order the answers arrive in.
import assert from 'node:assert/strict';
import { afterEach, beforeEach, describe, it } from 'node:test';

let calls;
let pending;

// Every call waits until the test answers it, so answers can be reordered.
function installDeferredShell() {
  calls = [];
  pending = [];
  globalThis.window = {
    __ROOST__: {
      invoke: (command, args) => {
        calls.push([command, args]);
        return new Promise((resolve, reject) => pending.push({ command, resolve, reject }));
      },
    },
  };
}

let loads = 0;
const loadBridge = () => import(`../src/bridge.js?generation=${(loads += 1)}`);

function answer(command, value) {
  const index = pending.findIndex((call) => call.command === command);
  const [call] = pending.splice(index, 1);
  call.resolve(value);
}

const expectedGeneration = () => calls.at(-1)[1].expectedAccountGeneration;

describe('account generation', () => {
  beforeEach(installDeferredShell);
  afterEach(() => {
    delete globalThis.window;
  });

  it('is not wound back by an older answer that arrives last', async () => {
    const { desktop } = await loadBridge();
    const refresh = desktop.authRefresh();
    const signOut = desktop.authSignOut();
    answer('roost_auth_sign_out', { signedIn: false, accountGeneration: 8 });
    answer('roost_auth_refresh', { signedIn: true, accountGeneration: 7 });
    await Promise.all([refresh, signOut]);
    desktop.mapsApply({ kind: 'select' });
    assert.equal(expectedGeneration(), 8);
  });

  it('moves on with every higher generation from any remembering method', async () => {
    const { desktop } = await loadBridge();
    const steps = [
      [() => desktop.bootstrap(), 'roost_bootstrap', { session: { accountGeneration: 2 }, settings: { revision: 1 } }, 2],
      [() => desktop.authBegin(), 'roost_auth_begin', { accountGeneration: 3 }, 3],
      [() => desktop.mapsSnapshot(), 'roost_maps_snapshot', { accountGeneration: 1 }, 3],
      [() => desktop.mapsPreview('ozeti'), 'roost_maps_preview', { accountGeneration: 5 }, 5],
      [() => desktop.authRefresh(), 'roost_auth_refresh', { accountGeneration: 5 }, 5],
      [() => desktop.authSignOut(), 'roost_auth_sign_out', {}, 5],
      [() => desktop.mapsSnapshot(), 'roost_maps_snapshot', { accountGeneration: 'x9' }, 5],
    ];
    for (const [call, command, result, expected] of steps) {
      const running = call();
      answer(command, result);
      await running;
      desktop.mapsApply({});
      assert.equal(expectedGeneration(), expected, command);
      answer('roost_maps_apply_scoped', { accountGeneration: expected });
    }
  });

  it('keeps the generation when the call fails', async () => {
    const { desktop } = await loadBridge();
    const begin = desktop.authBegin();
    answer('roost_auth_begin', { accountGeneration: 4 });
    await begin;
    const refresh = desktop.authRefresh();
    pending.shift().reject({ code: 'unauthorized', message: 'Sign in again.', retryable: false });
    await assert.rejects(refresh, { code: 'unauthorized' });
    desktop.mapsApply({});
    assert.equal(expectedGeneration(), 4);
  });
});

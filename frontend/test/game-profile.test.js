// The game profile card: the answer check both hosts apply, the number and
// role texts, and the card's drawing against a small stand-in document with
// an injected clock.
import assert from 'node:assert/strict';
import { before, describe, it } from 'node:test';

class FakeNode {}
class FakeElement extends FakeNode {
  constructor(tag) {
    super();
    this.tagName = tag.toUpperCase();
    this.children = [];
    this.attributes = new Map();
    this.className = '';
    this.text = '';
    this.parent = null;
    this.hidden = false;
    const classes = () => new Set(this.className.split(' ').filter(Boolean));
    const write = (set) => {
      this.className = [...set].join(' ');
    };
    this.classList = {
      contains: (name) => classes().has(name),
      add: (name) => write(classes().add(name)),
      remove: (name) => {
        const set = classes();
        set.delete(name);
        write(set);
      },
      toggle: (name, on) => (on ? this.classList.add(name) : this.classList.remove(name)),
    };
  }
  set textContent(value) {
    this.text = String(value);
    this.children = [];
  }
  get textContent() {
    return this.text + this.children.map((child) => child.textContent).join('');
  }
  setAttribute(name, value) {
    this.attributes.set(name, String(value));
  }
  append(...nodes) {
    for (const node of nodes) {
      node.parent = this;
      this.children.push(node);
    }
  }
  replaceChildren(...nodes) {
    this.children = [];
    this.append(...nodes);
  }
  remove() {
    if (this.parent) this.parent.children = this.parent.children.filter((child) => child !== this);
    this.parent = null;
  }
}

let profile;
before(async () => {
  globalThis.Node = FakeNode;
  globalThis.document = {
    createElement: (tag) => new FakeElement(tag),
    createTextNode: (text) => Object.assign(new FakeNode(), { textContent: text }),
  };
  profile = await import('../src/game-profile.js');
});

const MINUTE = 60_000;

function linkedView(changes = {}) {
  return {
    linked: true,
    status: 'linked',
    bindVerified: true,
    stale: false,
    displayName: 'Hawk',
    fetchedAt: 0,
    snapshot: {
      wallet: { cash: '1234567', goldBars: '12.5k' },
      season: 3,
      mastery: {
        components: [
          { xpId: 'xp.role.medic', rewardedLevel: 4 },
          { xpId: 'xp.role.recon', rewardedLevel: 9 },
          { xpId: 'xp.role.pilot', rewardedLevel: 9 },
        ],
      },
    },
    ...changes,
  };
}

// A card with a hand-driven clock, timers and progression answers.
function harness() {
  const clock = { now: 0, timers: [] };
  const plans = [];
  const card = profile.createGameProfileCard({
    now: () => clock.now,
    setTimer: (fn, ms) => {
      const timer = { fn, at: clock.now + ms };
      clock.timers.push(timer);
      return timer;
    },
    clearTimer: (timer) => {
      clock.timers = clock.timers.filter((t) => t !== timer);
    },
    progression: () =>
      new Promise((resolve, reject) => {
        plans.push({ resolve, reject });
      }),
  });
  const advance = (ms) => {
    clock.now += ms;
    for (const timer of clock.timers.filter((t) => t.at <= clock.now)) {
      clock.timers = clock.timers.filter((t) => t !== timer);
      timer.fn();
    }
  };
  const [name, note, metrics] = card.element.children;
  const figures = () => metrics.children.map((m) => [m.children[0].textContent, m.children[1].textContent]);
  return { card, clock, plans, advance, name: () => name.textContent, note: () => note.textContent, figures };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

describe('the answer check', () => {
  it('accepts well-formed envelopes and unlinked views', () => {
    assert.ok(profile.isGameAccountEnvelope({ accountGeneration: 2, requestId: 7, data: linkedView() }));
    assert.ok(profile.isGameAccountEnvelope({ accountGeneration: 0, requestId: 0, data: { linked: false, junk: 1 } }));
    assert.ok(profile.isGameAccountEnvelope({ accountGeneration: 1, requestId: 1, data: linkedView({ snapshot: null, fetchedAt: null, displayName: null }) }));
  });

  it('refuses malformed views and envelopes', () => {
    const views = [
      linkedView({ displayName: 'x'.repeat(4097) }),
      linkedView({ displayName: 'two\nlines' }),
      linkedView({ status: 'maybe' }),
      linkedView({ stale: 'no' }),
      linkedView({ fetchedAt: -1 }),
      linkedView({ fetchedAt: 1.5 }),
      linkedView({ snapshot: [] }),
      linkedView({ snapshot: { wallet: [], season: null, mastery: null } }),
      linkedView({ snapshot: { wallet: { cash: 5, goldBars: null }, season: null, mastery: null } }),
      linkedView({ snapshot: { wallet: { cash: null, goldBars: null }, season: -2, mastery: null } }),
      linkedView({ snapshot: { wallet: { cash: null, goldBars: null }, season: null, mastery: [] } }),
      { linked: 'yes' },
    ];
    for (const data of views) {
      assert.equal(profile.isGameAccountEnvelope({ accountGeneration: 1, requestId: 1, data }), false, JSON.stringify(data).slice(0, 80));
    }
    assert.equal(profile.isGameAccountEnvelope({ accountGeneration: -1, requestId: 1, data: { linked: false } }), false);
    assert.equal(profile.isGameAccountEnvelope({ accountGeneration: 1, requestId: 0.5, data: { linked: false } }), false);
    assert.equal(profile.isGameAccountEnvelope([]), false);
  });

  it('reads a manual plan only for the same account generation', () => {
    const answer = { accountGeneration: 3, requestGeneration: 1, data: { selectedRole: 'medic', manualLevel: 4, goalLevel: 10 } };
    assert.deepEqual(profile.manualPlanFrom(answer, 3), { role: 'Medic', manualLevel: 4, goalLevel: 10 });
    assert.equal(profile.manualPlanFrom(answer, 4), null);
    assert.equal(profile.manualPlanFrom({ ...answer, requestGeneration: null }, 3), null);
    assert.equal(profile.manualPlanFrom({ ...answer, data: { ...answer.data, goalLevel: 1.5 } }, 3), null);
  });
});

describe('number and role texts', () => {
  it('groups digit texts and leaves other texts alone', () => {
    const cases = [['1234567', '1,234,567'], ['-1234', '-1,234'], ['999', '999'], ['12.5k', '12.5k'], ['', 'Unknown'], [null, 'Unknown']];
    for (const [value, expected] of cases) assert.equal(profile.numberText(value), expected);
  });

  it('names the highest rewarded role, the first among equals', () => {
    assert.equal(profile.topRole(linkedView().snapshot), 'Recon 9');
    assert.equal(profile.topRole({ mastery: { components: [{ xpId: 'xp.', rewardedLevel: 3 }, { xpId: 4, rewardedLevel: 9 }, { xpId: 'a.b', rewardedLevel: '9' }] } }), 'Unknown');
    assert.equal(profile.topRole({ mastery: null }), 'Unknown');
  });

  it('names roles as the pages do, from the game\'s ids and the feed\'s', () => {
    const top = (xpId) => profile.topRole({ mastery: { components: [{ xpId, rewardedLevel: 23 }] } });
    for (const [xpId, shown] of [
      ['Attribute.Meta.XP.Role.Infantry', 'Assault 23'],
      ['Attribute.Meta.XP.Role.Medic', 'Medic 23'],
      ['xp.role.tarnock', 'Career 23'],
      ['xp.role.Sapper', 'Sapper 23'],
    ]) assert.equal(top(xpId), shown, xpId);
    const plan = (data) => profile.manualPlanFrom({ accountGeneration: 1, requestGeneration: 1, data: { manualLevel: 1, goalLevel: 2, ...data } }, 1)?.role;
    assert.equal(plan({ selectedRole: 'infantry' }), 'Assault');
    assert.equal(plan({ selectedRole: 'career' }), 'Career');
    // The feed's own name for its role comes first.
    assert.equal(plan({ selectedRole: 'medic', roles: [{ id: 'medic', name: 'Field Medic' }] }), 'Field Medic');
  });
});

describe('createGameProfileCard', () => {
  it('draws a linked view plain and turns it stale after 30 minutes without a new call', () => {
    const h = harness();
    h.clock.now = 29 * MINUTE;
    h.card.apply(linkedView(), 1);
    assert.equal(h.name(), 'Hawk');
    assert.ok(!h.card.element.classList.contains('is-stale'));
    assert.match(h.note(), /^Synced /);
    assert.deepEqual(h.figures(), [['Cash', '1,234,567'], ['Gold bars', '12.5k'], ['Season', '3'], ['Top role', 'Recon 9']]);
    h.advance(MINUTE);
    assert.ok(h.card.element.classList.contains('is-stale'));
    assert.match(h.note(), / · refreshing$/);
    assert.equal(h.plans.length, 0);
  });

  it('greys the last figures on a failed refresh until the next view', () => {
    const h = harness();
    h.card.apply(linkedView(), 1);
    h.card.fail();
    assert.ok(h.card.element.classList.contains('is-stale'));
    assert.match(h.note(), / · last refresh failed, trying again$/);
    assert.equal(h.figures()[0][1], '1,234,567');
    h.card.apply(linkedView({ displayName: '' }), 1);
    assert.ok(!h.card.element.classList.contains('is-stale'));
    assert.equal(h.name(), 'Unnamed game profile');
  });

  it('ignores views of an older generation and malformed views', () => {
    const h = harness();
    h.card.apply(linkedView({ displayName: 'New' }), 5);
    h.card.apply(linkedView({ displayName: 'Old' }), 4);
    h.card.apply(linkedView({ displayName: 'bad\u0007' }), 5);
    h.card.apply(linkedView({ displayName: 'Frac' }), 5.5);
    assert.equal(h.name(), 'New');
  });

  it('shows the error display when a request fails before any view', () => {
    const h = harness();
    h.card.fail();
    assert.equal(h.name(), 'Account profile unavailable');
    assert.equal(h.note(), 'Account data could not be loaded.');
    assert.deepEqual(h.figures(), [['Cash', 'Unknown'], ['Gold bars', 'Unknown'], ['Season', 'Unknown'], ['Mastery', 'Unknown']]);
  });

  it('loads the manual plan once per generation for an unlinked account', async () => {
    const h = harness();
    h.card.apply({ linked: false }, 2);
    assert.equal(h.name(), 'No linked profile');
    assert.equal(h.note(), 'Manual planning · loading…');
    h.card.apply({ linked: false }, 2);
    assert.equal(h.plans.length, 1);
    h.plans[0].resolve({ accountGeneration: 2, requestGeneration: 0, data: { selectedRole: 'medic', manualLevel: 4, goalLevel: 1200 } });
    await settle();
    assert.equal(h.note(), 'Manual planning · no linked game snapshot');
    assert.deepEqual(h.figures(), [['Selected role', 'Medic'], ['Manual level', '4'], ['Goal level', '1,200'], ['Game snapshot', 'Unknown']]);
  });

  it('says the plan is unavailable for an answer of another account or a failure', async () => {
    const other = harness();
    other.card.apply({ linked: false }, 2);
    other.plans[0].resolve({ accountGeneration: 3, requestGeneration: 0, data: { selectedRole: 'medic', manualLevel: 4, goalLevel: 10 } });
    await settle();
    assert.equal(other.note(), 'Manual planning is unavailable right now.');

    const failing = harness();
    failing.card.apply({ linked: false }, 2);
    failing.plans[0].reject({ code: 'unavailable' });
    await settle();
    assert.equal(failing.note(), 'Manual planning is unavailable right now.');
  });

  it('drops a plan answer that a linked view or disposal overtook, and asks again when unlinked later', async () => {
    const h = harness();
    h.card.apply({ linked: false }, 2);
    h.card.apply(linkedView(), 2);
    h.plans[0].resolve({ accountGeneration: 2, requestGeneration: 0, data: { selectedRole: 'medic', manualLevel: 4, goalLevel: 10 } });
    await settle();
    assert.equal(h.name(), 'Hawk');
    h.card.apply({ linked: false }, 2);
    assert.equal(h.plans.length, 2);
    assert.equal(h.note(), 'Manual planning · loading…');

    const gone = harness();
    gone.card.apply({ linked: false }, 1);
    gone.card.dispose();
    gone.plans[0].resolve({ accountGeneration: 1, requestGeneration: 0, data: { selectedRole: 'medic', manualLevel: 4, goalLevel: 10 } });
    await settle();
    assert.equal(gone.note(), 'Manual planning · loading…');
    gone.card.apply(linkedView(), 1);
    assert.equal(gone.name(), 'No linked profile');
  });
});

// The element builder's safety rules: a fixed set of attribute names, no
// event handlers, and only addresses of known schemes in href and src.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

class FakeNode {}
class FakeElement extends FakeNode {
  constructor(tag) {
    super();
    this.tag = tag;
    this.attributes = new Map();
    this.children = [];
    this.className = '';
    this.textContent = '';
  }
  setAttribute(name, value) {
    this.attributes.set(name.toLowerCase(), String(value));
  }
  append(child) {
    this.children.push(child);
  }
}

let buildElement;
let warnings;
const realWarn = console.warn;

before(async () => {
  globalThis.Node = FakeNode;
  globalThis.document = {
    baseURI: 'roost://localhost/index.html#/home',
    createElement: (tag) => new FakeElement(tag),
    createTextNode: (text) => ({ text }),
  };
  console.warn = (...args) => warnings.push(args.join(' '));
  ({ buildElement } = await import('../src/dom.js'));
});

after(() => {
  console.warn = realWarn;
  delete globalThis.Node;
  delete globalThis.document;
});

describe('buildElement', () => {
  it('refuses event handlers, style and names outside its set', () => {
    for (const name of ['onclick', 'ONLOAD', 'onerror', 'style', 'srcset', 'formaction', 'xlink:href', 'data-', 'aria-x y']) {
      assert.throws(() => buildElement('img', [[name, 'alert(1)']]), TypeError, name);
    }
  });

  it('sets the names pages use, data- and aria- names included', () => {
    const element = buildElement('input', [
      ['class', 'v2-input'], ['type', 'text'], ['maxlength', 6], ['data-field', 'code'], ['aria-label', 'Room code'],
      ['hidden', true], ['checked', false], ['spellcheck', false],
    ]);
    assert.equal(element.className, 'v2-input');
    assert.deepEqual(Object.fromEntries(element.attributes), {
      type: 'text', maxlength: '6', 'data-field': 'code', 'aria-label': 'Room code', hidden: '', spellcheck: 'false',
    });
  });

  it('keeps addresses of the web and the program, and drops every other scheme', () => {
    warnings = [];
    const cases = [
      ['a', 'href', '#/account', true],
      ['a', 'href', 'https://example.invalid/page', true],
      ['a', 'href', '/about', true],
      ['a', 'href', 'javascript:alert(1)', false],
      ['a', 'href', ' JavaScript:alert(1)', false],
      ['a', 'HREF', 'java\tscript:alert(1)', false],
      ['a', 'href', 'data:text/html,<b>x</b>', false],
      ['a', 'href', 'file:///etc/passwd', false],
      ['img', 'src', '/tarnock-roost.png', true],
      ['img', 'src', 'tiles://localhost/maps/ozeti/1/0/0.webp', true],
      ['img', 'src', 'data:image/png;base64,iVBORw0KGgo=', true],
      ['img', 'src', 'data:image/svg+xml,<svg onload="x()"/>', false],
      ['iframe', 'src', 'javascript:alert(1)', false],
      ['img', 'src', 'http://[bad', false],
    ];
    for (const [tag, name, value, kept] of cases) {
      const element = buildElement(tag, [[name, value]]);
      assert.equal(element.attributes.has(name.toLowerCase()), kept, `${name}=${value}`);
    }
    assert.equal(warnings.length, cases.filter(([, , , kept]) => !kept).length);
  });
});

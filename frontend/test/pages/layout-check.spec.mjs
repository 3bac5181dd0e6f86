// The layout check's own rules on small pages: what it must find, and what a
// person reads as whole and it must leave alone.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { openApp, pageTest } from './harness.mjs';
import { contentProblems, layoutProblems } from './layout-check.mjs';

const long = 'Steam online · In squad with four others on the northern ridge';

const cases = [
  {
    name: 'a status line a list row ends with its ellipsis, inside a list that clips across',
    html: `<ul style="width:220px;height:120px;overflow:hidden auto;margin:0;padding:0">
      <li style="display:flex;overflow:hidden"><span style="display:grid;min-width:0">
        <span style="display:block;min-width:0;overflow:hidden;text-overflow:ellipsis;white-space:nowrap"><span>${long}</span></span>
      </span></li></ul>`,
    layout: [],
  },
  {
    name: 'a title its own box ends with an ellipsis, inside a bordered card',
    html: `<article style="width:200px;border:1px solid #888;display:grid">
      <h2 style="overflow:hidden;text-overflow:ellipsis;white-space:nowrap;margin:0">${long}</h2></article>`,
    layout: [],
  },
  {
    name: 'a line a box cuts with no ellipsis',
    html: `<div style="width:140px;overflow:hidden;white-space:nowrap"><span>${long}</span></div>`,
    layout: [`"${long.slice(0, 40)}" is cut by div "${long.slice(0, 40)}" with no ellipsis`],
  },
  {
    name: 'a figure broken inside its digits',
    html: '<div style="width:70px;font-size:25px;overflow-wrap:anywhere"><strong>1,254,800</strong></div>',
    layout: ['the figure "1,254,800" breaks across 2 lines'],
  },
  {
    name: 'a figure on its own line',
    html: '<div style="width:300px;font-size:25px"><strong>1,254,800</strong></div>',
    layout: [],
  },
  {
    name: 'a control a floating box covers over a fifth of its width',
    html: `<div style="position:relative;width:400px;height:60px">
      <button style="position:absolute;left:10px;top:10px;width:200px;height:30px">Layers 2 of 14</button>
      <div style="position:absolute;left:170px;top:5px;display:flex"><button style="width:34px;height:30px">−</button><button style="width:34px;height:30px">+</button></div>
    </div>`,
    layout: ['button "Layers 2 of 14" is covered by button "−"'],
  },
  {
    name: 'floating boxes side by side',
    html: `<div style="position:relative;width:400px;height:60px">
      <button style="position:absolute;left:10px;top:10px;width:200px;height:30px">Layers 2 of 14</button>
      <div style="position:absolute;left:218px;top:5px;display:flex"><button style="width:34px;height:30px">−</button><button style="width:34px;height:30px">+</button></div>
    </div>`,
    layout: [],
  },
  {
    name: 'an error card where a page belongs',
    html: '<div class="roost-state is-error" role="alert"><h2>Market unavailable</h2><p>Command roost_market not found</p></div>',
    content: ['shows the error card "MARKET UNAVAILABLE Command roost_market not found" where its content belongs'],
  },
  {
    name: 'an empty list card',
    html: '<div class="roost-state is-empty" role="status"><h2>No public loadouts yet</h2></div>',
    content: ['shows the empty card "NO PUBLIC LOADOUTS YET" where its content belongs'],
  },
  {
    name: 'content with an empty alert region kept for later messages',
    html: '<section><h2>Planner</h2><small role="alert"></small></section>',
    content: [],
  },
];

describe('the layout check', () => {
  pageTest('finds what a person sees wrong and leaves alone what reads whole', async (t) => {
    const { page } = await openApp(t, { route: 'about', viewport: { width: 800, height: 600 } });
    for (const c of cases) {
      await page.evaluate((html) => {
        const parsed = new DOMParser().parseFromString(`<main style="padding:20px">${html}</main>`, 'text/html');
        document.body.replaceChildren(...parsed.body.childNodes);
      }, c.html);
      if (c.layout) assert.deepEqual(await page.evaluate(layoutProblems, ''), c.layout, c.name);
      if (c.content) assert.deepEqual(await page.evaluate(contentProblems, ''), c.content, c.name);
    }
  });
});

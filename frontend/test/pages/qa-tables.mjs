// The tables of selectors and texts that the QA capture scenarios look for
// on our pages (app/qa/qa_pages.hpp), read for the page tests that check them.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

const header = readFileSync(new URL('../../../app/qa/qa_pages.hpp', import.meta.url), 'utf8');

// One page's table: every `name = "text"` entry of its namespace, unescaped,
// with `unused()` naming the entries a test has not read yet.
export function qaTable(name) {
  const start = header.indexOf(`namespace ${name} {`);
  const end = header.indexOf(`} // namespace ${name}`, start);
  assert.ok(start >= 0 && end > start, `no table ${name}`);
  const table = {};
  for (const m of header.slice(start, end).matchAll(/inline constexpr std::string_view (\w+) =\s*"((?:[^"\\]|\\.)*)";/g)) {
    table[m[1]] = JSON.parse(`"${m[2]}"`);
  }
  // Raw strings stand as written.
  for (const m of header.slice(start, end).matchAll(/inline constexpr std::string_view (\w+) =\s*R"\(([^]*?)\)";/g)) {
    table[m[1]] = m[2];
  }
  assert.ok(Object.keys(table).length > 0, `table ${name} is empty`);
  // An entry written some other way would go unchecked.
  const written = [...header.slice(start, end).matchAll(/inline constexpr std::string_view (\w+)/g)].map((m) => m[1]);
  assert.deepEqual(written.filter((key) => !Object.hasOwn(table, key)), [], `entries of ${name} this reader cannot read`);
  const read = new Set();
  return new Proxy(table, {
    get(target, key) {
      if (key === 'unused') return () => Object.keys(target).filter((k) => !read.has(k));
      assert.ok(Object.hasOwn(target, key), `table ${name} has no ${String(key)}`);
      read.add(key);
      return target[key];
    },
  });
}

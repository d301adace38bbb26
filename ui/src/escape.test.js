import { test } from 'node:test';
import assert from 'node:assert/strict';
import { esc } from './escape.js';

test('esc replaces the five special characters and nothing else', () => {
  const cases = [
    [`<a href="x" title='y'>Tom & Jerry</a>`, '&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;Tom &amp; Jerry&lt;/a&gt;'],
    ['שלום עולם', 'שלום עולם'],
    ['&amp;', '&amp;amp;'],
    [12345, '12345'],
    [false, 'false'],
    [0, '0'],
    ['', ''],
    [undefined, ''],
    [null, ''],
  ];
  for (const [input, want] of cases) assert.equal(esc(input), want, `esc(${JSON.stringify(input)})`);
});

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { formatMB, formatSpeed, formatCount, untilNextUtcDay } from './format.js';

test('formatMB: one decimal up to 100,000,000 bytes, whole MB above', () => {
  const cases = [
    [0, '0.0 MB'],
    [52_428_800, '52.4 MB'],
    [12_345_678, '12.3 MB'],
    [99_950_000, '100.0 MB'],
    [100_000_000, '100.0 MB'],
    [100_000_001, '100 MB'],
    [100_500_000, '101 MB'],
    [1_234_567_890, '1235 MB'],
  ];
  for (const [bytes, want] of cases) assert.equal(formatMB(bytes), want, `formatMB(${bytes})`);
});

test('formatSpeed and formatCount', () => {
  assert.equal(formatSpeed(2_345_678), '2.3');
  assert.equal(formatSpeed(0), '0.0');
  assert.equal(formatCount(12345), '12,345');
  assert.equal(formatCount(1_000_000), '1,000,000');
  assert.equal(formatCount(999), '999');
});

test('untilNextUtcDay counts down to the next midnight UTC', () => {
  const cases = [
    ['2024-03-10T21:30:00Z', { hours: 2, minutes: 30 }],
    ['2024-03-10T23:59:30Z', { hours: 0, minutes: 0 }],
    ['2024-03-10T00:00:00Z', { hours: 24, minutes: 0 }],
    ['2024-12-31T12:00:59Z', { hours: 11, minutes: 59 }],
    ['2024-02-29T23:00:00Z', { hours: 1, minutes: 0 }],
  ];
  for (const [at, want] of cases) assert.deepEqual(untilNextUtcDay(Date.parse(at)), want, at);
});

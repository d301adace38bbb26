import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launcherUpdateView, renderLauncherUpdate, READY_TEXT, SETUP_TEXT, RESTARTING_TEXT } from './launcher-update.js';

const none = { error: '', ready: false, setup: '', version: '' };

test('the notice follows the state', () => {
  const cases = [
    [undefined, null],
    [{}, null],
    [{ launcherUpdate: none }, null],
    [{ launcherUpdate: { ...none, version: '3.3.0', ready: true } },
      { text: READY_TEXT, version: '3.3.0', restart: true, setup: '', bad: false }],
    [{ launcherUpdate: { ...none, version: '3.3.0', setup: 'https://s.example/launcher/setup' } },
      { text: SETUP_TEXT, version: '3.3.0', restart: false, setup: 'https://s.example/launcher/setup', bad: false }],
    [{ launcherUpdate: { ...none, error: "העדכון של הלאנצ'ר נכשל — ממשיך בגרסה הקודמת" } },
      { text: "העדכון של הלאנצ'ר נכשל — ממשיך בגרסה הקודמת", version: '', restart: false, setup: '', bad: true }],
  ];
  for (const [state, want] of cases) assert.deepEqual(launcherUpdateView(state), want, JSON.stringify(state));
});

function fakeEls() {
  const el = () => ({
    hidden: false, disabled: false, textContent: '', href: undefined,
    classList: { on: new Set(), toggle(c, v) { v ? this.on.add(c) : this.on.delete(c); } },
    removeAttribute(name) { delete this[name]; },
  });
  return { box: el(), text: el(), button: el(), link: el() };
}

test('the notice is drawn with a restart button, an installer link, or neither', () => {
  const els = fakeEls();
  renderLauncherUpdate(els, launcherUpdateView({ launcherUpdate: { ...none, version: '3.3.0', ready: true } }));
  assert.equal(els.box.hidden, false);
  assert.equal(els.text.textContent, `${READY_TEXT} (3.3.0)`);
  assert.equal(els.button.hidden, false);
  assert.equal(els.link.hidden, true);
  renderLauncherUpdate(els, launcherUpdateView({ launcherUpdate: { ...none, version: '3.3.0', ready: true } }), true);
  assert.equal(els.text.textContent, RESTARTING_TEXT);
  assert.equal(els.button.disabled, true);
  renderLauncherUpdate(els, launcherUpdateView({ launcherUpdate: { ...none, version: '3.3.0', setup: 'http://x/launcher/setup' } }));
  assert.equal(els.button.hidden, true);
  assert.equal(els.link.hidden, false);
  assert.equal(els.link.href, 'http://x/launcher/setup');
  renderLauncherUpdate(els, null);
  assert.equal(els.box.hidden, true);
});

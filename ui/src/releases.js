// The console's release history: every release the service keeps, newest first, with "return to this
// release" (the launcher publishes its files again as a new, signed release), "forget" for an old one,
// and the clean-up of blobs that no kept release needs.

import { esc } from './escape.js';
import { formatCount, formatMB } from './format.js';
import { escSizes, logTime } from './audit-log.js';

// One row per release: version, when, size, files, signed or not, who published, and its actions (the
// current release has none: it is what players get now).
export function releasesMarkup(releases) {
  if (!Array.isArray(releases) || releases.length === 0) return '<tr><td colspan="7">עוד לא פורסמה גרסה</td></tr>';
  return releases
    .map((r) => {
      const acts = r.current === true
        ? '<span class="tag">נוכחית</span>'
        : `<button type="button" class="btn" data-rollback="${esc(r.id)}">החזר לגרסה זו</button>` +
          `<button type="button" class="btn" data-forget="${esc(r.id)}">שכח</button>`;
      return (
        `<tr><td><span class="ltr">${esc(r.version)}</span></td><td>${esc(logTime(r.published ?? r.created))}</td>` +
        `<td>${escSizes(formatMB(r.total))}</td><td>${esc(formatCount(r.files))}</td>` +
        `<td>${r.signed === true ? 'חתומה' : 'לא חתומה'}</td><td><bdi>${esc(r.publisher)}</bdi></td><td>${acts}</td></tr>`
      );
    })
    .join('');
}

export const cleanedText = (reply) =>
  `נמחקו ${formatCount(reply?.removed)} קבצים · התפנו ${formatMB(reply?.bytes)}`;

// `els`: aReleases, aClean, aRelMsg. `service(method, path, body)`; `launcher.rollback(id)` and
// `launcher.check()` (the local client); `toast(text, bad)`.
export function createReleases(els, { service, launcher, toast }) {
  const msg = (kind, text) => {
    els.aRelMsg.className = kind ? `msg ${kind}` : 'msg';
    els.aRelMsg.textContent = text;
  };
  const box = {
    releases: [],

    async load() {
      try {
        const reply = await service('GET', '/api/admin/releases');
        box.releases = Array.isArray(reply?.releases) ? reply.releases : [];
      } catch (e) {
        msg('bad', e.message);
        return;
      }
      els.aReleases.innerHTML = releasesMarkup(box.releases);
    },

    // A new release from the files of release `id`, made and signed by this launcher; then the play
    // bar checks, so it offers the release players now get.
    async rollback(id) {
      const r = box.releases.find((x) => String(x.id) === String(id));
      msg('', `מחזיר לגרסה ${r?.version ?? id}…`);
      let reply;
      try {
        reply = await launcher.rollback(id);
      } catch (e) {
        msg('bad', e.message);
        return;
      }
      msg('good', `פורסמה גרסה ${reply?.version ?? ''} עם הקבצים של ${r?.version ?? id}`);
      await box.load();
      launcher.check();
    },

    async forget(id) {
      try {
        await service('POST', '/api/admin/release-forget', { id: Number(id) });
      } catch (e) {
        msg('bad', e.message);
        return;
      }
      msg('good', 'הגרסה נשכחה');
      await box.load();
    },

    async clean() {
      els.aClean.disabled = true;
      try {
        const reply = await service('POST', '/api/admin/blobs-clean', {});
        msg('good', cleanedText(reply));
        els.aRelMsg.innerHTML = escSizes(cleanedText(reply));
      } catch (e) {
        msg('bad', e.message);
      } finally {
        els.aClean.disabled = false;
      }
    },
  };
  els.aClean.addEventListener('click', () => box.clean());
  els.aReleases.addEventListener('click', (ev) => {
    const back = ev.target.closest?.('[data-rollback]');
    if (back) return box.rollback(back.getAttribute('data-rollback'));
    const forget = ev.target.closest?.('[data-forget]');
    if (forget) return box.forget(forget.getAttribute('data-forget'));
    return undefined;
  });
  return box;
}

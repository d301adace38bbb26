// The console's audit log: every admin action, newest first, a page at a time as the service pages it,
// filtered by player and by action. Pure renderers and a small controller over the console's elements.

import { esc } from './escape.js';
import { formatCount, formatMB } from './format.js';
import { findItem } from './catalog.js';

// The actions the service records, with the words the table and the filter show.
export const ACTION_NAMES = {
  coins: 'מטבעות',
  give: 'פריט',
  'full-locker': 'פול לוקר',
  ban: 'חסימה',
  shop: 'חנות',
  news: 'חדשה',
  'news-edit': 'עריכת חדשה',
  'news-delete': 'מחיקת חדשה',
  maintenance: 'תחזוקה',
  release: 'גרסה',
  'release-forget': 'שכחת גרסה',
  blob: 'קובץ',
  'blobs-clean': 'ניקוי קבצים',
  launcher: "לאנצ'ר",
};

// The options of the action filter: every action, after "all".
export function actionOptionsMarkup() {
  return ['<option value="">כל הפעולות</option>']
    .concat(Object.entries(ACTION_NAMES).map(([v, name]) => `<option value="${esc(v)}">${esc(name)}</option>`))
    .join('');
}

const itemName = (id) => findItem(id)?.name ?? String(id ?? '');
const bannedWord = (b) => (b === true ? 'חסום' : 'פעיל');

// What an action changed: "before → after" where the record says both, else what it set.
export function changeText(entry) {
  const d = entry?.detail && typeof entry.detail === 'object' ? entry.detail : {};
  switch (entry?.action) {
    case 'coins':
      return `${formatCount(d.from)} → ${formatCount(d.to)}`;
    case 'ban':
      return typeof d.was === 'boolean' ? `${bannedWord(d.was)} → ${bannedWord(d.banned)}` : `→ ${bannedWord(d.banned)}`;
    case 'give':
      return `+ ${itemName(d.item)}`;
    case 'full-locker':
      return `+ ${formatCount(d.granted)} פריטים`;
    case 'shop':
      return d.reset === true ? `${entry.target} → סבב אוטומטי` : `${entry.target} → נקבעה ידנית`;
    case 'news':
    case 'news-edit':
      return `#${entry.target} ${d.title ?? ''}`;
    case 'news-delete':
      return `#${entry.target}`;
    case 'maintenance':
      return d.on === true ? `פעיל: ${d.msg ?? ''}` : 'כבוי';
    case 'release':
      return `${entry.target} · ${formatCount(d.files)} קבצים · ${formatMB(d.total)}`;
    case 'release-forget':
      return entry.target;
    case 'blobs-clean':
      return `${formatCount(d.removed)} קבצים · ${formatMB(d.bytes)}`;
    case 'blob':
    case 'launcher':
      return `${String(entry.target ?? '').slice(0, 12)} · ${formatMB(d.size)}`;
    default:
      return entry?.target ?? '';
  }
}

// "DD.MM HH:MM" of an ISO time on the owner's clock.
export function logTime(iso) {
  const t = new Date(iso ?? '');
  if (Number.isNaN(t.getTime())) return '';
  const date = t.toLocaleDateString('he-IL', { day: '2-digit', month: '2-digit' });
  const time = t.toLocaleTimeString('he-IL', { hour: '2-digit', minute: '2-digit', hour12: false });
  return `${date} ${time}`;
}

// Escaped text whose sizes ("12.3 MB") are isolated: inside a right-to-left line they would read "MB 12.3".
export function escSizes(text) {
  return esc(text).replace(/(\d[\d.,]* MB)/g, '<bdi>$1</bdi>');
}

// One row per record: time, admin, action, player (name at the time and account id), change.
export function logRowsMarkup(entries) {
  if (!Array.isArray(entries)) return '';
  return entries
    .map((e) => {
      const player = e.targetId == null ? '' : `<bdi>${esc(e.target)}</bdi> #${esc(e.targetId)}`;
      return (
        `<tr><td>${esc(logTime(e.time))}</td><td><bdi>${esc(e.actor)}</bdi></td>` +
        `<td>${esc(ACTION_NAMES[e.action] ?? e.action)}</td><td>${player}</td><td>${escSizes(changeText(e))}</td></tr>`
      );
    })
    .join('');
}

export const LOG_PAGE = 20;

// The audit request for a filter and a page start.
export function auditPath({ player = '', action = '', before = null } = {}) {
  const q = new URLSearchParams({ limit: String(LOG_PAGE) });
  if (String(player).trim()) q.set('player', String(player).trim());
  if (action) q.set('action', action);
  if (before != null) q.set('before', String(before));
  return `/api/admin/audit?${q}`;
}

// The log box. `els`: aLogUser, aLogAction, aLogShow, aLog (table body), aLogMore, aLogMsg.
// `service(method, path)` is the service call helper.
export function createAuditLog(els, service) {
  const log = {
    next: null,
    filter: { player: '', action: '' },

    // The first page for the filter in the fields; "עוד" then adds the next ones.
    async show() {
      log.filter = { player: els.aLogUser.value, action: els.aLogAction.value };
      await log.page(null, false);
    },

    async more() {
      if (log.next == null) return;
      await log.page(log.next, true);
    },

    async page(before, append) {
      let reply;
      try {
        reply = await service('GET', auditPath({ ...log.filter, before }));
      } catch (e) {
        els.aLogMsg.className = 'msg bad';
        els.aLogMsg.textContent = e.message;
        return;
      }
      const entries = Array.isArray(reply?.entries) ? reply.entries : [];
      const rows = logRowsMarkup(entries);
      els.aLog.innerHTML = append ? els.aLog.innerHTML + rows : rows;
      log.next = reply?.next ?? null;
      els.aLogMore.hidden = log.next == null;
      els.aLogMsg.className = 'msg';
      els.aLogMsg.textContent = !append && entries.length === 0 ? 'אין פעולות ביומן' : '';
    },
  };
  els.aLogAction.innerHTML = actionOptionsMarkup();
  els.aLogShow.addEventListener('click', () => log.show());
  els.aLogMore.addEventListener('click', () => log.more());
  return log;
}

// The play bar on the home page: which of its rows applies to a launcher state
// (pure, `playbarView`) and the renderer that puts a view onto the elements.

import { esc } from './escape.js';
import { formatMB, formatSpeed } from './format.js';
import { playerText } from './failures.js';

export function updateNeeded(progress) {
  return progress.checked === true && progress.needFiles > 0;
}

function percent(p) {
  return p.total ? Math.floor((p.done / p.total) * 100) : 0;
}

function transferLine(p) {
  return p.speed ? `${formatSpeed(p.speed)} MB/s · ${p.file}` : p.file;
}

// The view of the play bar for a launcher state, or null when there is none yet.
// Fields: row (1-9, 10 paused, 11 verifying), button, variant ('', 'update', 'login'), disabled, title,
// progress (percent, or null when the bar is hidden), sub, subBad, version, pause (the "השהה" button
// shows). `verified`: the last task that this page started was a verify, so a "done" state reports it.
export function playbarView(state, signedIn, { verified = false } = {}) {
  if (!state) return null;
  const p = state.progress || {};
  const version =
    `לאנצ'ר ${state.launcherVersion} · ` +
    (state.localVersion ? `משחק ${state.localVersion}` : 'המשחק לא מותקן');
  const view = {
    version, versionHtml: versionMarkup(state), variant: '', disabled: false, progress: null, sub: '', subBad: false,
  };

  if (p.state === 'downloading' || p.state === 'publishing') {
    const pct = percent(p);
    const downloading = p.state === 'downloading';
    // Until the task knows its size, the figures would read "0.0 MB מתוך 0.0 MB".
    const sized = Number(p.total) > 0;
    const title = sized
      ? `${downloading ? 'מוריד' : 'מעלה'} ${pct}% · ${formatMB(p.done)} מתוך ${formatMB(p.total)}`
      : downloading ? 'מתחיל להוריד…' : 'מתחיל להעלות…';
    return {
      ...view,
      row: downloading ? 1 : 2,
      button: downloading ? 'מוריד…' : 'מפרסם…',
      disabled: true,
      title,
      progress: pct,
      sub: transferLine(p),
      speed: p.speed ? `${formatSpeed(p.speed)} MB/s` : '',
      file: p.file,
      pause: downloading,
    };
  }
  if (p.state === 'paused') {
    return {
      ...view,
      row: 10,
      button: 'המשך',
      variant: 'update',
      title: `מושהה · ${formatMB(p.done)} מתוך ${formatMB(p.total)}`,
      progress: percent(p),
      sub: p.file || '',
      file: p.file || '',
      speed: '',
    };
  }
  if (p.state === 'verifying') {
    return {
      ...view,
      row: 11,
      button: '…',
      disabled: true,
      title: `בודק קבצים ${percent(p)}%`,
      progress: percent(p),
      sub: p.file || '',
      file: p.file || '',
      speed: '',
    };
  }
  if (verified && p.state === 'done' && state.installed) {
    const n = Number(p.needFiles) || 0;
    return n > 0
      ? { ...view, row: 12, button: `תקן · ${n} קבצים`, variant: 'update', title: `נמצאו ${n} קבצים פגומים` }
      : { ...view, row: 13, button: signedIn ? 'שחק' : 'התחבר', variant: signedIn ? '' : 'login', title: 'כל הקבצים תקינים' };
  }
  if (p.state === 'checking') {
    return { ...view, row: 3, button: '…', disabled: true, title: 'בודק עדכונים…' };
  }

  // After a failed check the page cannot say that the game is up to date.
  const failed = p.state === 'error';
  let row;
  if (state.installed && updateNeeded(p)) {
    row = { row: 4, button: 'עדכן', variant: 'update', title: `עדכון זמין · ${p.needFiles} קבצים · ${formatMB(p.needBytes)}` };
  } else if (state.installed && signedIn && p.state === 'done') {
    row = { row: 5, button: 'שחק', title: p.note || 'ההורדה הסתיימה. אפשר לשחק.' };
  } else if (state.installed && signedIn) {
    row = { row: 6, button: 'שחק', title: failed ? UNCHECKED_TITLE : 'המשחק מעודכן' };
  } else if (state.installed) {
    row = {
      row: 7, button: 'התחבר', variant: 'login',
      title: failed ? 'התחבר עם Discord כדי לשחק' : 'המשחק מעודכן · התחבר עם Discord כדי לשחק',
    };
  } else if (p.checked) {
    row = { row: 8, button: 'התקן', title: `הורדה של ${formatMB(p.needBytes)}` };
  } else {
    row = { row: 9, button: 'התקן', title: 'המשחק עוד לא מותקן' };
  }
  return { ...view, ...row, sub: failed ? playerText(p.error || '', p.errorKind) : '', subBad: failed };
}

// The title of an installed game whose last check failed.
export const UNCHECKED_TITLE = 'לא ניתן לבדוק עדכונים כרגע';

// The version line as markup. A release version such as "2026.12.15-0818-c29e0f" mixes digits,
// hyphens and Latin letters; inside the right-to-left line the bidirectional algorithm would show it
// as "c29e0f-2026.12.15-0818", so each version is isolated. The text content stays `version`.
export function versionMarkup(state) {
  return (
    `לאנצ'ר <bdi>${esc(state.launcherVersion)}</bdi> · ` +
    (state.localVersion ? `משחק <bdi>${esc(state.localVersion)}</bdi>` : 'המשחק לא מותקן')
  );
}

// Sizes such as "52.4 MB" are left-to-right runs inside right-to-left lines;
// each is isolated so it reads "52.4 MB" and not "MB 52.4". The text content
// stays exactly the view's text.
export function isolateSizes(text) {
  return esc(text).replace(/\d+(?:\.\d+)? MB(?:\/s)?/g, '<bdi>$&</bdi>');
}

function transferMarkup(view) {
  const file = `<bdi>${esc(view.file)}</bdi>`;
  return view.speed ? `<bdi>${esc(view.speed)}</bdi> · ${file}` : file;
}

// Draws a view onto the play bar's elements:
// { mainBtn, stTitle, prog, progBar, stSub, verLine, pauseBtn }.
export function createPlaybar(els) {
  return {
    render(view) {
      if (!view) return;
      const { mainBtn, stTitle, prog, progBar, stSub, verLine, pauseBtn } = els;
      if (pauseBtn) pauseBtn.hidden = !view.pause;
      mainBtn.classList.remove('update', 'login');
      if (view.variant) mainBtn.classList.add(view.variant);
      mainBtn.disabled = view.disabled;
      mainBtn.textContent = view.button;
      stTitle.innerHTML = isolateSizes(view.title);
      verLine.innerHTML = view.versionHtml;
      prog.hidden = view.progress === null;
      if (view.progress !== null) progBar.style.width = `${view.progress}%`;
      stSub.classList.toggle('bad', view.subBad);
      stSub.innerHTML = view.progress !== null ? transferMarkup(view) : esc(view.sub);
    },
    // Shows a passing message in the title or the sub line (play results).
    title(text) {
      els.stTitle.textContent = text;
    },
    sub(text) {
      els.stSub.textContent = text;
    },
  };
}

// What a click on the main button does for a launcher state:
// 'none' before the first state, 'update' to install or update, 'signin' when
// signed out, 'play' otherwise. The button is disabled while busy or checking.
export function mainAction(state, signedIn) {
  if (!state) return 'none';
  const p = state.progress || {};
  // "המשך" after a pause, and "תקן" after a verify that found damage, continue through an update.
  const repair = p.state === 'done' && Number(p.needFiles) > 0;
  if (!state.installed || p.state === 'paused' || repair || updateNeeded(p)) return 'update';
  return signedIn ? 'play' : 'signin';
}

// The play bar on the home page: which of its rows applies to a launcher state
// (pure, `playbarView`) and the renderer that puts a view onto the elements.

import { esc } from './escape.js';
import { formatMB, formatSpeed, formatTimeLeft, countFiles } from './format.js';
import { playerText, LAUNCHER_DOWN_TEXT } from './failures.js';

export function updateNeeded(progress) {
  return progress.checked === true && progress.needFiles > 0;
}

function percent(p) {
  return p.total ? Math.floor((p.done / p.total) * 100) : 0;
}

// The file part of the sub line: the file in flight, or the largest of several and how many more.
function filesInFlight(p) {
  const more = (Number(p.inFlight) || 0) - 1;
  if (!p.file) return '';
  return more > 0 ? `${p.file} ועוד ${countFiles(more)}` : p.file;
}

// Seconds left at the current speed, or NaN when there is no speed to go by.
function secondsLeft(p) {
  const speed = Number(p.speed) || 0;
  return speed > 0 ? Math.max(0, Number(p.total) - Number(p.done)) / speed : NaN;
}

export const OFFLINE_TITLE = 'אין חיבור לשרת — מנסה שוב…';
export const GAME_RUNNING = 'המשחק פועל';

// The view of the play bar for a launcher state, or null when there is none yet.
// Fields: row (1-9, 10 paused, 11 verifying, 15 moving the installation), button, variant ('', 'update', 'login'), disabled, title,
// progress (percent, or null when the bar is hidden), sub, subBad, version, pause (the "השהה" button
// shows). `verified`: the last task that this page started was a verify, so a "done" state reports it.
// `followed`: this page saw the download that ended in "done" (only then does it say so);
// `launcherDown`: the launcher has stopped answering the page.
export function playbarView(state, signedIn, { verified = false, followed = false, launcherDown = false } = {}) {
  if (!state) return null;
  const p = state.progress || {};
  const version =
    `לאנצ'ר ${state.launcherVersion} · ` +
    (state.localVersion ? `משחק ${state.localVersion}` : 'המשחק לא מותקן');
  const view = {
    version, versionHtml: versionMarkup(state), variant: '', disabled: false, progress: null, sub: '', subBad: false,
  };

  if (launcherDown) {
    return {
      ...view, row: 14, button: '…', disabled: true, title: LAUNCHER_DOWN_TEXT,
      sub: "אם החלון נשאר כך, סגור אותו ופתח את הלאנצ'ר מחדש",
    };
  }
  if (p.state === 'downloading' || p.state === 'publishing') {
    const pct = percent(p);
    const downloading = p.state === 'downloading';
    // Until the task knows its size, the figures would read "0.0 MB מתוך 0.0 MB".
    const sized = Number(p.total) > 0;
    const figures = `${formatMB(p.done)} מתוך ${formatMB(p.total)}`;
    const offline = downloading && p.offline === true;
    let title = sized
      ? `${downloading ? 'מוריד' : 'מעלה'} ${pct}% · ${figures}`
      : downloading ? 'מתחיל להוריד…' : 'מתחיל להעלות…';
    const speed = !offline && p.speed ? `${formatSpeed(p.speed)} MB/s` : '';
    const left = speed && sized ? formatTimeLeft(secondsLeft(p)) : '';
    const file = filesInFlight(p);
    let parts = [speed, left, file];
    if (offline) {
      title = OFFLINE_TITLE;
      parts = [sized ? figures : ''];
    }
    return {
      ...view,
      row: downloading ? 1 : 2,
      button: downloading ? 'מוריד…' : 'מפרסם…',
      disabled: true,
      title,
      progress: pct,
      sub: parts.filter(Boolean).join(' · '),
      subParts: offline ? null : [speed, left, file],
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
      subParts: ['', '', p.file || ''],
    };
  }
  if (p.state === 'moving') {
    // A rename shows no figures; a copy across volumes counts its bytes.
    const sized = Number(p.total) > 0;
    return {
      ...view,
      row: 15,
      button: '…',
      disabled: true,
      title: sized
        ? `מעביר את ההתקנה ${percent(p)}% · ${formatMB(p.done)} מתוך ${formatMB(p.total)}`
        : 'מעביר את ההתקנה…',
      progress: sized ? percent(p) : null,
      sub: p.file || '',
      subParts: ['', '', p.file || ''],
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
      subParts: ['', '', p.file || ''],
    };
  }
  if (verified && p.state === 'done' && state.installed) {
    const n = Number(p.needFiles) || 0;
    return n > 0
      ? {
        ...view, row: 12, button: `תקן · ${countFiles(n)}`, variant: 'update',
        title: n === 1 ? 'נמצא קובץ אחד פגום' : `נמצאו ${countFiles(n)} פגומים`,
      }
      : { ...view, row: 13, button: signedIn ? 'שחק' : 'התחבר', variant: signedIn ? '' : 'login', title: 'כל הקבצים תקינים' };
  }
  if (p.state === 'checking') {
    return { ...view, row: 3, button: '…', disabled: true, title: 'בודק עדכונים…' };
  }

  const game = state.game || {};
  if (state.installed && game.running === true) {
    return { ...view, row: 15, button: GAME_RUNNING, disabled: true, title: GAME_RUNNING };
  }

  // After a failed check the page cannot say that the game is up to date.
  const failed = p.state === 'error';
  let row;
  if (state.installed && updateNeeded(p)) {
    // Chunked files fetch only the parts the disk lacks: the title then says how much comes.
    const saving = Number.isFinite(p.fetchBytes) && p.fetchBytes < p.needBytes;
    const title = saving
      ? `עדכון · ${formatMB(p.fetchBytes)} להורדה`
      : `עדכון זמין · ${countFiles(p.needFiles)} · ${formatMB(p.needBytes)}`;
    row = { row: 4, button: 'עדכן', variant: 'update', title };
  } else if (state.installed && signedIn && p.state === 'done' && (p.note || followed)) {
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
  if (failed) return { ...view, ...row, sub: playerText(p.error || '', p.errorKind), subBad: true };
  const code = Number(game.exitCode) || 0;
  if (state.installed && code !== 0) return { ...view, ...row, sub: `המשחק נסגר עם שגיאה (קוד ${code})`, subBad: true };
  return { ...view, ...row };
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

// The sub line as markup: sizes and speeds isolated as in the title, and a file path isolated whole (a
// path such as "web/index.html" is a left-to-right run that the line must not reorder).
export function subMarkup(view) {
  if (!view.subParts) return isolateSizes(view.sub);
  const [speed, left, file] = view.subParts;
  return [speed && `<bdi>${esc(speed)}</bdi>`, left && esc(left), file && `<bdi>${esc(file)}</bdi>`]
    .filter(Boolean)
    .join(' · ');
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
      stSub.innerHTML = subMarkup(view);
    },
    // Shows a passing message in the title or the sub line (play results).
    title(text) {
      els.stTitle.textContent = text;
    },
    sub(text, bad = false) {
      els.stSub.classList.toggle('bad', bad);
      els.stSub.textContent = text;
    },
  };
}

// What a click on the main button does for a launcher state:
// 'none' before the first state, 'update' to install or update, 'signin' when
// signed out, 'play' otherwise. The button is disabled while busy or checking.
export function mainAction(state, signedIn, { launcherDown = false } = {}) {
  if (!state || launcherDown) return 'none';
  if (state.installed && state.game?.running === true) return 'none';
  const p = state.progress || {};
  // "המשך" after a pause, and "תקן" after a verify that found damage, continue through an update.
  const repair = p.state === 'done' && Number(p.needFiles) > 0;
  if (!state.installed || p.state === 'paused' || repair || updateNeeded(p)) return 'update';
  return signedIn ? 'play' : 'signin';
}

// The launcher's own update, as the state's "launcherUpdate" tells it: a newer launcher ready to start
// (a restart button), one this launcher cannot install itself (the installer's address), or a failure.

export const READY_TEXT = "גרסה חדשה של הלאנצ'ר מוכנה";
export const SETUP_TEXT = "גרסה חדשה של הלאנצ'ר זמינה — להתקנה הורד את תוכנית ההתקנה:";
export const RESTART_BUTTON = 'הפעל מחדש';
export const RESTARTING_TEXT = "הלאנצ'ר מופעל מחדש…";

// What the notice shows: null for nothing, else { text, version, restart (a button), setup (an address) }.
export function launcherUpdateView(state) {
  const u = state?.launcherUpdate;
  if (!u) return null;
  if (u.ready) return { text: READY_TEXT, version: u.version, restart: true, setup: '', bad: false };
  if (u.setup) return { text: SETUP_TEXT, version: u.version, restart: false, setup: u.setup, bad: false };
  if (u.error) return { text: u.error, version: '', restart: false, setup: '', bad: true };
  return null;
}

// Draws the notice: { box, text, button, link }. `restarting` keeps the button off while a restart runs.
export function renderLauncherUpdate(els, view, restarting = false) {
  els.box.hidden = view === null;
  if (view === null) return;
  els.box.classList.toggle('info', !view.bad);
  els.text.textContent = restarting ? RESTARTING_TEXT : view.version ? `${view.text} (${view.version})` : view.text;
  els.button.hidden = !view.restart;
  els.button.disabled = restarting;
  els.button.textContent = RESTART_BUTTON;
  els.link.hidden = !view.setup;
  els.link.textContent = view.setup;
  if (view.setup) els.link.href = view.setup;
  else els.link.removeAttribute('href');
}

// Number, size, date and time formatting shared by the page's renderers.

const MB = 1_000_000;

// Byte counts as the play bar and the admin console show them: one decimal up
// to 100,000,000 bytes, whole megabytes above, rounded to the nearest.
export function formatMB(bytes) {
  const n = Number(bytes) || 0;
  if (n <= 100 * MB) return `${(Math.round(n / 100_000) / 10).toFixed(1)} MB`;
  return `${Math.round(n / MB)} MB`;
}

// Transfer speed in MB/s with one decimal (bytes per second in).
export function formatSpeed(bytesPerSecond) {
  return (Number(bytesPerSecond) / MB).toFixed(1);
}

const heNumber = new Intl.NumberFormat('he-IL');

// About how long is left, for a number of seconds: "נותרה פחות מדקה", "נותרה כדקה", "נותרו כ-3 דקות",
// "נותרה כשעה", "נותרו כ-3 שעות". The empty text when it cannot be said.
export function formatTimeLeft(seconds) {
  const s = Number(seconds);
  if (!Number.isFinite(s) || s < 0) return '';
  if (s < 60) return 'נותרה פחות מדקה';
  const minutes = Math.round(s / 60);
  if (minutes < 60) return minutes === 1 ? 'נותרה כדקה' : `נותרו כ-${minutes} דקות`;
  const hours = Math.round(s / 3600);
  return hours <= 1 ? 'נותרה כשעה' : `נותרו כ-${hours} שעות`;
}

// A number of files, in agreement: "קובץ אחד", "2 קבצים".
export function countFiles(n) {
  const count = Number(n) || 0;
  return count === 1 ? 'קובץ אחד' : `${heNumber.format(count)} קבצים`;
}

// Coin amounts and other counts, digits grouped by three.
export function formatCount(n) {
  return heNumber.format(Number(n) || 0);
}

// A point in time written as a date in the he-IL default form.
export function formatDate(value) {
  return new Date(value).toLocaleDateString('he-IL');
}

const HOUR = 3_600_000;
const MINUTE = 60_000;

// Time left until the start of the next UTC day, as whole hours and minutes.
// The shop changes then; at exactly midnight the full 24 hours are left.
export function untilNextUtcDay(nowMs) {
  const now = new Date(nowMs);
  const next = Date.UTC(now.getUTCFullYear(), now.getUTCMonth(), now.getUTCDate() + 1);
  const left = next - nowMs;
  return { hours: Math.floor(left / HOUR), minutes: Math.floor((left % HOUR) / MINUTE) };
}

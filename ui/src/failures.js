// What a failure reads as in the page. A player reads Hebrew: a failure to
// reach a server is named by its kind, and the technical detail (libcurl's or
// WinHTTP's English, the browser's "Failed to fetch") stays out of the page;
// the launcher keeps it in its log file.
//
// A failure's kind comes from the launcher when it names one (`errorKind` in
// the task status, the `X-Error-Kind` header of an error reply); until then it
// is recognised from the text.

export const KIND_TEXTS = {
  unreachable: 'השרת לא זמין',
  timeout: 'תם הזמן לחיבור',
  tls: 'שגיאת אבטחה בחיבור לשרת',
  dns: 'כתובת השרת לא נמצאה',
  // This machine's failures while installing.
  diskFull: 'אין מספיק מקום פנוי בדיסק',
  inUse: 'הקובץ בשימוש — סגור את המשחק ונסה שוב',
  permission: 'אין הרשאה לכתוב בתיקייה',
};

// The launcher itself did not answer the page (it has ended, or is stuck).
export const LAUNCHER_DOWN_TEXT = 'הלאנצ\'ר לא מגיב';

// Recognisable transport failures of libcurl, WinHTTP and the browser, by kind.
// The order matters: a timeout while resolving a name is a name failure.
const PATTERNS = [
  ['dns', /resolve|name not resolved|name or service not known|could not be resolved|ERR_NAME_NOT_RESOLVED|host not found/i],
  ['tls', /\bssl\b|\btls\b|certificate|security (?:error|failure)|secure channel|handshake|ERR_CERT|ERR_SSL/i],
  ['timeout', /time(?:d)? ?out|timeout was reached|ERR_TIMED_OUT|TimeoutError|deadline/i],
  [
    'unreachable',
    /couldn't connect|could not connect|failed to connect|connection (?:refused|reset|was reset|aborted|closed|with the server)|server (?:returned nothing|closed)|empty reply|no reply|recv failure|send failure|network ?error|failed to fetch|ERR_CONNECTION|\bHTTP 5\d\d\b|partial file|transfer closed/i,
  ],
];

const HEBREW = /[\u0590-\u05ff]/;

export function isKind(kind) {
  return Object.prototype.hasOwnProperty.call(KIND_TEXTS, kind);
}

// The kind of a failure text, or '' when it is not a recognised transport failure.
export function kindOf(text) {
  const s = String(text ?? '');
  for (const [kind, re] of PATTERNS) if (re.test(s)) return kind;
  return '';
}

// The text a player reads for a failure. `kind` is the launcher's own, when it
// sent one. A Hebrew context ("אין חיבור לשרת העדכונים", "ההורדה של x נכשלה")
// is kept, followed by the kind's text; technical detail after it is dropped.
// Texts that are Hebrew already, and short protocol words that name no
// transport failure ("busy"), pass unchanged.
export function playerText(text, kind = '') {
  const s = String(text ?? '');
  const at = s.indexOf(': ');
  let context;
  let detail;
  if (at >= 0) {
    context = HEBREW.test(s.slice(0, at)) ? s.slice(0, at) : '';
    detail = s.slice(at + 2);
  } else {
    context = HEBREW.test(s) ? s : '';
    detail = context ? '' : s;
  }
  // A Hebrew detail is the launcher's own wording ("צריך 210 MB, פנויים 99 MB"): it stays.
  const k = HEBREW.test(detail) ? '' : isKind(kind) ? kind : kindOf(detail);
  if (k) return context ? `${context}: ${KIND_TEXTS[k]}` : KIND_TEXTS[k];
  // A Hebrew context followed by untranslated English prose: the context alone.
  if (context && detail && !HEBREW.test(detail) && ENGLISH_PROSE.test(detail)) return context;
  return s;
}

// Two English words in a row: a platform's message, not a file path or a version.
const ENGLISH_PROSE = /[A-Za-z]{2,} +[A-Za-z]{2,}/;

// The text of a failed request of the page itself. `err` is what the request
// threw: a browser network failure (TypeError), a time-out (TimeoutError or
// AbortError) or an Error whose message is the reply's own text. `down` is the
// text for a network failure that names no kind.
export function requestFailureText(err, down = KIND_TEXTS.unreachable) {
  if (err && (err.name === 'TimeoutError' || err.name === 'AbortError')) return KIND_TEXTS.timeout;
  if (err && err.name === 'TypeError') return down;
  return playerText(err?.message ?? String(err), err?.kind);
}

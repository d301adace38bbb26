import { test } from 'node:test';
import assert from 'node:assert/strict';
import { KIND_TEXTS, kindOf, playerText, requestFailureText } from './failures.js';

test('kindOf recognises the transport failures of libcurl, WinHTTP and the browser', () => {
  const cases = [
    ["Couldn't connect to server: Failed to connect to 127.0.0.1 port 8787 after 0 ms: Couldn't connect to server", 'unreachable'],
    ['A connection with the server could not be established', 'unreachable'],
    ['The connection with the server was reset', 'unreachable'],
    ['Failed to fetch', 'unreachable'],
    ['HTTP 502', 'unreachable'],
    ['Timeout was reached: Operation timed out after 20001 milliseconds with 0 bytes received', 'timeout'],
    ['The operation timed out', 'timeout'],
    ["Couldn't resolve host name: Could not resolve host: play.tavu.games", 'dns'],
    ['The server name or address could not be resolved', 'dns'],
    ['SSL peer certificate or SSH remote key was not OK: SSL certificate problem: unable to get local issuer certificate', 'tls'],
    ['A security error occurred', 'tls'],
    ['busy', ''],
    ['HTTP 404', ''],
    ['גודל קובץ שגוי', ''],
  ];
  for (const [text, kind] of cases) assert.equal(kindOf(text), kind, text);
});

test('playerText keeps the Hebrew context, names the kind and drops English detail', () => {
  const cases = [
    ["אין חיבור לשרת העדכונים: Couldn't connect to server: Failed to connect", '', 'אין חיבור לשרת העדכונים: השרת לא זמין'],
    ['ההורדה של data/pak0.bin נכשלה: Timeout was reached', '', 'ההורדה של data/pak0.bin נכשלה: תם הזמן לחיבור'],
    ['ההורדה של data/pak0.bin נכשלה: בדיקת שלמות נכשלה', '', 'ההורדה של data/pak0.bin נכשלה: בדיקת שלמות נכשלה'],
    ['לא הצלחתי להפעיל את המשחק: Permission denied', '', 'לא הצלחתי להפעיל את המשחק'],
    ['הורדה נכשלה: web/a.js', '', 'הורדה נכשלה: web/a.js'],
    ['אין חיבור לשרת העדכונים', 'tls', 'אין חיבור לשרת העדכונים: שגיאת אבטחה בחיבור לשרת'],
    ['whatever the platform said', 'timeout', 'תם הזמן לחיבור'],
    ['busy', '', 'busy'],
    ['עוד לא פורסמה גרסה של המשחק', '', 'עוד לא פורסמה גרסה של המשחק'],
    ['', '', ''],
  ];
  for (const [text, kind, want] of cases) assert.equal(playerText(text, kind), want, text);
});

test('requestFailureText: network failure, time-out and replies', () => {
  const typeError = new TypeError('Failed to fetch');
  const timeout = Object.assign(new Error('signal timed out'), { name: 'TimeoutError' });
  assert.equal(requestFailureText(typeError), KIND_TEXTS.unreachable);
  assert.equal(requestFailureText(typeError, 'down'), 'down');
  assert.equal(requestFailureText(timeout), KIND_TEXTS.timeout);
  assert.equal(requestFailureText(new Error('אין לך מספיק מטבעות')), 'אין לך מספיק מטבעות');
  assert.equal(requestFailureText(Object.assign(new Error('x'), { kind: 'dns' })), KIND_TEXTS.dns);
});

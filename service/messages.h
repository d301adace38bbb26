// Every text a refusal carries, in one place: players read them, tests compare them.
#pragma once

namespace tavu::svc::msg {

inline constexpr const char* kSignInAgain = "צריך להתחבר מחדש";
// For an account that is known but lacks the admin right; unlike kSignInAgain, signing in again
// does not help.
inline constexpr const char* kNotAdmin = "אין לך הרשאת מנהל";
inline constexpr const char* kNotFound = "הכתובת לא נמצאה";
inline constexpr const char* kMethod = "הפעולה לא נתמכת בכתובת הזו";
inline constexpr const char* kBadRequest = "הבקשה לא תקינה";
inline constexpr const char* kTooLarge = "הבקשה גדולה מדי";
inline constexpr const char* kServerError = "שגיאה בשרת, נסה שוב מאוחר יותר";
inline constexpr const char* kOriginRefused = "מקור לא מורשה";
// Puts the cause in the caller's own number of requests, where kBusy puts it in the load on the
// server.
inline constexpr const char* kTooMany = "יותר מדי בקשות, נסה שוב בעוד רגע";
inline constexpr const char* kBusy = "השרת עמוס כרגע, נסה שוב בעוד רגע";
// The sign-in page shown when the instance's budget of sign-in starts is spent; it reloads itself.
inline constexpr const char* kBusyRetrying = "השרת עמוס כרגע — מנסה שוב בעוד רגע…";
inline constexpr const char* kUnavailable = "השירות לא זמין כרגע, נסה שוב בעוד כמה שניות";
// Complete without a notice, so the colon is not part of it, unlike the texts below that end in ":
// ".
inline constexpr const char* kMaintenance = "השרת בתחזוקה";  // + ": " + the notice, when set

inline constexpr const char* kUnknownItem = "הפריט לא קיים";
// The item exists but is not on sale today; kUnknownItem is for one that does not exist.
inline constexpr const char* kNotInShop = "הפריט לא נמכר היום בחנות";
inline constexpr const char* kFreeItem = "הפריט הזה חינמי וכבר נמצא אצל כולם";
// Speaks to the buyer. kFriendOwns tells a gift's sender the same about the friend, and
// kPlayerHasItem tells an admin about a player.
inline constexpr const char* kOwned = "הפריט כבר בבעלותך";
inline constexpr const char* kNoCoins = "אין לך מספיק מטבעות";
inline constexpr const char* kNoSuchPlayer = "לא נמצא שחקן בשם הזה";
inline constexpr const char* kGiftSelf = "אי אפשר לשלוח מתנה לעצמך";
inline constexpr const char* kFriendOwns = "לחבר כבר יש את הפריט הזה";
inline constexpr const char* kBadNote = "בהודעה יש תווים שאי אפשר להציג";
// The limit is written into the text, so it must change together with the check. It counts
// characters, not bytes: 80 Hebrew letters take 160 bytes in UTF-8.
inline constexpr const char* kNoteTooLong = "ההודעה ארוכה מדי (עד 80 תווים)";
inline constexpr const char* kBadName = "אנגלית, מספרים ו-_ בלבד (3–16)";
// A name such as 12345 meets the letters and length that kBadName asks for, so it needs a text of
// its own.
inline constexpr const char* kDigitName = "השם לא יכול להיות רק מספרים";
inline constexpr const char* kNameTaken = "השם הזה כבר תפוס";

inline constexpr const char* kBadPort = "פורט ההתחברות לא חוקי";
inline constexpr const char* kBadNonce = "קוד ההתחברות של הלאנצ'ר לא חוקי";
// The way back under every refusal page of the sign-in.
inline constexpr const char* kSignInWayBack = "חזור ללאנצ'ר ולחץ שוב על \"התחבר עם Discord\".";
// One text for both an expired and an invalid sign-in, so the player is not told which it was.
inline constexpr const char* kBadState = "ההתחברות פגה או לא תקינה. נסה שוב מהלאנצ'ר.";

inline constexpr const char* kBadBlobName = "שם הקובץ צריך להיות גיבוב SHA-256";
// Here the address does hold a hash, but the content sent has another one; kBadBlobName is for a
// name that is no hash at all.
inline constexpr const char* kBlobMismatch = "התוכן לא תואם את הגיבוב שבכתובת";
// The path is joined on directly, so the closing colon and space must stay: with Data/a the text
// ends in ": Data/a".
inline constexpr const char* kMissingBlob = "חסר קובץ בשרת: ";        // + path
inline constexpr const char* kWrongBlobSize = "גודל הקובץ בשרת שונה: ";  // + path
// The member in the manifest is itself wrong. manifest_test.cpp spells this text out with the path
// "a" after it, so a new wording must be made there too.
inline constexpr const char* kBadChunksMember = "גיבוב רשימת החלקים שגוי ברשימת הקבצים: ";  // + path
// The manifest names a list that the server does not hold; kBadChunkList is for a list that is
// there but not valid.
inline constexpr const char* kMissingChunkList = "חסרה בשרת רשימת החלקים של הקובץ: ";      // + path
inline constexpr const char* kBadChunkList = "רשימת החלקים של הקובץ לא תקינה: ";          // + path
inline constexpr const char* kChunkParams = "רשימת החלקים נחתכה בפרמטרים לא מוכרים: ";    // + path
inline constexpr const char* kChunksForEmpty = "רשימת חלקים לקובץ ריק: ";                  // + path
inline constexpr const char* kTooManyChunks = "יותר מדי חלקים ברשימת החלקים של הקובץ: ";  // + path
inline constexpr const char* kChunkSize = "חלק בגודל שגוי ברשימת החלקים של הקובץ: ";    // + path
// For example, chunks of 4, 4 and 1 bytes add up to 9 and cannot make a file of 10.
inline constexpr const char* kChunkSum = "סכום החלקים שונה מגודל הקובץ: ";                // + path
inline constexpr const char* kBadRange = "הטווח המבוקש מחוץ לקובץ";
inline constexpr const char* kNoRelease = "עוד לא פורסמה גרסה של המשחק";
inline constexpr const char* kNotZip = "הקובץ אינו קובץ zip";
inline constexpr const char* kNoLauncher = "עוד לא הועלה לאנצ'ר להורדה";
// The launcher package: a zip holding tavu-launcher.exe, the installer and their description.
inline constexpr const char* kPackageEntry = "שם לא בטוח בחבילת הלאנצ'ר: ";  // + the entry's name
inline constexpr const char* kPackageNoExe = "בחבילת הלאנצ'ר חסר הקובץ tavu-launcher.exe";
inline constexpr const char* kPackageNoDescription = "בחבילת הלאנצ'ר חסר תיאור החבילה launcher.json";
inline constexpr const char* kPackageDescription = "תיאור החבילה launcher.json לא תקין";
// Three parts, such as 1.2.3. This is stricter than kBadVersion, the rule for a game release,
// which lets v7 through.
inline constexpr const char* kPackageVersion = "גרסת הלאנצ'ר בתיאור החבילה צריכה להיות בצורה x.y.z";
inline constexpr const char* kPackageMissingFile = "בחבילת הלאנצ'ר חסר קובץ שהתיאור מציין: ";  // + path
inline constexpr const char* kPackageTooLarge = "קובץ גדול מדי בחבילת הלאנצ'ר: ";             // + path
// This and kPackageHash report a file that is in the package but differs from launcher.json;
// kPackageMissingFile reports one that is listed but absent.
inline constexpr const char* kPackageSize = "גודל הקובץ בחבילת הלאנצ'ר שונה מהתיאור: ";          // + path
inline constexpr const char* kPackageHash = "הגיבוב של הקובץ בחבילת הלאנצ'ר שונה מהתיאור: ";    // + path
inline constexpr const char* kPackageBroken = "קובץ פגום בחבילת הלאנצ'ר: ";                   // + path
inline constexpr const char* kNoInstaller = "עוד לא הועלה מתקין של הלאנצ'ר";
// operations_test.cpp expects this with status 507 when the disk refuses an upload, and compares
// with the constant, so a new wording needs no change there.
inline constexpr const char* kStoreFailed = "שמירת הקובץ נכשלה";
inline constexpr const char* kBadVersion =
    "גרסה לא תקינה ברשימת הקבצים: 1–128 תווים, רק אותיות באנגלית, ספרות ו־. _ + -";
inline constexpr const char* kReservedPath = "שם של קובץ של הלאנצ'ר ברשימת הקבצים: ";  // + path
inline constexpr const char* kNoGameExe = "בגרסה חסר הקובץ Game.exe";
inline constexpr const char* kBadSignature = "החתימה של הגרסה אינה תקינה";
// No signature at all, as against kBadSignature, where there is one but it does not hold.
inline constexpr const char* kNotSigned = "הגרסה לא חתומה";
// Seven days in all: on the 7th, the last day that can be set is the 13th.
inline constexpr const char* kBadShopDay = "אפשר לקבוע חנות להיום ולשישה הימים הבאים";
inline constexpr const char* kForgetCurrent = "אי אפשר לשכוח את הגרסה הנוכחית";
inline constexpr const char* kNoSuchRelease = "הגרסה לא נמצאה";
// An equal time is refused by this wording too, since it is not later.
inline constexpr const char* kNotLater = "זמן הפרסום של הגרסה אינו מאוחר מזה של הגרסה הנוכחית";

inline constexpr const char* kNoPlayer = "לא נמצא שחקן";
inline constexpr const char* kNeedPlayer = "בחר שחקן לפי שם או מזהה דיסקורד";
// Looking a player up takes a name or Discord id (kNeedPlayer), but an action takes the account
// number. The audit test does both: it finds target_one by name, then sends the id it got.
inline constexpr const char* kPlayerById = "פעולה על שחקן צריכה את מזהה החשבון שלו (מספר)";
inline constexpr const char* kPlayerHasItem = "לשחקן כבר יש את הפריט הזה";
inline constexpr const char* kBadCoins = "מספר מטבעות לא תקין";
// "Up to 12" sets no lower limit for the daily items, so a shop holds from 2 to 14 items. The
// numbers must follow the check.
inline constexpr const char* kBadShop =
    "בחנות צריכים להיות 2 פריטים מוצגים ועד 12 פריטים יומיים, כולם פריטים בתשלום ובלי כפילויות";
inline constexpr const char* kNewsTitle = "חסרה כותרת";
inline constexpr const char* kNewsTooLong = "הכותרת או התוכן ארוכים מדי";
inline constexpr const char* kNewsMissing = "החדשה לא נמצאה";
inline constexpr const char* kMaintMsgTooLong = "הודעת התחזוקה ארוכה מדי";

inline constexpr const char* kServerApiClosed = "הגישה לשרתי משחק סגורה";
// Access is open here but the key given is wrong; kServerApiClosed says that there is no access at
// all.
inline constexpr const char* kBadServerKey = "מפתח שרת שגוי";
// Needs the reference after it, while kNoPlayer is complete as it stands.
inline constexpr const char* kUnknownPlayer = "שחקן לא ידוע: ";  // + the reference given

}  // namespace tavu::svc::msg

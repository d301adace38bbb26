// Every text of the launcher that the player or the owner reads, in one place. Failures reach the
// handlers as values (error.h); the handler composes the text from here, once.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace tavu::texts {

// Start-up.
inline constexpr std::string_view kNoPort = "לא הצלחתי לפתוח פורט מקומי ללאנצ'ר";
inline constexpr std::string_view kNoBrowser = "לא נמצא דפדפן. פתח ידנית: ";  // followed by the address
// Another launcher holds the data folder but has not said where it listens.
inline constexpr std::string_view kAlreadyRunning = "הלאנצ'ר כבר פועל";

// Settings.
inline constexpr std::string_view kLimitNotSaved = "לא הצלחתי לשמור את מגבלת המהירות";
// The install folder: the folder dialog's description, a choice refused, a move that failed.
inline constexpr std::string_view kPickInstallFolderTitle = "בחר תיקייה להתקנת המשחק (תיווצר בה תיקייה בשם TAVU Game)";
inline constexpr std::string_view kFolderNotFound = "התיקייה שנבחרה לא נמצאה";
inline constexpr std::string_view kFolderReserved = "אי אפשר להתקין את המשחק בתוך תיקיית הנתונים של הלאנצ'ר";
inline constexpr std::string_view kFolderSame = "המשחק כבר נמצא בתיקייה הזו";
inline constexpr std::string_view kFolderNested = "אי אפשר להעביר את המשחק לתוך התיקייה שבה הוא נמצא עכשיו";
inline constexpr std::string_view kFolderNotEmpty =
    "בתיקייה שנבחרה כבר יש תיקייה בשם TAVU Game עם קבצים אחרים. בחר תיקייה אחרת";
inline constexpr std::string_view kFolderInstalled = "בתיקייה שנבחרה כבר מותקן המשחק. הסר אחת מההתקנות ונסה שוב";
inline constexpr std::string_view kFolderLocked = "תיקיית ההתקנה הזו בשימוש של לאנצ'ר אחר";
inline constexpr std::string_view kFolderNotSaved = "לא הצלחתי לשמור את מיקום ההתקנה";
inline constexpr std::string_view kMoveWhileRunning = "סגור את המשחק לפני העברת ההתקנה";
inline constexpr std::string_view kMoveNoSpace = "אין מספיק מקום פנוי בתיקייה שנבחרה";
inline constexpr std::string_view kMoveCheckFailed = "העותק בתיקייה החדשה לא עבר את בדיקת השלמות. המשחק נשאר במקומו";
inline constexpr std::string_view kMoveFailed = "העברת ההתקנה נכשלה. המשחק נשאר במקומו";

// Installing and playing.
inline constexpr std::string_view kNotPublished = "עוד לא פורסמה גרסה של המשחק";
inline constexpr std::string_view kNoUpdateServer = "אין חיבור לשרת העדכונים: ";  // followed by the reason
inline constexpr std::string_view kWrongSize = "גודל קובץ שגוי";
inline constexpr std::string_view kIntegrity = "בדיקת שלמות נכשלה";
inline constexpr std::string_view kUnsafePath = "קובץ לא חוקי ברשימת הקבצים";
inline constexpr std::string_view kBadRelease = "רשימת הקבצים בשרת אינה תקינה";  // ": <path>" when one is named
inline constexpr std::string_view kNotInstalled = "המשחק לא מותקן";
inline constexpr std::string_view kDiskFull = "אין מספיק מקום פנוי בדיסק";
inline constexpr std::string_view kFileInUse = "הקובץ בשימוש — סגור את המשחק ונסה שוב";
inline constexpr std::string_view kNoPermission = "אין הרשאה לכתוב בתיקייה";
inline constexpr std::string_view kGameRunning = "המשחק פועל";
inline constexpr std::string_view kUpdateWhileRunning = "אי אפשר לעדכן בזמן שהמשחק פועל — סגור את המשחק ונסה שוב";
inline constexpr std::string_view kUninstallWhileRunning = "אי אפשר להסיר בזמן שהמשחק פועל — סגור את המשחק ונסה שוב";
inline constexpr std::string_view kCannotStartGame = "לא הצלחתי להפעיל את המשחק: ";  // followed by the reason

// Signed releases.
inline constexpr std::string_view kBadSignature = "החתימה של הגרסה אינה תקינה";
inline constexpr std::string_view kRollback = "הגרסה בשרת ישנה מהגרסה המותקנת";
inline constexpr std::string_view kSigningKey = "מפתח החתימה חסר או אינו תואם";
inline constexpr std::string_view kKeyExists = "כבר יש מפתח חתימה";

// Reaching the service, by kind of failure.
inline constexpr std::string_view kServiceDown = "השרת לא זמין";
inline constexpr std::string_view kTimedOut = "תם הזמן לחיבור";
inline constexpr std::string_view kTlsFailed = "שגיאת אבטחה בחיבור לשרת";
inline constexpr std::string_view kHostNotFound = "כתובת השרת לא נמצאה";

// Publishing.
inline constexpr std::string_view kPickFolderTitle = "בחר את תיקיית release (Game.exe + web)";
inline constexpr std::string_view kNotReleaseFolder = "בתיקייה צריכים להיות Game.exe ותיקיית web";
inline constexpr std::string_view kPublished = "הגרסה פורסמה";
// A publish whose folder holds exactly the current release's files: nothing was posted.
inline constexpr std::string_view kNoChanges = "אין שינויים מהגרסה הנוכחית";
inline constexpr std::string_view kNeedZip = "צריך לבחור קובץ zip";
// A launcher package holds its description, launcher.json, stored uncompressed (the build makes it so).
inline constexpr std::string_view kNoPackageDescription = "בחבילת הלאנצ'ר חסר תיאור החבילה launcher.json";
inline constexpr std::string_view kPackageDescriptionCompressed = "תיאור החבילה launcher.json צריך להישמר בלי דחיסה";
inline constexpr std::string_view kPackageDescriptionTooLarge = "תיאור החבילה launcher.json גדול מדי";

// The reason part of a failure: the catalogue's text for the kinds that have one, else the detail.
std::string reason(const Error& e);

// The page's name for a failure to reach the service: "unreachable", "timeout", "tls", "dns"; "" for
// every other failure. The page words these in Hebrew by kind.
std::string reachKind(const Error& e);

// reachKind, and the install folder's own failures: "diskFull", "inUse", "permission".
std::string errorKind(const Error& e);

// "אין חיבור לשרת העדכונים: <reason>" when the manifest could not be had; the catalogue's own text for a
// manifest that was had and refused.
std::string checkFailed(const Error& e);

// A download's failure: the check's text while the manifest was fetched, the unsafe-path text, or
// "ההורדה של <path> נכשלה: <reason>" for one file.
std::string downloadFailed(const Error& e);

// "לא הצלחתי להפעיל את המשחק: <the system's reason>".
std::string cannotStartGame(const Error& e);

// "העלאת <path> נכשלה: <reply text>" for a blob the service refused; "פרסום נכשל: <reply text>" for the
// release; "הפרסום נכשל: <path> הוא קישור" for a link in the release folder; the transfer's own text when
// the service was not reached.
std::string publishFailed(const Error& e);

}  // namespace tavu::texts

; TAVU's Windows installer: per user, without administrator rights, into
; %LOCALAPPDATA%\Programs\TAVU, with a Start-menu shortcut, an optional desktop shortcut (off in
; silent mode), an uninstall entry under HKCU, and "start TAVU now" at the end. Hebrew, right to
; left. Silent with /S.
;
; Built by the build (makensis on Linux):
;   makensis -DLAUNCHER_EXE=<path of tavu-launcher.exe> -DVERSION=<x.y.z> -DOUTFILE=<TAVU-Setup.exe> \
;            [-DSIGN_SCRIPT=installer/sign.sh -DSIGN_P12=<PKCS#12 file> -DSIGN_TS=<timestamp address>] \
;            tavu-setup.nsi
; The game and the data folder (%LOCALAPPDATA%\TAVU: the installed game, the settings, the owner's
; release signing key) are the launcher's: the uninstaller removes them only when the player says so,
; and warns on its own before it removes a signing key.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!ifndef LAUNCHER_EXE
  !error "LAUNCHER_EXE is not set"
!endif
!ifndef VERSION
  !error "VERSION is not set"
!endif
!ifndef OUTFILE
  !define OUTFILE "TAVU-Setup.exe"
!endif

; Signing (the build passes these when a code-signing certificate is set): the installer and the
; uninstaller written into it are signed as makensis writes them.
!ifdef SIGN_SCRIPT
  !finalize '"${SIGN_SCRIPT}" "${SIGN_P12}" "${SIGN_TS}" "%1"' = 0
  !uninstfinalize '"${SIGN_SCRIPT}" "${SIGN_P12}" "${SIGN_TS}" "%1"' = 0
!endif

!define APP "TAVU"
!define EXE "tavu-launcher.exe"
!define PUBLISHER "TAVU"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TAVU"

Name "${APP}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\TAVU"
BrandingText "${APP} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1037 "ProductName" "${APP}"
VIAddVersionKey /LANG=1037 "FileDescription" "התקנת ${APP}"
VIAddVersionKey /LANG=1037 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1037 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1037 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1037 "LegalCopyright" "${PUBLISHER}"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"

!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "הפעל את TAVU עכשיו"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Hebrew"

; A launcher that runs from the install folder is asked to end (it holds its executable open); one
; that does not end within a few seconds is ended. The game's download continues from its part
; files at the next start, so nothing is lost.
!macro EndRunningLauncher
  nsExec::ExecToLog '"$SYSDIR\taskkill.exe" /IM ${EXE}'
  Pop $0
  Sleep 2000
  nsExec::ExecToLog '"$SYSDIR\taskkill.exe" /F /IM ${EXE}'
  Pop $0
  Sleep 500
!macroend

Section "TAVU" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  ; A running launcher's executable is renamed aside first (Windows allows renaming a running
  ; executable), so the new one can be placed even if it has not ended yet.
  ${If} ${FileExists} "$INSTDIR\${EXE}"
    !insertmacro EndRunningLauncher
    Delete "$INSTDIR\${EXE}.old"
    Rename "$INSTDIR\${EXE}" "$INSTDIR\${EXE}.old"
    Delete /REBOOTOK "$INSTDIR\${EXE}.old"
  ${EndIf}
  File "/oname=${EXE}" "${LAUNCHER_EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "$SMPROGRAMS"
  CreateShortcut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${EXE}",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section /o "קיצור דרך בשולחן העבודה" SecDesktop
  CreateShortcut "$DESKTOP\${APP}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
SectionEnd

Function .onInit
  ; Per-user: never the machine-wide folders, whatever the account may do.
  SetShellVarContext current
  ${If} ${Silent}
    !insertmacro UnselectSection ${SecDesktop}
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Uninstall"
  !insertmacro EndRunningLauncher
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\${EXE}.old"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${APP}.lnk"
  Delete "$DESKTOP\${APP}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ; The game and the data folder: only when the player says so (silent: kept).
  ${If} ${FileExists} "$LOCALAPPDATA\TAVU\*.*"
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
      "להסיר גם את המשחק המותקן ואת תיקיית הנתונים ($LOCALAPPDATA\TAVU)?" /SD IDNO IDYES removeData
    Goto done
    removeData:
    ; A game the player moved elsewhere lives in a folder of its own, "<chosen>\TAVU Game", which the launcher
    ; names under its own key. Only that folder goes, never the folder the player chose around it.
    ReadRegStr $0 HKCU "Software\TAVU" "InstallDir"
    StrCpy $1 $0 "" -10
    ${If} $1 == "\TAVU Game"
    ${AndIf} ${FileExists} "$0\*.*"
      RMDir /r "$0"
    ${EndIf}
    DeleteRegKey HKCU "Software\TAVU"
    ${If} ${FileExists} "$LOCALAPPDATA\TAVU\release-key.pem"
      MessageBox MB_YESNO|MB_ICONEXCLAMATION|MB_DEFBUTTON2 \
        "בתיקיית הנתונים יש מפתח חתימה של גרסאות. בלעדיו לא תוכל לחתום על גרסאות חדשות שהלאנצ'רים יקבלו. להסיר גם אותו?" \
        /SD IDNO IDYES removeAll
      ; The key stays; everything else goes. It is moved aside on the same volume, never copied.
      Delete "$LOCALAPPDATA\TAVU-release-key.pem"
      Rename "$LOCALAPPDATA\TAVU\release-key.pem" "$LOCALAPPDATA\TAVU-release-key.pem"
      RMDir /r "$LOCALAPPDATA\TAVU"
      CreateDirectory "$LOCALAPPDATA\TAVU"
      Rename "$LOCALAPPDATA\TAVU-release-key.pem" "$LOCALAPPDATA\TAVU\release-key.pem"
      Goto done
    ${EndIf}
    removeAll:
    RMDir /r "$LOCALAPPDATA\TAVU"
  ${EndIf}
  done:
SectionEnd

; The Windows installer of Kelvane, built on Linux with makensis (make windows-installer):
;   makensis -DVERSION=<the project's version> -DSTAGE=<folder with kelvane.exe and help.rtf> -DOUTFILE=<setup.exe>
; It installs the program and its help under Program Files, a Start-menu entry and, when
; chosen (the page of components, or /LOGIN in a silent install: setup.exe /S /LOGIN; a
; reinstall keeps it as it is, /NOLOGIN turns it off), a start at every user's login; the uninstaller removes all of it and the log, and leaves the users'
; settings (HKCU\Software\Morwen\Kelvane) and their workouts alone.
!ifndef VERSION | STAGE | OUTFILE
  !error "makensis needs -DVERSION, -DSTAGE and -DOUTFILE"
!endif

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WinMessages.nsh"

!define PRODUCT "Kelvane"
!define PUBLISHER "Morwen"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kelvane"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The tray program's hidden window (class and title) and its menu command Exit.
!define TRAY_WINDOW "Kelvane"
!define TRAY_EXIT_COMMAND 1002

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "Copyright (c) the Kelvane authors, MIT License"

!define MUI_ICON "${STAGE}/kelvane.ico"
!define MUI_UNICON "${STAGE}/kelvane.ico"
!define MUI_ABORTWARNING
; The installer runs elevated: the program is started through the shell, as the user who is
; logged in, with that user's settings and log (not the administrator's).
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start Kelvane now"
!define MUI_FINISHPAGE_RUN_FUNCTION StartKelvaneAsTheUser
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${STAGE}/LICENSE.txt"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Ends every running Kelvane through its menu's Exit, so that its files can be replaced or
; removed; waits up to ten seconds for each.
!macro CLOSE_RUNNING_KELVANE un
Function ${un}CloseRunningKelvane
  StrCpy $1 0
  ${Do}
    FindWindow $0 "${TRAY_WINDOW}" "${TRAY_WINDOW}"
    ${If} $0 = 0
      ${Break}
    ${EndIf}
    ${If} $1 = 0
      DetailPrint "Ending the running Kelvane"
    ${EndIf}
    SendMessage $0 ${WM_COMMAND} ${TRAY_EXIT_COMMAND} 0 /TIMEOUT=2000
    Sleep 200
    IntOp $1 $1 + 1
  ${LoopUntil} $1 >= 50
  ; The window goes before the process has let go of its program file.
  Sleep 500
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING_KELVANE ""
!insertmacro CLOSE_RUNNING_KELVANE "un."

; A Kelvane of another user (another session, which FindWindow cannot reach) still holds its
; program file: the install stops with a message rather than leave a half-replaced program.
!macro REFUSE_IF_STILL_RUNNING un
Function ${un}RefuseIfStillRunning
  ${IfNot} ${FileExists} "$INSTDIR\kelvane.exe"
    Return
  ${EndIf}
  ClearErrors
  FileOpen $0 "$INSTDIR\kelvane.exe" a
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONSTOP "Kelvane is still running for another user of this PC. Ask them to choose Exit in its menu (or sign them out), then run this again." /SD IDOK
    Abort
  ${EndIf}
  FileClose $0
FunctionEnd
!macroend
!insertmacro REFUSE_IF_STILL_RUNNING ""
!insertmacro REFUSE_IF_STILL_RUNNING "un."

Function StartKelvaneAsTheUser
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\kelvane.exe"'
FunctionEnd

Section "Kelvane (required)" SecProgram
  SectionIn RO
  SetRegView 64
  SetShellVarContext all
  Call CloseRunningKelvane
  Call RefuseIfStillRunning
  SetOutPath "$INSTDIR"
  File "${STAGE}/kelvane.exe"
  File "${STAGE}/help.rtf"
  File "${STAGE}/LICENSE.txt"
  ; The start at login is written again below only when its section is chosen, so that a
  ; reinstall can turn it off.
  DeleteRegValue HKLM "${RUN_KEY}" "${PRODUCT}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\kelvane.exe" "" "$INSTDIR\kelvane.exe" 0 \
    SW_SHOWNORMAL "" "Serve the rowing monitors to web pages"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kelvane.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section /o "Start at login" SecLogin
  SetRegView 64
  WriteRegStr HKLM "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\kelvane.exe"'
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "The tray program and its help, and a Start-menu entry."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecLogin} "Kelvane starts in the notification area whenever a user of this PC logs in."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function .onInit
  SetRegView 64
  ; /LOGIN chooses the start at login, for a silent install.
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/LOGIN" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecLogin} ${SF_SELECTED}
  ${EndIf}
  ; A reinstall offers the start at login as it is now (a silent one keeps it unless /NOLOGIN).
  ClearErrors
  ReadRegStr $R2 HKLM "${RUN_KEY}" "${PRODUCT}"
  ${IfNot} ${Errors}
    SectionSetFlags ${SecLogin} ${SF_SELECTED}
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/NOLOGIN" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecLogin} 0
  ${EndIf}
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Uninstall"
  SetRegView 64
  SetShellVarContext all
  Call un.CloseRunningKelvane
  Call un.RefuseIfStillRunning
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegValue HKLM "${RUN_KEY}" "${PRODUCT}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "$INSTDIR\kelvane.exe"
  Delete "$INSTDIR\help.rtf"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  ; The program's log in the temporary folder of the user who removes it; the settings and the
  ; workouts are the users' and stay.
  SetShellVarContext current
  Delete "$TEMP\Kelvane.Log"
  Delete "$TEMP\Kelvane.Log.1"
  ; The folder goes last: once it is gone, the uninstaller's work is done.
  RMDir "$INSTDIR"
SectionEnd

; The Windows installer of Kelvane, built on Linux with makensis (make windows-installer):
;   makensis -DVERSION=0.5 -DSTAGE=<folder with kelvane.exe and help.rtf> -DOUTFILE=<setup.exe>
; It installs the program and its help under Program Files, a Start-menu entry and, when
; chosen (the page of components, or /LOGIN in a silent install: setup.exe /S /LOGIN), a start
; at every user's login; the uninstaller removes all of it and the log, and leaves the users'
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
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${STAGE}/kelvane.ico"
!define MUI_UNICON "${STAGE}/kelvane.ico"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\kelvane.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start Kelvane now"
!insertmacro MUI_PAGE_WELCOME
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

Section "Kelvane (required)" SecProgram
  SectionIn RO
  SetRegView 64
  SetShellVarContext all
  Call CloseRunningKelvane
  SetOutPath "$INSTDIR"
  File "${STAGE}/kelvane.exe"
  File "${STAGE}/help.rtf"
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

Section /o "Start Kelvane when a user logs in" SecLogin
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
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Uninstall"
  SetRegView 64
  SetShellVarContext all
  Call un.CloseRunningKelvane
  Delete "$INSTDIR\kelvane.exe"
  Delete "$INSTDIR\help.rtf"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegValue HKLM "${RUN_KEY}" "${PRODUCT}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; The program's log in the temporary folder of the user who removes it; the settings and the
  ; workouts are the users' and stay.
  SetShellVarContext current
  Delete "$TEMP\Kelvane.Log"
  Delete "$TEMP\Kelvane.Log.1"
SectionEnd

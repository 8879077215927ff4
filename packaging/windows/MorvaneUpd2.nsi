; The Windows setup of MorvaneUpd2: the window and the terminal tool in
; "Program Files\Morvane\MorvaneUpd2", a Start-menu entry for all users and an
; uninstaller in the system's list of programs.
;
; makensis -DVERSION=x.y.z -DVERSION4=x.y.z.w -DAPP_EXE=... -DTOOL_EXE=...
;          -DAPP_ICON=... -DOUTFILE=... MorvaneUpd2.nsi

Unicode true
Target amd64-unicode
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ManifestDPIAware true

!ifndef VERSION | VERSION4 | APP_EXE | TOOL_EXE | APP_ICON | OUTFILE
  !error "VERSION, VERSION4, APP_EXE, TOOL_EXE, APP_ICON and OUTFILE are given with /D"
!endif

!define PRODUCT "Morvane Updater-2"
!define PUBLISHER "Morvane"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\MorvaneUpd2"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Morvane\MorvaneUpd2"
; A reinstallation goes where the last one went.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

!define MUI_ICON "${APP_ICON}"
!define MUI_ABORTWARNING
!define MUI_UNABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\MorvaneUpd2.exe"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Polish"

LangString NeedsAdmin ${LANG_POLISH} "Instalacja programu ${PRODUCT} wymaga uprawnień administratora. Uruchom instalator jako administrator."
LangString ShortcutComment ${LANG_POLISH} "Aktualizacja programu TaRoN"

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=${LANG_POLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_POLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_POLISH} "FileDescription" "Instalator programu ${PRODUCT}"
VIAddVersionKey /LANG=${LANG_POLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_POLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_POLISH} "LegalCopyright" "${PUBLISHER}"

!macro RequireAdmin
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "admin"
    MessageBox MB_OK|MB_ICONSTOP "$(NeedsAdmin)" /SD IDOK
    SetErrorLevel 5
    Quit
  ${EndIf}
!macroend

Function .onInit
  SetRegView 64
  SetShellVarContext all
  !insertmacro RequireAdmin
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  File "/oname=MorvaneUpd2.exe" "${APP_EXE}"
  File "/oname=morvane-update.exe" "${TOOL_EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "${SHORTCUT}" "$INSTDIR\MorvaneUpd2.exe" "" "$INSTDIR\MorvaneUpd2.exe" 0 \
    SW_SHOWNORMAL "" "$(ShortcutComment)"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\MorvaneUpd2.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
  !insertmacro RequireAdmin
FunctionEnd

; Only what the setup put there: the TaRoN folder setting under
; Software\Morvane\MorvaneUpd and the users' own files stay.
Section "Uninstall"
  Delete "${SHORTCUT}"
  Delete "$INSTDIR\MorvaneUpd2.exe"
  Delete "$INSTDIR\morvane-update.exe"
  Delete "$INSTDIR\uninstall.exe"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; Each folder goes only when empty: TaRoN may live beside us in Morvane.
  ; A parent chosen on the folder page is the user's.
  RMDir "$INSTDIR"
  ${GetParent} "$INSTDIR" $0
  ${If} "$0" == "$PROGRAMFILES64\Morvane"
    RMDir "$0"
  ${EndIf}
SectionEnd

; boardwatch's installer: per user, no administrator needed. It puts the
; programs and texts into %LOCALAPPDATA%\Programs\boardwatch, adds the
; Start-menu entries and the uninstall entry under HKCU, and can add a first
; board (a page, or /BOARD= /ADDRESS= /PORT= with /S). Each board's answers,
; log and history live in %LOCALAPPDATA%\boardwatch; the uninstaller ends and
; deletes the boards' tasks and leaves their answers, logs and histories.
;
; Built by cmake/BuildInstaller.cmake, which defines:
;   VERSION   the project's version, MAJOR.MINOR.PATCH
;   STAGE     the folder `cmake --install --strip` filled (the zip's files)
;   CONTRIB   contrib/windows, for the Start-menu scripts
;   OUTFILE   the installer to write
; Two builds of one commit are byte-identical: no file time is stored
; (SetDateSave off) and nothing else here carries a time.

Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
SetDateSave off
ManifestDPIAware true

!include LogicLib.nsh
!include FileFunc.nsh
!include nsDialogs.nsh

!define PRODUCT boardwatch
!define PUBLISHER "The boardwatch authors"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define MENU "$SMPROGRAMS\${PRODUCT}"
!define DATA "$LOCALAPPDATA\${PRODUCT}"
!define BOARDS '"$INSTDIR\boardwatch-boards.exe"'

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey ProductName "${PRODUCT}"
VIAddVersionKey ProductVersion "${VERSION}"
VIAddVersionKey FileVersion "${VERSION}"
VIAddVersionKey FileDescription "${PRODUCT} ${VERSION} installer"
VIAddVersionKey CompanyName "${PUBLISHER}"
VIAddVersionKey LegalCopyright "Copyright (c) 2026 ${PUBLISHER}, MIT License"

; The first board, from the page or the command line; empty: none.
Var BoardName
Var BoardAddress
Var BoardPort
Var NameField
Var AddressField
Var PortField

Page license
Page custom BoardPage BoardPageLeave
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

LicenseData "${STAGE}\LICENSE.txt"

Function .onInit
  ${GetParameters} $0
  ${GetOptions} $0 "/BOARD=" $BoardName
  ${GetOptions} $0 "/ADDRESS=" $BoardAddress
  ${GetOptions} $0 "/PORT=" $BoardPort
FunctionEnd

Function BoardPage
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 36u "boardwatch can supervise a board from now on, started at each logon. \
Give it a name (letters, digits, - and _), the board's IPv4 address and its UDP port, \
or leave the name empty to add boards later (Start menu, boardwatch, Add a board)."
  Pop $0
  ${NSD_CreateLabel} 0 44u 25% 12u "Name:"
  Pop $0
  ${NSD_CreateText} 25% 42u 75% 12u "$BoardName"
  Pop $NameField
  ${NSD_CreateLabel} 0 62u 25% 12u "Address:"
  Pop $0
  ${NSD_CreateText} 25% 60u 75% 12u "$BoardAddress"
  Pop $AddressField
  ${NSD_CreateLabel} 0 80u 25% 12u "UDP port:"
  Pop $0
  ${If} $BoardPort == ""
    StrCpy $BoardPort 8888
  ${EndIf}
  ${NSD_CreateNumber} 25% 78u 75% 12u "$BoardPort"
  Pop $PortField
  nsDialogs::Show
FunctionEnd

; The values are checked by boardwatch-boards itself when the section adds
; the board, so that one rule decides; here only an address is required.
Function BoardPageLeave
  ${NSD_GetText} $NameField $BoardName
  ${NSD_GetText} $AddressField $BoardAddress
  ${NSD_GetText} $PortField $BoardPort
  ${If} $BoardName != ""
  ${AndIf} $BoardAddress == ""
    MessageBox MB_ICONEXCLAMATION|MB_OK "Please give the board's address, or leave the name empty."
    Abort
  ${EndIf}
FunctionEnd

Section
  SetOutPath "$INSTDIR"
  File "${STAGE}\boardwatch.exe"
  File "${STAGE}\boardsim.exe"
  File "${STAGE}\boardwatch-history.exe"
  File "${STAGE}\boardwatch-boards.exe"
  File "${STAGE}\boardwatch-report.exe"
  File "${STAGE}\klaxon-short.wav"
  File "${STAGE}\LICENSE.txt"
  File "${STAGE}\NOTICES.txt"
  File "${STAGE}\README.txt"
  File "${CONTRIB}\try-boardwatch.cmd"
  File "${CONTRIB}\add-board.cmd"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "${DATA}\logs"
  CreateDirectory "${MENU}"
  CreateShortCut "${MENU}\Try boardwatch with the simulated board.lnk" "$INSTDIR\try-boardwatch.cmd"
  CreateShortCut "${MENU}\Add a board.lnk" "$INSTDIR\add-board.cmd"
  CreateShortCut "${MENU}\Logs.lnk" "${DATA}\logs"
  CreateShortCut "${MENU}\README.lnk" "$INSTDIR\README.txt"

  WriteRegStr HKCU "${UNINSTALL_KEY}" DisplayName "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" DisplayVersion "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" Publisher "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" InstallLocation "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" DisplayIcon "$INSTDIR\boardwatch.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" UninstallString '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" QuietUninstallString '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" NoModify 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" NoRepair 1

  Call AddFirstBoard
SectionEnd

; Adds the first board, if one was named. A board the helper refuses leaves
; the installation in place: the helper's reason is shown (a message box, or
; the details and exit status 2 of a silent install).
Function AddFirstBoard
  ${If} $BoardName == ""
    Return
  ${EndIf}
  DetailPrint "Adding the board $BoardName ($BoardAddress, port $BoardPort)"
  nsExec::ExecToStack '${BOARDS} add "$BoardName" "$BoardAddress" "$BoardPort"'
  Pop $0
  Pop $1
  DetailPrint "$1"
  ${If} $0 != 0
    DetailPrint "The board $BoardName was not added (status $0)."
    IfSilent +2
    MessageBox MB_ICONEXCLAMATION|MB_OK "The board $BoardName was not added:$\r$\n$\r$\n$1$\r$\nAdd it later with Start menu, boardwatch, Add a board."
    SetErrorLevel 2
  ${EndIf}
FunctionEnd

Section Uninstall
  ; Every board's task ends and goes; answers, logs and histories stay.
  nsExec::ExecToLog '${BOARDS} remove --all'
  Pop $0
  ${If} $0 != 0
    DetailPrint "boardwatch-boards remove --all ended with status $0."
  ${EndIf}

  Delete "$INSTDIR\boardwatch.exe"
  Delete "$INSTDIR\boardsim.exe"
  Delete "$INSTDIR\boardwatch-history.exe"
  Delete "$INSTDIR\boardwatch-boards.exe"
  Delete "$INSTDIR\boardwatch-report.exe"
  Delete "$INSTDIR\klaxon-short.wav"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\NOTICES.txt"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\try-boardwatch.cmd"
  Delete "$INSTDIR\add-board.cmd"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  Delete "${MENU}\Try boardwatch with the simulated board.lnk"
  Delete "${MENU}\Add a board.lnk"
  Delete "${MENU}\Logs.lnk"
  Delete "${MENU}\README.lnk"
  RMDir "${MENU}"

  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  DetailPrint "The boards' answers, logs and histories stay in ${DATA}."
  IfSilent +2
  MessageBox MB_ICONINFORMATION|MB_OK "boardwatch is removed. The boards' answers, logs and histories stay in ${DATA}; delete that folder if you no longer need them."
SectionEnd

; The QDX5120 installer for Windows: the card library, the simulated cards,
; the tool, the example and (when the build has it) the test program under
; Program Files; the header and the import library for developers; a demo
; INI of simulated cards and the docs; the station's folder
; %ProgramData%\QDX5120, where the Users group may write the test logs, the
; records and the test program's settings; an uninstaller that removes the
; programs and keeps that folder.  /S installs silently, /D= names another
; installation folder.
;
; Made by installer/CMakeLists.txt:
;   makensis -NOCD -DVERSION=1.0.0 -DBITS=win32|win64 -DOUTFILE=... -DSTAGE=...
;            -DSOURCE=... -DINSTALLER=... -DIMPLIB=... -DDEMO_INI=... -DDOCS=...
;            [-DWITH_VC=1] qdx5120.nsi

Unicode true
!if "${BITS}" == "win64"
  Target amd64-unicode
  !define PROGRAMS_FOLDER "$PROGRAMFILES64"
  !define ARCH_TEXT "64-bit"
!else
  Target x86-unicode
  !define PROGRAMS_FOLDER "$PROGRAMFILES"
  !define ARCH_TEXT "32-bit"
!endif

!include LogicLib.nsh
!include FileFunc.nsh
!include "${DOCS}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QDX5120"
; The station's folder, as the programs find it (station/folder.h): in the
; machine's common data folder, for every user.
!define STATION_FOLDER "$APPDATA\QDX5120" ; all users (SetShellVarContext all)

Name "QDX5120 ${VERSION} (${ARCH_TEXT})"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
InstallDir "${PROGRAMS_FOLDER}\QDX5120"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "QDX5120"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "QDX5120 ${VERSION} setup (${ARCH_TEXT})"
VIAddVersionKey "LegalCopyright" ""

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

!macro REQUIRE_ADMIN
  SetShellVarContext all
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "admin"
    MessageBox MB_ICONSTOP "QDX5120 is installed for every user of this computer: run the setup as an administrator." /SD IDOK
    SetErrorLevel 740 ; ERROR_ELEVATION_REQUIRED
    Quit
  ${EndIf}
!macroend

Function .onInit
  !insertmacro REQUIRE_ADMIN
FunctionEnd

Function un.onInit
  !insertmacro REQUIRE_ADMIN
FunctionEnd

Section "QDX5120"
  SetOutPath "$INSTDIR\bin"
  File "${STAGE}/bin/qdx5120.dll"
  File "${STAGE}/bin/CH365DLL.dll"
  File "${STAGE}/bin/qdx5120.exe"
  File "${STAGE}/bin/list_cards.exe"
!ifdef WITH_VC
  File "${STAGE}/bin/QDX5120_VC.exe"
!endif
  ; Tells the programs beside it that they are installed: their data is
  ; the station's, in STATION_FOLDER.
  File "${INSTALLER}/installed.txt"

  SetOutPath "$INSTDIR\include"
  File "${SOURCE}/library/include/qdx5120.h"
  SetOutPath "$INSTDIR\lib"
  File "${IMPLIB}"
  SetOutPath "$INSTDIR\share"
  File "/oname=demo.ini" "${DEMO_INI}"
  File "${SOURCE}/README.md"
  SetOutPath "$INSTDIR\share\docs"
  !insertmacro QDX_DOCS_FILES

  ; The station's folder: the Users group (S-1-5-32-545, whatever the
  ; system's language calls it) may make, change and remove files in it,
  ; inherited by what is made there; the programs' folder stays the
  ; administrators'.
  CreateDirectory "${STATION_FOLDER}\data"
  nsExec::ExecToLog '"$SYSDIR\icacls.exe" "${STATION_FOLDER}" /grant *S-1-5-32-545:(OI)(CI)M'
  Pop $0
  ${If} $0 != 0
    DetailPrint "icacls: $0"
    MessageBox MB_ICONEXCLAMATION "The station's folder ${STATION_FOLDER} could not be made writable for the Users group (icacls: $0): operators who are not administrators cannot write their test logs and records there. Give the Users group the right to modify it." /SD IDOK
    SetErrorLevel 2
  ${EndIf}

!ifdef WITH_VC
  SetOutPath "$INSTDIR\bin"
  CreateShortcut "$SMPROGRAMS\QDX5120_VC.lnk" "$INSTDIR\bin\QDX5120_VC.exe"
!endif

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "QDX5120 ${VERSION} (${ARCH_TEXT})"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
!ifdef WITH_VC
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\bin\QDX5120_VC.exe"
!endif
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Removes what the setup installed, file by file, and the folders it made
; when they are empty then; the station's folder and each user's demo
; cards stay.
Section "Uninstall"
  Delete "$INSTDIR\bin\qdx5120.dll"
  Delete "$INSTDIR\bin\CH365DLL.dll"
  Delete "$INSTDIR\bin\qdx5120.exe"
  Delete "$INSTDIR\bin\list_cards.exe"
  Delete "$INSTDIR\bin\QDX5120_VC.exe"
  Delete "$INSTDIR\bin\installed.txt"
  RMDir "$INSTDIR\bin"
  Delete "$INSTDIR\include\qdx5120.h"
  RMDir "$INSTDIR\include"
  Delete "$INSTDIR\lib\libqdx5120.dll.a"
  RMDir "$INSTDIR\lib"
  !insertmacro QDX_DOCS_DELETE
  RMDir "$INSTDIR\share\docs"
  Delete "$INSTDIR\share\demo.ini"
  Delete "$INSTDIR\share\README.md"
  RMDir "$INSTDIR\share"
  Delete "$SMPROGRAMS\QDX5120_VC.lnk"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd

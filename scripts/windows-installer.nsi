; The per-user installer of Velkaro, made by build-windows.sh with makensis:
;   makensis -DVERSION=0.1 -DVI_VERSION=0.1.0.0 -DDIST=<the zip's folder> -DICON=<velkaro.ico>
;            -DUNINSTALL_LIST=<Delete/RMDir lines of every file of DIST>
;            -DOUTFILE=<setup.exe> windows-installer.nsi
; No administrator rights: the program goes to %LOCALAPPDATA%\Programs\Velkaro,
; its shortcut to the user's Start menu, its entry to "Apps & features" of
; the user. /S installs or uninstalls silently; the uninstaller's /ALL also
; removes the settings and run records, which it otherwise leaves.

; 64-bit, as the program is (and wine without its 32-bit part runs it).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velkaro"
; What the program itself keeps: QSettings' key, and its data folder
; (AppLocalDataLocation), which holds the run records in logs\ and the
; locks of the clip folders being merged in locks\.
!define SETTINGS_KEY "Software\Velkaro"
!define DATA_DIR "$LOCALAPPDATA\Velkaro\Velkaro"
; The shortcut starts the program here, a folder the user can write:
; list.txt and its lock are written in the working directory, and every
; window started from the Start menu shares them.
!define WORK_DIR "${DATA_DIR}"

Name "Velkaro"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Velkaro"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Velkaro ${VERSION}"
VIProductVersion "${VI_VERSION}"
VIAddVersionKey /LANG=1066 "ProductName" "Velkaro"
VIAddVersionKey /LANG=1066 "CompanyName" "Velkaro"
VIAddVersionKey /LANG=1066 "FileDescription" "Trình cài đặt Velkaro"
VIAddVersionKey /LANG=1066 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1066 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1066 "LegalCopyright" "GNU GPL phiên bản 3 trở lên"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Mở Velkaro"
!define MUI_FINISHPAGE_RUN_FUNCTION StartProgram
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Vietnamese"

Function StartProgram
    ; In the shortcut's start folder, as the Start menu starts it.
    SetOutPath "${WORK_DIR}"
    Exec '"$INSTDIR\velkaro.exe"'
FunctionEnd

Section "Velkaro"
    SetShellVarContext current
    SetOutPath "$INSTDIR"
    File /r "${DIST}/*"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    CreateDirectory "${WORK_DIR}"
    SetOutPath "${WORK_DIR}"
    CreateShortcut "$SMPROGRAMS\Velkaro.lnk" "$INSTDIR\velkaro.exe" "" "$INSTDIR\velkaro.exe" 0 SW_SHOWNORMAL "" \
        "Xóa video MP4 trùng lặp và ghép các video còn lại"

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Velkaro"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Velkaro"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\velkaro.exe"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    IntFmt $0 "0x%08X" $0
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; Before the program's own files, so that its folder can go with them.
Section /o "un.Thiết lập và nhật ký chạy" SecData
    DeleteRegKey HKCU "${SETTINGS_KEY}"
    RMDir /r "${DATA_DIR}\logs"
SectionEnd

Section "un.Velkaro"
    SectionIn RO
    SetShellVarContext current
    Delete "$SMPROGRAMS\Velkaro.lnk"
    ; Only the files the installer put there, never the folder's other content.
    !include "${UNINSTALL_LIST}"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    ; What the program writes in its start folder; the folder goes when
    ; nothing else is left in it (the run records stay unless asked).
    Delete "${WORK_DIR}\list.txt"
    Delete "${WORK_DIR}\list.txt.lock"
    ; The locks of clip folders hold nothing of the user's: they go with the program.
    RMDir /r "${DATA_DIR}\locks"
    RMDir "${WORK_DIR}"
    RMDir "$LOCALAPPDATA\Velkaro"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

Function un.onInit
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/ALL" $1
    ${IfNot} ${Errors}
        SectionSetFlags ${SecData} ${SF_SELECTED}
    ${EndIf}
FunctionEnd

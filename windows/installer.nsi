; The per-user installer of Nuvra OS Tasks: no administrator rights, the
; program in %LOCALAPPDATA%\Programs\Nuvra OS Tasks, a Start-menu shortcut
; that carries the program's identity (Windows shows an unpackaged program's
; toasts only for an identity a Start-menu shortcut carries), and an entry in
; Apps & features. The uninstaller removes what the installer put there and
; never the user's settings or the web view's profile.
;
; Defined by the build (makensis /D...): VERSION (x.y.z), PROGRAM_DIR (the
; folder with the executable and the loader), ICON, OUTPUT.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!define PRODUCT "Nuvra OS Tasks"
!define COMPANY "Nuvra OS"
!define IDENTIFIER "com.nuvraos.tasks"
!define EXE "nuvra-os-tasks.exe"
!define LOADER "WebView2Loader.dll"
!define UNINSTALLER "Uninstall ${PRODUCT}.exe"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"

Name "${PRODUCT}"
OutFile "${OUTPUT}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
Icon "${ICON}"
UninstallIcon "${ICON}"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${COMPANY}"

!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "MUI2.nsh"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Gives the shortcut at `path` the application user model identity
; ${IDENTIFIER}, through the shell link's property store. Each step runs only
; when the one before it succeeded; $1 is 0 when all did.
!macro SetShortcutIdentity path
  StrCpy $2 0
  StrCpy $3 0
  ; CLSID_ShellLink, IID_IShellLinkW, CLSCTX_INPROC_SERVER
  System::Call "ole32::CoCreateInstance(g '{00021401-0000-0000-C000-000000000046}', p 0, i 1, \
      g '{000214F9-0000-0000-C000-000000000046}', *p .r0) i .r1"
  ${If} $1 = 0
    ; IPersistFile::Load (slot 5) of the shortcut just made.
    ; The path goes in a register: a quote in a user's folder name would end
    ; a quoted text in the call.
    StrCpy $6 "${path}"
    System::Call "$0->0(g '{0000010b-0000-0000-C000-000000000046}', *p .r2) i .r1"
  ${EndIf}
  ${If} $1 = 0
    System::Call "$2->5(w r6, i 2) i .r1"
  ${EndIf}
  ${If} $1 = 0
    ; IPropertyStore: SetValue (slot 6) and Commit (slot 7) of
    ; PKEY_AppUserModel_ID as a PROPVARIANT of type VT_LPWSTR (31).
    System::Call "$0->0(g '{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}', *p .r3) i .r1"
  ${EndIf}
  ${If} $1 = 0
    System::Call "*(g '{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}', i 5) p .r4"
    System::Call "*(&i2 31, &i2 0, &i2 0, &i2 0, w '${IDENTIFIER}', p 0) p .r5"
    System::Call "$3->6(p r4, p r5) i .r1"
    System::Free $4
    System::Free $5
  ${EndIf}
  ${If} $1 = 0
    System::Call "$3->7() i .r1"
  ${EndIf}
  ${If} $1 = 0
    ; IPersistFile::Save (slot 6) into the same file.
    System::Call "$2->6(p 0, i 1) i .r1"
  ${EndIf}
  ${If} $3 <> 0
    System::Call "$3->2()"
  ${EndIf}
  ${If} $2 <> 0
    System::Call "$2->2()"
  ${EndIf}
  ${If} $0 <> 0
    System::Call "$0->2()"
  ${EndIf}
!macroend

; Asks a running copy to close, as closing its window does (it writes its
; settings, then ends), and waits until its files can be replaced: about ten
; seconds, then the user is told and the setup ends without touching them.
!macro CloseRunningCopy
  FindWindow $R0 "${IDENTIFIER}.main"
  ${If} $R0 <> 0
    DetailPrint "Closing the running ${PRODUCT}"
    SendMessage $R0 0x0010 0 0 /TIMEOUT=5000
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\${EXE}"
    StrCpy $R1 0
    ${Do}
      ClearErrors
      FileOpen $R2 "$INSTDIR\${EXE}" a
      ${IfNot} ${Errors}
        FileClose $R2
        ${Break}
      ${EndIf}
      IntOp $R1 $R1 + 1
      ${If} $R1 >= 100
        MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} is still running. Close it, then run this again." /SD IDOK
        Abort
      ${EndIf}
      Sleep 100
    ${Loop}
  ${EndIf}
!macroend

Section
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  !insertmacro CloseRunningCopy
  File "${PROGRAM_DIR}\${EXE}"
  File "${PROGRAM_DIR}\${LOADER}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortcut "${SHORTCUT}" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0 SW_SHOWNORMAL "" \
      "Nuvra OS desktop sticky tasks"
  !insertmacro SetShortcutIdentity "${SHORTCUT}"
  ${If} $1 <> 0
    ; The program and its shortcut work; only its notifications may not show.
    DetailPrint "Could not give the shortcut the identity ${IDENTIFIER} (error $1)"
    MessageBox MB_OK|MB_ICONEXCLAMATION "The Start-menu shortcut could not be given the program's identity \
        (error $1): ${PRODUCT}'s notifications may not show. Running this setup again may mend it." /SD IDOK
  ${EndIf}

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section Uninstall
  SetShellVarContext current
  !insertmacro CloseRunningCopy
  Delete "${SHORTCUT}"
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\${LOADER}"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Only when empty: anything else in the folder is not ours to remove.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

#!/usr/bin/env bash
# Install test of a Windows installer under wine: installs it silently, as
# an administrator would on a new station, checks what it put where (the
# programs, the header and import library, the demo INI, the docs, the
# station's folder and its rights, the Start-menu entry, the "Apps" entry),
# runs the installed tool on the demo INI's simulated cards (its exit code,
# its GBK log line and its record in the station's folder) and the installed
# test program driven by qdxdrive (its config.txt in the station's folder,
# nothing in the installation folder), uninstalls silently and checks that
# the programs are gone and the data and settings kept.
#
#   tests/windows/setup/install_test.sh BUILD_DIR
#
# BUILD_DIR is build-windows/<arch> (its installer, and its bin/ to tell
# whether the test program is in it, with the driver qdxdrive.exe).  Run by
# scripts/windows.sh, whose wine prefix (WINEPREFIX) and wine server it
# uses; every wine program it starts is bounded by a timeout.  Whatever a failed run left of QDX5120 in the
# prefix is removed first.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
build=$(cd "${1:?usage: $0 build-windows/<arch>}" && pwd)
: "${WINEPREFIX:?run by scripts/windows.sh, or with WINEPREFIX set}"
export WINEDEBUG=${WINEDEBUG:--all}
# No menu entries or file associations of the host's desktop for what the
# installer makes.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winemenubuilder.exe=d"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
# The build makes the one installer of its architecture.
if [ -f "$build/QDX5120-$version-win64-setup.exe" ]; then
  bits=win64 programs='Program Files' view=/reg:64
else
  bits=win32 programs='Program Files (x86)' view=/reg:32 # on the prefix's 64-bit Windows
fi
setup=$build/QDX5120-$version-$bits-setup.exe
[ -f "$setup" ] || { echo "no installer in $build (QDX5120-$version-win32/win64-setup.exe)" >&2; exit 1; }

c=$WINEPREFIX/drive_c
installed=$c/$programs/QDX5120
windir="C:\\${programs}\\QDX5120"
station=$c/ProgramData/QDX5120
shortcut="$c/ProgramData/Microsoft/Windows/Start Menu/Programs/QDX5120_VC.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\QDX5120'
user_state=$c/users/$(id -un)/AppData/Local/QDX5120/demo
work=$build/installer/test
run() { timeout 120 wine "$@" </dev/null; }
# winpath PATH: the Windows path of a Linux path (Z: is /).
winpath() { printf 'Z:%s' "${1//\//\\}"; }

passed=0 failed=0
check() { # check WHAT COMMAND...: one check, told as it went
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED ($bits): $what" >&2
  fi
}

rm -rf "$installed" "$station" "$shortcut" "$user_state" "$work"
run reg delete "$key" /f "$view" >/dev/null 2>&1 || true
mkdir -p "$work"

# --- Install, silently, with icacls telling what it was asked (wine's
# icacls changes no rights: it only names its arguments).
rc=0
WINEDEBUG=fixme+icacls run "$setup" /S 2>"$work/setup.err" || rc=$?
check "the installer exits 0 (got $rc)" test "$rc" = 0

# Exactly these files, no more.
expected=(bin/CH365DLL.dll bin/installed.txt bin/list_cards.exe bin/qdx5120.dll bin/qdx5120.exe
  include/qdx5120.h lib/libqdx5120.dll.a share/README.md share/demo.ini uninstall.exe)
with_vc=0
if [ -f "$build/bin/QDX5120_VC.exe" ]; then
  with_vc=1
  expected+=(bin/QDX5120_VC.exe)
fi
for doc in "$top"/docs/*; do expected+=("share/docs/${doc##*/}"); done
printf '%s\n' "${expected[@]}" | LC_ALL=C sort >"$work/expected"
(cd "$installed" 2>/dev/null && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$work/found" || true
check "the installed files are the expected ones: $(diff "$work/expected" "$work/found" | tr '\n' ' ')" \
  cmp -s "$work/expected" "$work/found"
check "the header is the build's" cmp -s "$top/library/include/qdx5120.h" "$installed/include/qdx5120.h"
check "the station's folder holds data" test -d "$station/data"
grep 'icacls:main stub:' "$work/setup.err" | sed 's/.*stub: //' >"$work/icacls" || true
check "icacls gives the Users group modify rights on the station's folder alone: $(cat "$work/icacls")" \
  test "$(cat "$work/icacls")" = '"C:\\windows\\system32\\icacls.exe" "C:\\ProgramData\\QDX5120" "/grant" "*S-1-5-32-545:(OI)(CI)M"'
if [ "$with_vc" = 1 ]; then
  check "the Start-menu entry QDX5120_VC is there" test -f "$shortcut"
else
  check "no Start-menu entry without the test program" test ! -e "$shortcut"
fi
run reg query "$key" /v QuietUninstallString "$view" >"$work/key" 2>&1 || true
check "the Apps entry names the silent uninstaller: $(tr -d '\r' <"$work/key")" \
  grep -qF "\"$windir\\uninstall.exe\" /S" "$work/key"

# --- The installed tool on the demo INI's cards: the same verdict, log
# line and record as on Linux, in the station's folder.
export CH365_SIM_CONFIG="$windir\\share\\demo.ini"
rc=0
run "$windir\\bin\\qdx5120.exe" list >"$work/list" 2>&1 || rc=$?
check "list exits 0 with the demo's cards (got $rc)" grep -q SIM0001 "$work/list"
rc=0
run "$windir\\bin\\qdx5120.exe" --json selftest -c 0 >"$work/selftest.json" 2>"$work/selftest.err" || rc=$?
check "selftest of card 0 exits 0 (got $rc: $(cat "$work/selftest.err"))" test "$rc" = 0
check "selftest tells a pass in JSON" python3 -c '
import json, sys
doc = json.load(open(sys.argv[1]))
sys.exit(0 if doc["passed"] is True and doc["boards"][0]["serial"] == "SIM0001" else 1)' "$work/selftest.json"
# IO自动测试通过 in GBK, with CR LF, at the end of the board's log.
pass_line=$'IO\xD7\xD4\xB6\xAF\xB2\xE2\xCA\xD4\xCD\xA8\xB9\xFD\r'
check "the board's log ends with its GBK pass line" \
  bash -c '[ "$(tail -n 1 "$1" | LC_ALL=C sed "s/^.*,//")" = "$2" ]' _ "$station/data/SIM0001.txt" "$pass_line"
check "the record is in the station's folder" python3 -c '
import json, sys
records = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
r = records[-1]
ok = (len(records) == 1 and r["verdict"] == "pass" and r["serial"] == "SIM0001" and r["kind"] == "loopback"
      and r["log"].replace("\\\\", "\\") == "C:\\ProgramData\\QDX5120\\data\\SIM0001.txt")  # as the tool shows it
sys.exit(0 if ok else 1)' "$station/data/records.jsonl"
check "nothing is written beside the programs" test ! -e "$installed/bin/data"
check "the demo's cards keep their state in the user's own folder" test -d "$user_state"

# --- The installed test program on the same cards, started in bin\ as its
# Start-menu entry starts it and driven as its operator would: the launcher
# lists the cards and opens card 0's window; closing the launcher ends the
# program, which saves both windows' positions in the station's config.txt.
# No display is needed: on wine's null graphics driver the driver finds and
# drives the windows as well.
if [ "$with_vc" = 1 ]; then
  drive_exe=$build/bin/qdxdrive.exe
  caption=QDX5120生产测试程序
  cat >"$work/vc.steps" <<STEPS
window @launcher $caption 1157
expect-text 1156 "~Card NO:0,Device ID:5120E6B1, Sub DeviceID:1"
expect-text 1156 "~Card NO:1,Device ID:5120E6B1, Sub DeviceID:2"
expect-text 1156 "~Card NO:2,Device ID:5130E6B1, Sub DeviceID:3"
expect-items 1157 0 1 2
window @card0 $caption 1001=0
expect-text 1000 E000
expect-text 1068 SIM0001
use @launcher
close
expect-exit
STEPS
  (cd "$installed/bin" && exec timeout 60 wine "$windir\\bin\\QDX5120_VC.exe" </dev/null >"$work/vc.log" 2>&1) &
  vc=$!
  trap 'kill "$vc" 2>/dev/null || true' EXIT
  rc=0
  if [ -f "$drive_exe" ]; then
    timeout 60 wine "$drive_exe" -f "$(winpath "$work/vc.steps")" </dev/null >"$work/drive.log" 2>&1 || rc=$?
  else
    echo "no $drive_exe" >"$work/drive.log"
    rc=3
  fi
  check "the installed test program lists the demo's cards, opens card 0's window and ends with its launcher (got $rc: $(tr -d '\r' <"$work/drive.log"))" \
    test "$rc" = 0
  # The driver has seen it end; a program left running by a failed step is
  # ended here.
  for _ in $(seq 50); do kill -0 "$vc" 2>/dev/null || break; sleep 0.1; done
  kill "$vc" 2>/dev/null || true
  rc=0
  wait "$vc" || rc=$?
  trap - EXIT
  check "the installed test program exits 0 (got $rc)" test "$rc" = 0
  check "its config.txt, in the station's folder, holds both windows' positions: $(cat "$station/config.txt" 2>&1)" \
    bash -c 'grep -qs "^\[infoDlg\]" "$1" && grep -qs "^\[_qdx5120testDlg\]" "$1"' _ "$station/config.txt"
  (cd "$installed" 2>/dev/null && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$work/found" || true
  check "the test program wrote nothing into the installation folder: $(diff "$work/expected" "$work/found" | tr '\n' ' ')" \
    cmp -s "$work/expected" "$work/found"
fi

# --- Uninstall silently, waiting for it (_?= keeps it from running a copy
# of itself in the background; it must be the last word and unquoted,
# hence the batch file).
cp "$station/data/records.jsonl" "$work/records.before" 2>/dev/null || : >"$work/records.before"
cp "$station/config.txt" "$work/config.before" 2>/dev/null || : >"$work/config.before"
printf '@"%s\\uninstall.exe" /S _?=%s\r\n@exit /b %%errorlevel%%\r\n' "$windir" "$windir" >"$work/uninstall.bat"
rc=0
run cmd /c "Z:${work//\//\\}\\uninstall.bat" >/dev/null 2>&1 || rc=$?
check "the uninstaller exits 0 (got $rc)" test "$rc" = 0
left=$(cd "$installed" 2>/dev/null && find . -mindepth 1 | sed 's|^\./||' | tr '\n' ' ')
check "only the running uninstaller is left: $left" test "$left" = "uninstall.exe "
rm -rf "$installed"
check "the Start-menu entry is gone" test ! -e "$shortcut"
check "the Apps entry is gone" bash -c '! timeout 60 wine reg query "$1" "$2" </dev/null >/dev/null 2>&1' _ "$key" "$view"
check "the records are kept" cmp -s "$work/records.before" "$station/data/records.jsonl"
check "the board's log is kept" test -s "$station/data/SIM0001.txt"
if [ "$with_vc" = 1 ]; then
  check "the test program's config.txt is kept" \
    bash -c '[ -s "$1" ] && cmp -s "$1" "$2"' _ "$work/config.before" "$station/config.txt"
fi

echo "install test ($bits): $passed passed, $failed failed"
[ "$failed" = 0 ]

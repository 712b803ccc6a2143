# Shared by the GUI tests (sourced): the session's desktop, a program under
# wine started and ended by pid, and the driver.
#
# From the test's environment: QDX_GUI_RUN (the session's folder, whose env
# session.sh wrote), QDX_DRIVE (qdxdrive.exe).

[ -f "$QDX_GUI_RUN/env" ] || { echo "no GUI session in $QDX_GUI_RUN (the test windows.gui.start sets it up)" >&2; exit 1; }
set -a
# shellcheck source=/dev/null
. "$QDX_GUI_RUN/env"
set +a
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine takes a program's command line in the locale's character set: the
# steps' Chinese captions are UTF-8.
export LC_ALL=C.UTF-8

started=()
# Ends every program this test started and has not seen end.
end_programs() {
  local pid
  for pid in "${started[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${started[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  started=()
}
trap end_programs EXIT

# start_program LOG EXE [ARG...]: runs a Windows program in the background;
# its pid is in $last_pid.
start_program() {
  local log=$1
  shift
  wine "$@" </dev/null >"$log" 2>&1 &
  last_pid=$!
  started+=("$last_pid")
}

# wait_program PID [SECONDS]: waits for a program started here to end; its
# exit code is in $program_rc.  A program that does not end is a failure.
wait_program() {
  local pid=$1 bound=${2:-20} i
  for ((i = 0; i < bound * 10; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: the program (pid $pid) is still running after ${bound} s" >&2
    return 1
  fi
  program_rc=0
  wait "$pid" || program_rc=$?
  local kept=()
  for i in "${started[@]}"; do [ "$i" = "$pid" ] || kept+=("$i"); done
  started=("${kept[@]}")
}

# drive STEP...: the driver, its failure line on stderr; returns its code.
drive() {
  wine "$QDX_DRIVE" "$@" </dev/null
}

# winpath PATH: the Windows path of a Linux path (Z: is /).
winpath() {
  local p=$1
  printf 'Z:%s' "${p//\//\\}"
}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The test program, copied with its DLLs and the tool into a program folder
# of the test's own ($prog): its "data" folder and "config.txt" are there.
# setup_program INI: the simulated cards of INI (text), state kept beside it.
setup_program() {
  local work=$QDX_GUI_WORK
  rm -rf "$work"
  mkdir -p "$work/prog" "$work/sim"
  prog=$work/prog
  local f
  for f in QDX5120_VC.exe qdx5120.dll CH365DLL.dll qdx5120.exe; do
    cp "$QDX_BIN/$f" "$prog/" || fail "no $f in $QDX_BIN"
  done
  printf '%s\n' "$1" >"$work/sim/cards.ini"
  export CH365_SIM_CONFIG
  CH365_SIM_CONFIG=$(winpath "$work/sim/cards.ini")
  export QDX5120_STATION=gui-test
}

# start_vc: the test program from $prog; its pid in $vc.
start_vc() {
  start_program "$QDX_GUI_WORK/vc.log" "$prog/QDX5120_VC.exe"
  vc=$last_pid
}

# tool ARG...: the command-line tool of $prog, its output in $tool_out
# (line ends as on Linux), its exit code in $tool_rc.
tool() {
  tool_rc=0
  tool_out=$(wine "$prog/qdx5120.exe" "$@" </dev/null 2>&1) || tool_rc=$?
  tool_out=${tool_out//$'\r'/}
}

# The launcher's and the card windows' caption.
caption=QDX5120生产测试程序

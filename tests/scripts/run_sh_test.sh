#!/bin/sh
# scripts/run.sh builds the two libraries, the test program and the tool, and
# nothing else, then (without a display) runs the tool and the program on the
# demo cards.  It runs in a copy of the checkout's layout where cmake, deps.sh,
# xvfb-run and the programs are stubs writing their arguments to a log; the
# targets it names must exist in the real build folder.
# Usage: run_sh_test.sh RUN_SH BUILD_DIR
set -eu
run_sh=$1
build_dir=$2
sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
log=$sandbox/calls.log

mkdir -p "$sandbox/scripts" "$sandbox/sim" "$sandbox/build/bin" "$sandbox/stubs"
cp "$run_sh" "$sandbox/scripts/run.sh"
stub() {
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$2" "$log" >"$1"
  chmod +x "$1"
}
stub "$sandbox/scripts/deps.sh" deps.sh
stub "$sandbox/stubs/cmake" cmake
stub "$sandbox/stubs/xvfb-run" xvfb-run
stub "$sandbox/build/bin/qdx5120" qdx5120
stub "$sandbox/build/bin/QDX5120_VC" QDX5120_VC

env -u DISPLAY -u WAYLAND_DISPLAY PATH="$sandbox/stubs:$PATH" sh -c "bash '$sandbox/scripts/run.sh' >/dev/null"

fail() { echo "FAIL: $*"; echo "calls:"; cat "$log"; exit 1; }
builds=$(grep '^cmake --build' "$log") || fail "no build"
[ "$(printf '%s\n' "$builds" | wc -l)" -eq 1 ] || fail "more than one build"
targets=$(printf '%s\n' "$builds" | sed -n 's/.*--target //p')
[ -n "$targets" ] || fail "the build names no targets, so it builds every test and benchmark"
for t in $targets; do
  case " qdx5120 CH365DLL QDX5120_VC qdx5120_tool " in
    *" $t "*) ;;
    *) fail "builds $t, which it does not run" ;;
  esac
done
for t in qdx5120 CH365DLL QDX5120_VC qdx5120_tool; do
  case " $targets " in
    *" $t "*) ;;
    *) fail "does not build $t" ;;
  esac
  cmake --build "$build_dir" --target help | grep -qx "\.\.\. $t" || fail "no target $t in the build"
done
grep -qx 'qdx5120 list' "$log" || fail "the tool does not list the cards"
grep -qx 'qdx5120 selftest --all' "$log" || fail "the tool does not test the cards"
grep -qx 'xvfb-run -a build/bin/QDX5120_VC' "$log" || fail "the program is not started"
echo "run.sh builds: $targets"

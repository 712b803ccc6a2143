#!/usr/bin/env bash
# The desktop that the GUI scenarios run on: a virtual X display (Xvfb) and
# a wine server of a prefix of their own, with a CJK font for the dialogs'
# Chinese texts.
#
#   session.sh start RUN PREFIX   starts both; RUN/env then holds DISPLAY
#                                  and WINEPREFIX for the scenarios
#   session.sh stop RUN PREFIX    ends both (by pid, and wineserver -k)
#
# QDX_GUI_SCREEN sets the screen's size (1280x1024 unless told).
#
# The prefix is made when it does not exist yet (about 10 s) and kept, as
# the run's prefix is.  It is not the run's prefix (build-windows/wine):
# that one's server is started without a display for the console tests,
# and a wine server serves one display.
set -euo pipefail

action=${1:?usage: session.sh start|stop RUN PREFIX}
run=${2:?usage: session.sh start|stop RUN PREFIX}
prefix=${3:?usage: session.sh start|stop RUN PREFIX}
here=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8

stop() {
  wineserver -k 2>/dev/null || true
  if [ -f "$run/xvfb.pid" ]; then
    local pid
    pid=$(cat "$run/xvfb.pid")
    # Only the Xvfb started here: a pid left by a run long gone may name
    # another process by now.
    if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = Xvfb ]; then
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    fi
    rm -f "$run/xvfb.pid"
  fi
  rm -f "$run/env"
}

case "$action" in
  stop)
    stop
    exit 0
    ;;
  start) ;;
  *) echo "usage: session.sh start|stop RUN PREFIX" >&2; exit 2 ;;
esac

mkdir -p "$run" "$prefix"
stop # what a run that was cut short left behind
trap 'stop' ERR

# Xvfb tells the display it took on a descriptor; its own output goes to a
# file, so that it holds nothing of this test's open.
rm -f "$run/display"
Xvfb -displayfd 3 -screen 0 "${QDX_GUI_SCREEN:-1280x1024}x24" -nolisten tcp 3>"$run/display" </dev/null >"$run/xvfb.log" 2>&1 &
echo $! >"$run/xvfb.pid"
for _ in $(seq 100); do [ -s "$run/display" ] && break; sleep 0.05; done
[ -s "$run/display" ] || { echo "session.sh: Xvfb did not start: $(cat "$run/xvfb.log")" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$run/display")

wineserver -p </dev/null >/dev/null 2>&1
if [ ! -f "$prefix/system.reg" ]; then
  wineboot -i </dev/null >"$run/wineboot.log" 2>&1
fi
# Wine's own fonts (fonts-wine: the system font, the symbols of the frames'
# buttons) and the CJK font (fonts-wqy-microhei, which wine finds through
# fontconfig too) where the prefix looks first.
for font in /usr/share/wine/fonts/*.ttf /usr/share/fonts/truetype/wqy/wqy-microhei.ttc; do
  [ -e "$font" ] && ln -sf "$font" "$prefix/drive_c/windows/Fonts/"
done
# The first program starts wine's services, which keep the descriptors it
# had: none of this test's output.
wine cmd /c exit </dev/null >/dev/null 2>&1
# The dialogs' font family "MS Shell Dlg" is the CJK font, as on a Chinese
# Windows, and the system's own font (message boxes, captions) falls back on
# it for the characters it lacks.  Without a window manager wine frames and
# places the windows itself.
wine regedit /S "Z:${here//\//\\}\\desktop.reg" </dev/null >/dev/null 2>&1

{
  echo "DISPLAY=$DISPLAY"
  echo "WINEPREFIX=$prefix"
} >"$run/env"
echo "desktop on $DISPLAY, wine prefix $prefix"

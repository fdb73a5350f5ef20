#!/usr/bin/env bash
# Installs what is missing, builds, and starts Quarlo Desktop.
# With a display the program simply runs there. Without one it starts Xvfb, waits for the window,
# saves a screenshot to build/screenshot.png and keeps the program running until it ends or
# Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
prog="$PWD/build/default/src/quarlo-desktop"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$prog"
fi

n=90
while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM
export DISPLAY=":$n"
for _ in $(seq 100); do
  xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done
echo "No display: started Xvfb on $DISPLAY"

"$prog" &
pid=$!
win=
for _ in $(seq 600); do
  kill -0 "$pid" 2>/dev/null || { wait "$pid" && rc=0 || rc=$?; pid=; echo "quarlo-desktop ended ($rc) before its window appeared" >&2; exit "$rc"; }
  win=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n1) || true
  [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || { echo "no window after 60 s" >&2; exit 1; }

# The engine paints a moment after the window appears: wait until the window shows content.
eval "$(xdotool getwindowgeometry --shell "$win")"
for _ in $(seq 40); do
  import -window root build/screenshot.png
  colours=$(convert build/screenshot.png -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage -format %k info:)
  [ "$colours" -gt 1 ] && break
  sleep 0.5
done
sleep 1
import -window root build/screenshot.png
echo "Window \"$(xdotool getwindowname "$win")\" is open; screenshot: $PWD/build/screenshot.png"
echo "quarlo-desktop keeps running (pid $pid); Ctrl-C ends it."
wait "$pid" && rc=0 || rc=$?
pid=
exit "$rc"

#!/usr/bin/env bash
# Saves docs/screenshot.png from the program itself as a user runs it: the real executable on a
# private X server (Xvfb, -displayfd) plays a checked game over AT-SPI (three right answers, two
# wrong), and once the score box is closed the window is captured.
# Usage: scripts/screenshot.sh [build folder, default build]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
shot="$root/docs/screenshot.png"

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target kerunopi

runtime=$(mktemp -d)
chmod 700 "$runtime"
xvfb_pid=
cleanup() {
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$runtime"
}
trap cleanup EXIT

# -noreset: the accessibility bus's helpers connect to the X server and leave again, and a
# server that resets after its last client refuses the drill's connection meanwhile.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$runtime/display" 2>"$runtime/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [[ -s $runtime/display ]] && break
  sleep 0.1
done
[[ -s $runtime/display ]] || { echo "screenshot: Xvfb did not start" >&2; exit 1; }

export XDG_RUNTIME_DIR=$runtime DISPLAY=":$(cat "$runtime/display")" QT_QPA_PLATFORM=xcb LANG=C.UTF-8
unset WAYLAND_DISPLAY XAUTHORITY
mkdir -p "$root/docs"
# The score box has just closed: give the window a moment to repaint what it covered.
capture="sleep 1
  window=\$(xdotool search --onlyvisible --pid \"\$KERUNOPI_PID\" --name '^ケルノピ\$' | head -n 1)
  import -window \"\$window\" -depth 8 'png:$shot.new'"
dbus-run-session -- bash -c '
  /usr/libexec/at-spi-bus-launcher --launch-immediately &
  launcher=$!
  /usr/bin/python3 "$1" "$2" --before-quit "$3"
  status=$?
  kill $launcher 2>/dev/null
  exit $status' screenshot "$root/tests/play_game.py" "$build/app/kerunopi" "$capture" 2>"$runtime/log" \
  || { cat "$runtime/log" "$runtime/xvfb.log" >&2; exit 1; }
mv "$shot.new" "$shot"
echo "$shot"

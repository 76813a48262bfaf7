#!/usr/bin/env bash
# The real program on Qt's wayland platform on a headless Weston of its own, played through a
# whole game over AT-SPI (play_game.py). Everything runs in a private XDG_RUNTIME_DIR with its
# own session bus, so tests running at the same moment never meet.
# Usage: wayland_game.sh PROGRAM
set -euo pipefail
program=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)

# A child's session runs as the child, not as root: root gets scheduling and file access the
# session does not. Run as root (as CI does), the whole session runs again as "nobody", with a
# home of its own.
if ((EUID == 0)); then
  home=$(mktemp -d)
  trap 'rm -rf "$home"' EXIT
  chown 65534:65534 "$home"
  setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$home" bash "$0" "$program"
  exit
fi

# Built with AddressSanitizer: Mesa's EGL loads its software driver, whose one-time set-up keeps
# a buffer, and unloads it at exit, so LeakSanitizer finds the buffer owned by nothing in a
# library no longer there. Only the full stack reaches libEGL_mesa, which the suppressions name.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0

runtime=$(mktemp -d)
chmod 700 "$runtime"
weston_pid=
cleanup() {
  [[ -n $weston_pid ]] && kill "$weston_pid" 2>/dev/null && wait "$weston_pid" 2>/dev/null
  rm -rf "$runtime"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR=$runtime WAYLAND_DISPLAY=wayland-kerunopi-test QT_QPA_PLATFORM=wayland
unset DISPLAY
weston --backend=headless-backend.so --socket="$WAYLAND_DISPLAY" --idle-time=0 \
  --log="$runtime/weston.log" &
weston_pid=$!
for _ in $(seq 300); do
  [[ -S $runtime/$WAYLAND_DISPLAY ]] && break
  kill -0 "$weston_pid" 2>/dev/null || { cat "$runtime/weston.log" >&2; exit 1; }
  sleep 0.1
done
[[ -S $runtime/$WAYLAND_DISPLAY ]] || { echo "wayland_game: Weston did not start" >&2; exit 1; }

# The accessibility bus is started at once rather than on the first client's request.
# Debian's python3: pyatspi is packaged for it, whatever python comes first on PATH.
dbus-run-session -- bash -c '
  /usr/libexec/at-spi-bus-launcher --launch-immediately &
  launcher=$!
  /usr/bin/python3 "$1" "$2"
  status=$?
  kill $launcher 2>/dev/null
  exit $status' wayland_game "$here/play_game.py" "$program"

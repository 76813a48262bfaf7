#!/usr/bin/env bash
# Measures the drill against a bare Qt window of the same widget count drawing the same faces
# ("floor") in one run, on a private X server with a private PulseAudio server, and prints one
# table. Best on an otherwise idle machine; the load average is printed with it.
#   BENCH_RUNS      start-up runs per program (default 10)
#   BENCH_BUILD_DIR build directory (default build-perf)
set -euo pipefail
# A desktop session has a session bus; without one, libdbus forks dbus-launch (and fails) in
# each program, a cost no user pays. A private bus for this run stands in for the desktop's.
if [[ -z ${DBUS_SESSION_BUS_ADDRESS:-} && -z ${BENCH_IN_SESSION:-} ]] && command -v dbus-run-session >/dev/null; then
  BENCH_IN_SESSION=1 exec dbus-run-session -- bash "$0" "$@"
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-perf}
runs=${BENCH_RUNS:-10}
limit=30

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target kerunopi floor firstframe game_cpu click_latency >/dev/null

work=$(mktemp -d)
xvfb=
pulse=
cleanup() {
  [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  [[ -n $pulse ]] && kill "$pulse" 2>/dev/null && wait "$pulse" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# -displayfd picks a free display and says which once the server is ready.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
  [[ -s $work/display ]] && break
  sleep 0.1
done
[[ -s $work/display ]] || { cat "$work/xvfb.log" >&2; echo "bench: Xvfb did not start" >&2; exit 1; }

# A desktop's sound server: PulseAudio with a null sink, in a runtime folder of its own. The
# drill meets it there; with the other, empty runtime folder it finds no server and, this machine
# having no sound card, no device either.
mkdir -m 700 "$work/runtime" "$work/pulse"
XDG_RUNTIME_DIR=$work/pulse pulseaudio --daemonize=no --exit-idle-time=-1 -n \
  --load="module-native-protocol-unix auth-anonymous=1" --load=module-null-sink 2>"$work/pulse.log" &
pulse=$!
for _ in $(seq 100); do
  XDG_RUNTIME_DIR=$work/pulse pactl list short sinks 2>/dev/null | grep -q null && break
  sleep 0.1
done
XDG_RUNTIME_DIR=$work/pulse pactl list short sinks 2>/dev/null | grep -q null ||
  { cat "$work/pulse.log" >&2; echo "bench: PulseAudio did not start" >&2; exit 1; }

export DISPLAY=:$(head -n 1 "$work/display") QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work/runtime
unset WAYLAND_DISPLAY SDL_AUDIODRIVER PULSE_SERVER
echo 60 >"$work/Data.txt"
cd "$work"

drill=$build/app/kerunopi
floor=$build/bench/floor
measure() { "$build/bench/firstframe" --rss-after-ms 5000 -- "$@"; }
with_pulse() { XDG_RUNTIME_DIR=$work/pulse "$@"; }
loadavg() { cut -d ' ' -f 1-3 /proc/loadavg; }

load_before=$(loadavg)
echo "bench: $runs start-up runs of each program, 5 s apiece (load average $load_before)..." >&2
with_pulse measure "$drill" >/dev/null # warm the font and library caches once, unmeasured
measure "$drill" >/dev/null
measure "$floor" >/dev/null
for who in pulse silent floor; do : >"$work/$who.startup"; done
for ((i = 0; i < runs; i++)); do
  # Interleaved, so a change in the machine's load falls on all three alike.
  for who in pulse silent floor; do
    case $who in
      pulse) with_pulse measure "$drill" ;;
      silent) measure "$drill" ;;
      floor) measure "$floor" ;;
    esac | sed 's/startup_ms=\([^ ]*\) rss_kib=\([^ ]*\) anon_kib=\(.*\)/\1 \2 \3/' >>"$work/$who.startup"
  done
done

# Instructions on the main thread up to the first frame, counted by callgrind: unlike the times
# above, the same from run to run (within 0.2 %) whatever else the machine is doing.
instructions_to_first_frame() {
  local out=$work/callgrind.$(basename "$1")
  valgrind --tool=callgrind --separate-threads=yes --dump-before='QWidgetRepaintManager::flush*' \
    --callgrind-out-file="$out" "$@" >/dev/null 2>&1 &
  local valgrind=$!
  for _ in $(seq 600); do
    grep -qs '^totals:' "$out.1-01" && break
    sleep 0.1
  done
  kill "$valgrind" 2>/dev/null
  wait "$valgrind" 2>/dev/null || true
  sed -n 's/^totals: //p' "$out.1-01"
}
echo "bench: instructions to the first frame, under callgrind..." >&2
drill_instructions=$(with_pulse instructions_to_first_frame "$drill")
floor_instructions=$(instructions_to_first_frame "$floor")
[[ -n $drill_instructions && -n $floor_instructions ]] || { echo "bench: callgrind counted nothing" >&2; exit 1; }

echo "bench: click to sound through PulseAudio, 10 clicks..." >&2
latency=$(with_pulse "$build/bench/click_latency" --monitor null.monitor 2>"$work/latency.err") ||
  { cat "$work/latency.err" >&2; exit 1; }

echo "bench: a ${limit}-second game, then the floor idling as long..." >&2
drill_game=$(with_pulse "$build/bench/game_cpu" --limit "$limit" 2>"$work/game.err") ||
  { cat "$work/game.err" >&2; exit 1; }
floor_idle=$("$build/bench/floor" --cpu-seconds "$limit")

# --- One table. ---
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" <<<"$2"; }
stats() { # column of a file -> "median min max"
  awk -v c="$1" '{print $c}' "$2" | sort -g |
    awk '{v[NR]=$1} END {m = NR % 2 ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2; print m, v[1], v[NR]}'
}
tick_stats() { # comma list -> "min median max"
  tr ',' '\n' <<<"$1" | sort -g |
    awk '{v[NR]=$1} END {m = NR % 2 ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2; print v[1], m, v[NR]}'
}
verdict() { awk "BEGIN {print ($1) ? \"yes\" : \"NO\"}"; }

read -r ps_med ps_min ps_max < <(stats 1 "$work/pulse.startup")
read -r ss_med ss_min ss_max < <(stats 1 "$work/silent.startup")
read -r fs_med fs_min fs_max < <(stats 1 "$work/floor.startup")
read -r pr_med pr_min pr_max < <(stats 2 "$work/pulse.startup")
read -r sr_med _ _ < <(stats 2 "$work/silent.startup")
read -r fr_med fr_min fr_max < <(stats 2 "$work/floor.startup")
read -r pa_med _ _ < <(stats 3 "$work/pulse.startup")
read -r fa_med _ _ < <(stats 3 "$work/floor.startup")
d_cpu=$(field cpu_percent "$drill_game")
f_cpu=$(field cpu_percent "$floor_idle")
read -r dt_min dt_med dt_max < <(tick_stats "$(field ticks_ms "$drill_game")")
read -r ft_min ft_med ft_max < <(tick_stats "$(field ticks_ms "$floor_idle")")
read -r lat_min lat_med lat_max < <(tick_stats "$(field click_to_sound_ms "$latency")")

ratio() { awk "BEGIN {printf \"%.3f\", $1 / $2}"; }
mib() { awk "BEGIN {printf \"%.1f MiB\", $1 / 1024}"; }
row() { printf '| %-36s | %-24s | %-24s | %-10s | %-16s | %-3s |\n' "$@"; }
echo
echo "load average: $load_before at the start, $(loadavg) at the end"
echo "floor: the drill's widgets and first texts in MotoyaLMaru and IPAPGothic at the drill's sizes"
row "measure" "drill" "floor" "drill/floor" "target" "met"
row "------------------------------------" "------------------------" "------------------------" \
  "----------" "----------------" "---"
row "first frame, PulseAudio, median" "$(printf '%.1f ms' "$ps_med")" "$(printf '%.1f ms' "$fs_med")" \
  "x$(ratio "$ps_med" "$fs_med")" "<= x1.15" "$(verdict "$ps_med / $fs_med <= 1.15")"
row "  range over $runs runs" "$(printf '%.1f-%.1f ms' "$ps_min" "$ps_max")" \
  "$(printf '%.1f-%.1f ms' "$fs_min" "$fs_max")" "" "" ""
row "  instructions on the main thread" "$(awk "BEGIN {printf \"%.1f M\", $drill_instructions / 1e6}")" \
  "$(awk "BEGIN {printf \"%.1f M\", $floor_instructions / 1e6}")" "x$(ratio "$drill_instructions" "$floor_instructions")" \
  "" ""
row "first frame, no sound device, median" "$(printf '%.1f ms' "$ss_med")" "$(printf '%.1f ms' "$fs_med")" \
  "x$(ratio "$ss_med" "$fs_med")" "<= x1.15" "$(verdict "$ss_med / $fs_med <= 1.15")"
row "  range over $runs runs" "$(printf '%.1f-%.1f ms' "$ss_min" "$ss_max")" "" "" "" ""
row "resident memory 5 s after start" "$(mib "$pr_med")" "$(mib "$fr_med")" \
  "$(awk "BEGIN {printf \"%+.1f MiB\", ($pr_med - $fr_med) / 1024}")" "<= +5 MiB" \
  "$(verdict "$pr_med - $fr_med <= 5 * 1024")"
row "  range over $runs runs" "$(awk "BEGIN {printf \"%.1f-%.1f MiB\", $pr_min / 1024, $pr_max / 1024}")" \
  "$(awk "BEGIN {printf \"%.1f-%.1f MiB\", $fr_min / 1024, $fr_max / 1024}")" "" "" ""
row "  of it anonymous (heap, stacks)" "$(mib "$pa_med")" "$(mib "$fa_med")" \
  "$(awk "BEGIN {printf \"%+.1f MiB\", ($pa_med - $fa_med) / 1024}")" "" ""
row "  without a sound device" "$(mib "$sr_med")" "" \
  "$(awk "BEGIN {printf \"%+.1f MiB\", ($sr_med - $fr_med) / 1024}")" "" ""
row "click to sound, min/median/max" "$(printf '%.1f/%.1f/%.1f ms' "$lat_min" "$lat_med" "$lat_max")" "" "" \
  "<= 400 ms" "$(verdict "$lat_max <= 400")"
row "CPU over ${limit} s (game / idle)" "$(printf '%.3f %% of a core' "$d_cpu")" \
  "$(printf '%.3f %% of a core' "$f_cpu")" "" "<= 0.5 %" "$(verdict "$d_cpu <= 0.5")"
row "tick interval min/median/max" "$(printf '%.1f/%.1f/%.1f ms' "$dt_min" "$dt_med" "$dt_max")" \
  "$(printf '%.1f/%.1f/%.1f ms' "$ft_min" "$ft_med" "$ft_max")" "" "1000-1005 ms" \
  "$(verdict "$dt_min >= 1000 && $dt_max <= 1005")"

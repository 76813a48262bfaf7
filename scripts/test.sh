#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; as root also the package on a
# fresh Debian 12, and the package and every test on Debian 13 and sid. Compiler warnings are
# errors in every build here (not in the package's own build, which a distribution may run with
# another compiler).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${KERUNOPI_BUILD_DIR:-$root/build}"
started=$SECONDS
timings=()
scratch=$(mktemp -d)
# Sets cpu to the seconds of CPU this script's finished commands have used. On a busy machine
# they tell better than the clock how long a step takes on a quiet one.
cpu_used() {
  times >"$scratch/times"
  cpu=$(awk 'NR == 2 { for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); s += t[1] * 60 + t[2] } printf "%d", s }' "$scratch/times")
}
timed() { # <what> <command>...
  local what=$1 start=$SECONDS status=0 before
  shift
  cpu_used
  before=$cpu
  "$@" || status=$?
  cpu_used
  timings+=("$what $((SECONDS - start)) s (CPU $((cpu - before)) s)")
  return "$status"
}
bases=()
legs=()
cleanup() {
  rm -rf "$scratch"
  # A minimal system still being made, or a release check, is let finish: killing the script's
  # job leaves its debootstrap or its chroot's processes running.
  ((${#legs[@]} == 0)) || echo "test: waiting for the release checks (logs in $chroots/logs-*)" >&2
  ((${#bases[@]} + ${#legs[@]} == 0)) || { wait; chroot_remove "$chroots"; }
}
trap cleanup EXIT
trap 'exit 130' INT TERM

bash "$root/scripts/install-deps.sh"

# The chroot checks need root. Debian 13 and sid, each in clean chroots (the source package
# built there, every test built and run there, the package installed on a fresh system and
# smoke-tested), run from the start beside everything else here: much of them is downloading,
# unpacking and waiting for apt, which leaves the CPU to the other builds. Debian 12's minimal
# system for the clean install is made while the drill compiles. Everything in the chroots'
# folder but the logs goes at the end, whatever happened.
releases=()
if ((EUID == 0)); then
  # KERUNOPI_RELEASES= leaves them out (a quicker run on this machine's release only).
  read -ra releases <<<"${KERUNOPI_RELEASES-trixie sid}"
  export KERUNOPI_CHROOTS=$build-chroots
  source "$root/scripts/chroot.sh"
  chroot_base bookworm >"$chroots/base-bookworm.time" &
  bases+=($!)
  for suite in "${releases[@]}"; do
    mkdir -p "$chroots/logs-$suite"
    (
      start=$SECONDS
      status=0
      bash "$root/scripts/check-release.sh" "$suite" || status=$?
      echo "$suite $((SECONDS - start)) s (beside the rest)" >"$chroots/logs-$suite/release.time"
      exit "$status"
    ) >"$chroots/logs-$suite/release.out" 2>&1 &
    legs+=($!)
  done
else
  echo "test: not root, so the clean install and the other releases are left out" >&2
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
timed "build" cmake --build "$build"
for pid in "${bases[@]}"; do
  wait "$pid" || { echo "test: a minimal Debian for the chroot checks could not be made" >&2; exit 1; }
done
timed "tests" ctest --test-dir "$build" --output-on-failure

# The Debian package, built twice from a copy of the sources and checked (lintian, identical
# builds, dependencies, files).
rm -rf "$build-package"
timed "package" bash "$root/tests/deb_package.sh" "$build-package"
# And on a fresh minimal Debian 12: installed with apt, started as a normal user, purged.
if ((EUID == 0)); then
  timed "clean install" bash "$root/scripts/check-clean-install.sh" bookworm "$build-package"/kerunopi_*.deb
fi

# The same tests again under AddressSanitizer and UndefinedBehaviorSanitizer: the first finding
# fails the run. Only third-party libraries' leaks are suppressed (tests/sanitizers/lsan.supp).
cmake -S "$root" -B "$build-asan" -G Ninja -DKERUNOPI_SANITIZE=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
timed "sanitizer build" cmake --build "$build-asan"
ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1 \
  LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1 \
  timed "sanitizer tests" ctest --test-dir "$build-asan" --output-on-failure

# The time-limit reader under libFuzzer (clang) for a minute, from the seed corpus; new inputs
# go to a scratch directory so the corpus in the repository stays as it is.
cmake -S "$root/fuzz" -B "$build-fuzz" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$build-fuzz"
if ! "$build-fuzz/fuzz_timelimit" -max_total_time=60 -dict="$root/fuzz/timelimit.dict" \
  -artifact_prefix="$build-fuzz/" "$scratch" "$root/fuzz/corpus" 2>"$build-fuzz/fuzz.log"; then
  tail -n 40 "$build-fuzz/fuzz.log" >&2
  echo "test: the fuzzer found a failing input; it is saved in $build-fuzz/" >&2
  exit 1
fi
echo "fuzz_timelimit: $(tail -n 1 "$build-fuzz/fuzz.log")"

# The release checks started at the beginning: each has printed its steps' times.
failed=()
for i in "${!releases[@]}"; do
  suite=${releases[i]}
  wait "${legs[i]}" || failed+=("$suite")
  cat "$chroots/logs-$suite/release.out"
  timings+=("$(cat "$chroots/logs-$suite/release.time")")
done
legs=()

if ((EUID == 0)); then
  timings+=("minimal bookworm (beside the build) $(cat "$chroots/base-bookworm.time")")
fi
joined=$(printf '%s, ' "${timings[@]}")
cpu_used
echo "test: ${joined%, }; in all $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s" \
  "(CPU $((cpu / 60)) min $((cpu % 60)) s; load average now $(cut -d ' ' -f 1-3 /proc/loadavg))"
if ((${#failed[@]} > 0)); then
  echo "test: FAILED on ${failed[*]} (logs in $build-chroots/)" >&2
  exit 1
fi

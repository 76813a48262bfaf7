#!/usr/bin/env bash
# Builds and tests the drill on a Debian release as its build farm and its users would get it,
# in clean minimal chroots of that release (scripts/chroot.sh):
#   1. the source package made from this tree is built there with only its build dependencies
#      (apt-get build-dep), and checked (tests/check_deb.sh: lintian and the package's contents);
#   2. every test is built there, compiler warnings being errors, and run, with what
#      scripts/install-deps.sh installs on that release;
#   3. the built package is installed in a second clean chroot and smoke-tested
#      (scripts/check-clean-install.sh).
# Prints how long each step took and which failed; a failed step stops only those that need it.
# The logs are kept in the chroots' folder (KERUNOPI_CHROOTS, see scripts/chroot.sh).
# Usage: scripts/check-release.sh bookworm|trixie|sid   (as root, with network)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
suite=${1:-}
[[ $suite =~ ^(bookworm|trixie|sid)$ ]] || { echo "usage: check-release.sh bookworm|trixie|sid" >&2; exit 2; }
((EUID == 0)) || { echo "check-release: run as root (debootstrap, chroot, mount)" >&2; exit 1; }
source "$root/scripts/chroot.sh"
trap chroot_finish EXIT
trap 'exit 130' INT TERM

logs=$chroots/logs-$suite
mkdir -p "$logs"
steps=()
failed=()
# Sets cpu to the seconds of CPU this script's finished commands have used. On a busy machine
# they tell better than the clock how long a step takes on a quiet one.
cpu_used() {
  times >"$logs/.times"
  cpu=$(awk 'NR == 2 { for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); s += t[1] * 60 + t[2] } printf "%d", s }' "$logs/.times")
}
step() { # <name> <command>...: one step, its output in $logs/<name>.log
  local name=$1 log="$logs/${1// /-}.log" start=$SECONDS before status=0
  shift
  cpu_used
  before=$cpu
  "$@" >"$log" 2>&1 || status=$?
  cpu_used
  if ((status == 0)); then
    steps+=("$name $((SECONDS - start)) s (CPU $((cpu - before)) s)")
    return 0
  fi
  steps+=("$name $((SECONDS - start)) s (CPU $((cpu - before)) s, FAILED)")
  failed+=("$name")
  tail -n 30 "$log" >&2
  echo "check-release: $suite: $name failed; the whole log is $log" >&2
  return 1
}
report() {
  local IFS=,
  echo "check-release: $suite: ${steps[*]}" | sed 's/,/, /g'
  if ((${#failed[@]} > 0)); then
    echo "check-release: $suite: FAILED: ${failed[*]}" | sed 's/,/, /g'
    exit 1
  fi
  echo "check-release: $suite: package built, suite passed, package installed, smoke test passed"
  exit 0
}

bash "$root/scripts/install-deps.sh"
version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
tree=/build/kerunopi-${version%-*}
step "source package" bash "$root/scripts/package.sh" --source-only "$chroots/source-$suite" || report
step "minimal system" chroot_base "$suite" || report
chroot_open "$suite"
mkdir -m 755 "$chroot/build"
cp "$chroots/source-$suite"/kerunopi_* "$chroot/build/"

step "build dependencies" in_chroot apt-get build-dep -y --no-install-recommends "/build/kerunopi_$version.dsc" ||
  report
step "package build" in_chroot sh -c \
  "cd /build && dpkg-source -x kerunopi_$version.dsc && cd $tree && dpkg-buildpackage -us -uc" || report
deb=$(ls "$chroot"/build/kerunopi_*.deb)
mkdir -p "$chroots/package-$suite"
cp "$deb" "$chroots/package-$suite/"
deb=$chroots/package-$suite/$(basename "$deb")

step "test dependencies" in_chroot bash "$tree/scripts/install-deps.sh" || report
step "package check" in_chroot bash "$tree/tests/check_deb.sh" "/build/$(basename "${deb%.deb}").changes" || true
sed -n 's/^\([EWIPO]: \)/lintian on '"$suite"': \1/p' "$logs/package-check.log"
if step "suite build" in_chroot sh -c \
  "cmake -S $tree -B /build/suite -G Ninja -DCMAKE_COMPILE_WARNING_AS_ERROR=ON && cmake --build /build/suite"; then
  step "suite" in_chroot ctest --test-dir /build/suite --output-on-failure || true
  grep -E '^ *[0-9]+/[0-9]+ Test|tests passed|tests failed' "$logs/suite.log" || true
fi
chroot_close_all

step "clean install" env KERUNOPI_CHROOTS="$chroots" bash "$root/scripts/check-clean-install.sh" "$suite" "$deb" || true
tail -n 2 "$logs/clean-install.log"
report

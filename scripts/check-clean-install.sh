#!/usr/bin/env bash
# Installs the package on a minimal Debian 12 as a new user would get it, and uninstalls it:
# a debootstrap --variant=minbase chroot from the mirror apt on this machine uses (with the
# updates and security suites it has), `apt-get install ./kerunopi_….deb`, then the package's
# smoke test (debian/tests/smoke) as a normal user on Xvfb with an /etc/kerunopi/Data.txt of 90,
# then `apt-get purge` and a look for anything left behind. Prints what the install cost.
# Usage: scripts/check-clean-install.sh [kerunopi_….deb]   (as root; default: build one)
# Takes about four minutes and downloads about 250 MB.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
((EUID == 0)) || { echo "check-clean-install: run as root (debootstrap, chroot, mount)" >&2; exit 1; }

bash "$root/scripts/install-deps.sh"
built=
if (($# == 0)); then
  built=$(mktemp -d /var/tmp/kerunopi-package.XXXXXX)
  set -- "$(bash "$root/scripts/package.sh" "$built")"
fi
deb=$(realpath "$1")

# The suites apt on this machine fetches, and from where: bookworm, and its updates and
# security suites where this machine has them.
mapfile -t repos < <(apt-get indextargets --format '$(RELEASE) $(REPO_URI) $(COMPONENT)' 'Created-By: Packages' |
  awk '$1 ~ /^bookworm(-updates|-security)?$/' | sort -u)
mirror=$(awk '$1 == "bookworm" { print $2; exit }' < <(printf '%s\n' "${repos[@]}"))
[[ -n $mirror ]] || { echo "check-clean-install: apt here has no bookworm suite" >&2; exit 1; }

chroot=$(mktemp -d /var/tmp/kerunopi-clean.XXXXXX)
# It becomes the root directory: apt's download user and the test user must get through it.
chmod 755 "$chroot"
mounted=()
cleanup() {
  local status=$? mount
  # Anything still running inside (an Xvfb left by a failed test) would hold the mounts.
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [[ $(readlink "/proc/$pid/root" 2>/dev/null) == "$chroot" ]] && kill -KILL "$pid" 2>/dev/null
  done
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || true
  done
  if grep -q " $chroot/" /proc/self/mounts; then
    echo "check-clean-install: $chroot still has mounts; not removing it" >&2
  else
    rm -rf --one-file-system "$chroot"
  fi
  [[ -z $built ]] || rm -rf "$built"
  exit "$status"
}
trap cleanup EXIT
in_chroot() { chroot "$chroot" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }

start=$SECONDS
echo "check-clean-install: debootstrap --variant=minbase bookworm from $mirror" >&2
debootstrap --variant=minbase bookworm "$chroot" "$mirror" >"$chroot.log" 2>&1 ||
  { tail -n 30 "$chroot.log" >&2; exit 1; }
rm -f "$chroot.log"
printf '%s\n' "${repos[@]}" | awk '{ print "deb " $2 " " $1 " " $3 }' >"$chroot/etc/apt/sources.list"
bootstrap_time=$((SECONDS - start))

for fs in proc sys dev dev/pts; do
  case $fs in
    proc) mount -t proc proc "$chroot/proc" ;;
    sys) mount -t sysfs sysfs "$chroot/sys" ;;
    dev) mount --bind /dev "$chroot/dev" ;;
    dev/pts) mount -t devpts -o newinstance,ptmxmode=0666 devpts "$chroot/dev/pts" ;;
  esac
  mounted+=("$chroot/$fs")
done
in_chroot apt-get update -qq

# The install a user makes: apt with its defaults, so Recommends come too. For comparison,
# what it would be without them.
cp "$deb" "$chroot/tmp/"
bare=$(in_chroot apt-get install -qq --print-uris --no-install-recommends "/tmp/$(basename "$deb")" |
  awk '/^\x27/ { n++; size += $3 } END { printf "%d packages to download, %.0f MB", n, size / 1e6 }')
before=$(in_chroot dpkg-query -W -f '${Package}\n' | wc -l)
start=$SECONDS
in_chroot apt-get install -y "/tmp/$(basename "$deb")" >"$chroot/tmp/install.log" 2>&1 ||
  { tail -n 30 "$chroot/tmp/install.log" >&2; exit 1; }
install_time=$((SECONDS - start))
after=$(in_chroot dpkg-query -W -f '${Package}\n' | wc -l)
download=$(sed -n 's/^Need to get \([^ ]* [kMG]*B\).*/\1/p' "$chroot/tmp/install.log" | head -n 1)
used=$(sed -n 's/^After this operation, \(.*\) of additional disk space will be used\./\1/p' "$chroot/tmp/install.log")

# The smoke test needs a few tools of its own; they are not part of what the package costs.
tools=$(sed -n '/^Depends:/,/^[A-Z]/{/^ /p}' "$root/debian/tests/control" | tr -d ' ,' | grep -vx kerunopi)
in_chroot apt-get install -y --no-install-recommends $tools >/dev/null 2>&1

# An administrator's limit for every new user, then a new user's first launch.
printf '90\n' >"$chroot/etc/kerunopi/Data.txt"
in_chroot useradd --create-home pupil
install -m 0755 "$root/debian/tests/smoke" "$chroot/usr/local/bin/kerunopi-smoke"
in_chroot runuser -u pupil -- env HOME=/home/pupil dbus-run-session -- /usr/local/bin/kerunopi-smoke \
  2> >(grep -v 'dbus-daemon\|SpiRegistry\|XDG_RUNTIME_DIR' >&2)
rm "$chroot/usr/local/bin/kerunopi-smoke"

# Purged, the package leaves nothing behind in /usr or /etc.
in_chroot apt-get purge -y kerunopi >/dev/null
failures=0
left=$(cd "$chroot" && find usr etc -name '*kerunopi*' -o -name '*Kerunopi*')
if [[ -n $left ]]; then
  echo "FAIL: left after purge: $left" >&2
  failures=1
fi
while read -r path; do
  [[ -e $chroot/$path && ! -d $chroot/$path ]] && { echo "FAIL: left after purge: /$path" >&2; failures=1; }
done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./||')

echo "check-clean-install: debootstrap ${bootstrap_time} s; installing $(basename "$deb") added $((after - before)) packages," \
  "downloaded ${download:-nothing}, used ${used:-no} more disk space, in ${install_time} s" \
  "(without Recommends: $bare)"
((failures == 0)) || exit 1
echo "check-clean-install: installed, shown with the administrator's 90 s, purged without a trace"

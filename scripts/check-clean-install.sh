#!/usr/bin/env bash
# Installs the package on a minimal Debian (12 "bookworm", 13 "trixie" or sid) as a new user
# would get it, and uninstalls it: a debootstrap --variant=minbase chroot from the mirror apt on
# this machine uses (see scripts/chroot.sh), `apt-get install ./kerunopi_….deb`, then the
# package's smoke test (debian/tests/smoke) as a normal user on Xvfb with an
# /etc/kerunopi/Data.txt of 90, then `apt-get purge` and a look for anything left behind. Prints
# what the install cost.
# Usage: scripts/check-clean-install.sh <suite> [kerunopi_….deb]   (as root)
#   Without a package, one is built here, which suits only this machine's own release; for
#   another, scripts/check-release.sh builds one there and runs this.
# Takes about four minutes and downloads about 250 MB.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
suite=${1:-}
[[ $suite =~ ^(bookworm|trixie|sid)$ ]] || { echo "usage: check-clean-install.sh bookworm|trixie|sid [kerunopi_….deb]" >&2; exit 2; }
shift
((EUID == 0)) || { echo "check-clean-install: run as root (debootstrap, chroot, mount)" >&2; exit 1; }
if (($# == 0)) && [[ $suite != "$(. /etc/os-release && echo "${VERSION_CODENAME:-}")" ]]; then
  echo "check-clean-install: a package built here does not suit $suite; give one built there" >&2
  exit 2
fi
built=
source "$root/scripts/chroot.sh"
trap 'chroot_finish; [[ -z $built ]] || rm -rf "$built"' EXIT
trap 'exit 130' INT TERM

bash "$root/scripts/install-deps.sh"
if (($# == 0)); then
  built=$(mktemp -d /var/tmp/kerunopi-package.XXXXXX)
  set -- "$(bash "$root/scripts/package.sh" "$built")"
fi
deb=$(realpath "$1")

start=$SECONDS
echo "check-clean-install: minimal $suite: $(chroot_base "$suite")" >&2
chroot_open "$suite"
bootstrap_time=$((SECONDS - start))

# The install a user makes: apt with its defaults, so Recommends come too. For comparison,
# what it would be without them.
cp "$deb" "$chroot/tmp/"
bare=$(in_chroot apt-get install -s --no-install-recommends "/tmp/$(basename "$deb")" | grep -c '^Inst ')
before=$(in_chroot dpkg-query -W -f '${Package}\n' | wc -l)
start=$SECONDS
in_chroot apt-get install -y "/tmp/$(basename "$deb")" >"$chroot/tmp/install.log" 2>&1 ||
  { tail -n 30 "$chroot/tmp/install.log" >&2; exit 1; }
install_time=$((SECONDS - start))
after=$(in_chroot dpkg-query -W -f '${Package}\n' | wc -l)
# "Need to get 12 MB/182 MB of archives" when some were downloaded before, for another chroot.
download=$(sed -n 's/^Need to get \(.*\) of archives\./\1/p' "$chroot/tmp/install.log" | head -n 1)
used=$(sed -n 's/^After this operation, \(.*\) of additional disk space will be used\./\1/p' "$chroot/tmp/install.log")

# The smoke test needs a few tools of its own; they are not part of what the package costs.
tools=$(sed -n '/^Depends:/,/^[A-Z]/{/^ /p}' "$root/debian/tests/control" | tr -d ' ,' | grep -vx kerunopi)
in_chroot apt-get install -y --no-install-recommends $tools >/dev/null 2>&1

# An administrator's limit for every new user, then a new user's first launch.
printf '90\n' >"$chroot/etc/kerunopi/Data.txt"
in_chroot useradd --create-home pupil
install -m 0755 "$root/debian/tests/smoke" "$chroot/usr/local/bin/kerunopi-smoke"
start=$SECONDS
in_chroot runuser -u pupil -- env HOME=/home/pupil dbus-run-session -- /usr/local/bin/kerunopi-smoke \
  2> >(grep -v 'dbus-daemon\|SpiRegistry\|XDG_RUNTIME_DIR' >&2)
smoke_time=$((SECONDS - start))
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

echo "check-clean-install: $suite: minimal system ${bootstrap_time} s; installing $(basename "$deb") added" \
  "$((after - before)) packages (without Recommends: $bare), downloaded ${download:-nothing}, used ${used:-no}" \
  "more disk space, in ${install_time} s; smoke test ${smoke_time} s"
((failures == 0)) || exit 1
echo "check-clean-install: installed, shown with the administrator's 90 s, purged without a trace"

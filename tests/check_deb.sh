#!/usr/bin/env bash
# Checks a built Debian package as a distribution's reviewer would: lintian --pedantic finds no
# error or warning, and the .deb holds what a clean machine needs (the dependencies, the files of
# a plain install with the manual pages, the administrator's Data.txt as a conffile, a metainfo
# release entry for this version).
# Usage: check_deb.sh <kerunopi_…_amd64.changes>   (the .deb beside it; from deb_package.sh and
#        scripts/check-release.sh, on the release the package was built on)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
id=io.github.kerunopi.Kerunopi
changes=${1:?usage: check_deb.sh <kerunopi_…_amd64.changes>}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
deb=$(dirname "$changes")/kerunopi_${version}_$(dpkg-architecture -q DEB_HOST_ARCH).deb
[[ -f $deb ]] || { echo "check_deb: no $deb beside $changes" >&2; exit 1; }
dpkg-deb --info "$deb"

# --- lintian: no error and no warning; info and pedantic tags and overrides are shown, not failed.
# Judged by its output: Debian 12's lintian with --show-overrides also fails on overridden warnings.
lintian --pedantic --display-info --show-overrides --fail-on none "$changes" >"$work/lintian.log" 2>&1 ||
  fail "lintian did not run"
cat "$work/lintian.log"
grep -q '^[EW]: ' "$work/lintian.log" && fail "lintian reports errors or warnings"

# --- Control fields.
field() { dpkg-deb --field "$deb" "$1"; }
[[ $(field Package) == kerunopi ]] || fail "Package is '$(field Package)'"
[[ $(field Version) == "$version" ]] || fail "Version is '$(field Version)'"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^@\>]+\>$ ]] || fail "Maintainer has no address: $(field Maintainer)"

# Whole package names in Depends: the Qt libraries from the binary (named with t64 since the
# 64-bit time_t change, Debian 13 on), SDL (loaded at run time, so named in debian/control), the
# two faces the window is laid out for. The last fallback face and the Wayland plugin are only
# recommended.
depends=$(field Depends)
for package in libqt6core6 libqt6gui6 libqt6widgets6; do
  [[ ", $depends," =~ ,\ "$package"(t64)?[\ ,] ]] || fail "Depends lacks $package: $depends"
done
for package in libsdl2-2.0-0 fonts-motoya-l-maruberi fonts-ipafont-gothic; do
  [[ ", $depends," =~ ,\ "$package"[\ ,] ]] || fail "Depends lacks $package: $depends"
done
# The drill takes any SDL 2 that has every function it calls, so the package asks for the first
# version that has them all: the highest of their versions in this machine's libsdl2 symbols file.
# The names the drill looks up are constants in the program's read-only data.
sdl_symbols=(/var/lib/dpkg/info/libsdl2-2.0-0:*.symbols)
mkdir "$work/program"
dpkg-deb --fsys-tarfile "$deb" | tar -xf - -C "$work/program" ./usr/bin/kerunopi
objcopy -O binary --only-section=.rodata "$work/program/usr/bin/kerunopi" "$work/program/rodata"
mapfile -t sdl_functions < <(strings "$work/program/rodata" | grep -E '^SDL_[A-Z][a-z][A-Za-z]+$' | sort -u)
((${#sdl_functions[@]} > 0)) || fail "usr/bin/kerunopi names no SDL function"
sdl_needed=0
for function in "${sdl_functions[@]}"; do
  since=$(awk -v symbol="$function@Base" '$1 == symbol { print $2 }' "${sdl_symbols[@]}")
  if [[ -z $since ]]; then
    fail "the drill calls $function, which libsdl2-2.0-0 does not have"
  elif dpkg --compare-versions "$since" gt "$sdl_needed"; then
    sdl_needed=$since
  fi
done
[[ ", $depends," == *", libsdl2-2.0-0 (>= $sdl_needed),"* ]] ||
  fail "Depends should ask for libsdl2-2.0-0 (>= $sdl_needed), the first with ${sdl_functions[*]}: $depends"
for package in fonts-noto-cjk qt6-wayland; do
  [[ ", $depends," =~ ,\ "$package"[\ ,] ]] && fail "Depends has $package, which is only recommended"
  [[ ", $(field Recommends)," =~ ,\ "$package"[\ ,] ]] || fail "Recommends lacks $package: $(field Recommends)"
done

# --- Files: those of a plain install (tests/installed_files.txt) under /usr, with etc/ at the
# root and the manual pages compressed, and Debian's changelog and lintian overrides.
expected=$({
  grep -v '^#' "$here/installed_files.txt" | sed -e '/^etc\//!s|^|usr/|' -e 's|\(/man[1-9]/.*\)$|\1.gz|'
  printf '%s\n' usr/share/doc/kerunopi/changelog.Debian.gz usr/share/lintian/overrides/kerunopi
} | LC_ALL=C sort)
packaged=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./||' | LC_ALL=C sort)
if [[ $packaged != "$expected" ]]; then
  fail "packaged files differ from the expected (< expected, > packaged):"
  diff <(echo "$expected") <(echo "$packaged") >&2 || true
fi
modes=$(dpkg-deb --contents "$deb")
for program in kerunopi kerunopi-launch; do
  grep -Eq "^-rwxr-xr-x root/root .* \./usr/bin/$program\$" <<<"$modes" ||
    fail "usr/bin/$program is not an executable owned by root"
done

# An administrator's change to the time limit survives upgrades.
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles >"$work/conffiles"
[[ $(cat "$work/conffiles") == /etc/kerunopi/Data.txt ]] || fail "conffiles are: $(cat "$work/conffiles")"
[[ $(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./etc/kerunopi/Data.txt) == 60 ]] ||
  fail "/etc/kerunopi/Data.txt does not hold 60"

# Software centres show the release list; a version bump needs its own entry there.
metainfo=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/metainfo/$id.metainfo.xml")
grep -q "<release version=\"${version%-*}\" date=\"[0-9-]*\"" <<<"$metainfo" ||
  fail "the metainfo has no release entry for ${version%-*}"

if ((failures > 0)); then
  echo "check_deb: $failures check(s) failed" >&2
  exit 1
fi
echo "check_deb: all checks passed"

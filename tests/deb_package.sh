#!/usr/bin/env bash
# Builds the Debian packages with scripts/package.sh, then again from the source package alone
# in another folder, and checks them as a distribution's reviewer would: lintian --pedantic
# finds no error or warning, the two builds are byte for byte the same, and the .deb holds what
# a clean machine needs (the dependencies, the files of a plain install with the manual pages,
# the administrator's Data.txt as a conffile, a metainfo release entry for this version).
# Usage: deb_package.sh   (from scripts/test.sh; the working tree is left as it is)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
id=io.github.kerunopi.Kerunopi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)

# The first build also makes the source package, so lintian sees that too.
deb=$(bash "$root/scripts/package.sh" --source "$work/first")
dpkg-deb --info "$deb"

# The second starts from that source package alone, as a distribution's builder would, in
# another folder. (No space in its path: dpkg-buildflags then leaves out the
# -ffile-prefix-map that keeps the build folder out of the binary.)
second=$work/second/at/a/longer/path
mkdir -p "$(dirname "$second")"
dpkg-source -x "$work/first/kerunopi_$version.dsc" "$second" >/dev/null 2>&1
if ! (cd "$second" && dpkg-buildpackage -us -uc -b) >"$work/second.log" 2>&1; then
  tail -n 40 "$work/second.log" >&2
  echo "deb_package: the source package does not build" >&2
  exit 1
fi
again=$(dirname "$second")/$(basename "$deb")

# --- Reproducible: the same sources give the same bytes, whatever the build folder.
[[ -f $again ]] || fail "the build from the source package made no $(basename "$deb")"
for built in "$deb" "${deb/kerunopi_/kerunopi-dbgsym_}"; do
  name=$(basename "$built")
  cmp -s "$built" "$(dirname "$again")/$name" || fail "two builds of $name differ"
done

# --- lintian: no error and no warning; info and pedantic tags are shown, not failed.
changes=("$work/first"/*.changes)
lintian --pedantic --display-info --fail-on error,warning "${changes[@]}" >"$work/lintian.log" 2>&1 ||
  fail "lintian reports errors or warnings, or did not run"
cat "$work/lintian.log"

# --- Control fields.
field() { dpkg-deb --field "$deb" "$1"; }
[[ $(field Package) == kerunopi ]] || fail "Package is '$(field Package)'"
[[ $(field Version) == "$version" ]] || fail "Version is '$(field Version)'"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^@\>]+\>$ ]] || fail "Maintainer has no address: $(field Maintainer)"

# Whole package names in Depends: the Qt libraries from the binary, SDL (loaded at run time, so
# named in debian/control), the two faces the window is laid out for. The last fallback face and the Wayland plugin are only recommended.
depends=$(field Depends)
for package in libqt6core6 libqt6gui6 libqt6widgets6 libsdl2-2.0-0 fonts-motoya-l-maruberi fonts-ipafont-gothic; do
  [[ ", $depends," =~ ,\ "$package"[\ ,] ]] || fail "Depends lacks $package: $depends"
done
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
  echo "deb_package: $failures check(s) failed" >&2
  exit 1
fi
echo "deb_package: all checks passed"

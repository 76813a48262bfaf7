#!/usr/bin/env bash
# Builds the Debian packages with scripts/package.sh, then again from the source package alone
# in another folder: the two builds must be byte for byte the same. Then checks them as a
# distribution's reviewer would (tests/check_deb.sh).
# Usage: deb_package.sh [folder]   (from scripts/test.sh; the working tree is left as it is)
#   The first build's packages are left in the folder, if one is given, for further tests.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
keep=${1:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)

# The first build also makes the source package, so lintian sees that too.
deb=$(bash "$root/scripts/package.sh" --source "$work/first")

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

checked=0
bash "$here/check_deb.sh" "$work/first"/*.changes || checked=$?

# Reproducible: the same sources give the same bytes, whatever the build folder.
differ=()
for built in "$deb" "${deb/kerunopi_/kerunopi-dbgsym_}"; do
  cmp -s "$built" "$(dirname "$again")/$(basename "$built")" || differ+=("$(basename "$built")")
done
if ((${#differ[@]} > 0 || checked != 0)); then
  ((${#differ[@]} == 0)) || echo "FAIL: two builds differ, or the second made none: ${differ[*]}" >&2
  echo "deb_package: failed" >&2
  exit 1
fi
if [[ -n $keep ]]; then
  mkdir -p "$keep"
  cp "$work/first"/kerunopi*.deb "$keep/"
fi
echo "deb_package: all checks passed"

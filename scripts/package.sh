#!/usr/bin/env bash
# Installs what is missing and builds the Debian package with dpkg-buildpackage, from a copy of
# the sources (the files git knows, as they are now), so the working tree stays as it is.
# Usage: scripts/package.sh [--source|--source-only] [output-folder]   (default: build-pkg)
#   --source       also build the source package (.dsc, .orig.tar.gz, .debian.tar.xz)
#   --source-only  build only the source package, to build the .deb elsewhere
# Prints the path of the .deb (the .dsc with --source-only), e.g.
# build-pkg/kerunopi_1.0.0-1_amd64.deb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_opts=(-b)
case ${1:-} in
  --source) build_opts=(); shift ;;
  --source-only) build_opts=(-S); shift ;;
esac
out=${1:-$root/build-pkg}

bash "$root/scripts/install-deps.sh"
git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
  { echo "package: $root is not a git checkout" >&2; exit 1; }

version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
upstream=${version%-*}
epoch=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Timestamp)
arch=$(dpkg-architecture -q DEB_HOST_ARCH)
src=kerunopi-$upstream

mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -rf "${out:?}/$src"
mkdir "$out/$src"
# Tracked and new files, without deleted ones; dates from the changelog, so the copy does not
# depend on when the tree was checked out.
(cd "$root" && git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [[ -e $f ]] && printf '%s\0' "$f"; done |
  tar --null -T - -cf -) | tar -xf - -C "$out/$src"
find "$out/$src" -exec touch -h -d "@$epoch" {} +

# The upstream tarball: everything but debian/, packed the same way every time.
tar -C "$out" --sort=name --mtime="@$epoch" --owner=0 --group=0 --numeric-owner \
  --exclude="$src/debian" -cf - "$src" | gzip -n9 >"$out/kerunopi_$upstream.orig.tar.gz"

log=$out/build.log
if ! (cd "$out/$src" && dpkg-buildpackage -us -uc "${build_opts[@]}") >"$log" 2>&1; then
  tail -n 60 "$log" >&2
  echo "package: dpkg-buildpackage failed; the whole log is in $log" >&2
  exit 1
fi
rm -rf "${out:?}/$src"
if [[ ${build_opts[*]} == -S ]]; then
  echo "$out/kerunopi_$version.dsc"
  exit 0
fi
deb=$out/kerunopi_${version}_$arch.deb
[[ -f $deb ]] || { echo "package: $deb was not made" >&2; exit 1; }
echo "$deb"

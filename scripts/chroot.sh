# Clean Debian systems to build, test and install the drill in, sourced by the scripts that need
# them (as root): a minimal debootstrap of a release from the mirror this machine's apt uses,
# copied afresh for each use, with the file systems the tests need mounted and always unmounted
# again. The copies of one release share an apt archive, so nothing is downloaded twice.
#
# KERUNOPI_CHROOTS names the folder for the minimal systems and archives; scripts/test.sh sets it
# so that the scripts it runs share them, and removes it. Without it a script makes its own and
# removes it when it ends.

chroots=${KERUNOPI_CHROOTS:-}
chroots_own=
if [[ -z $chroots ]]; then
  chroots=$(mktemp -d /var/tmp/kerunopi-chroots.XXXXXX)
  chroots_own=1
fi
mkdir -p "$chroots"
chroots=$(realpath "$chroots")
opened=()
mounted=()

# The apt lines for a release: those of this machine's apt for bookworm, with its updates and
# security suites where it has them (sid has neither).
chroot_sources() { # <suite>
  apt-get indextargets --format '$(RELEASE) $(REPO_URI) $(COMPONENT)' 'Created-By: Packages' |
    awk -v suite="$1" '$1 ~ /^bookworm(-updates|-security)?$/ {
      sub(/^bookworm/, suite, $1)
      if (suite == "sid" && $1 != "sid") next
      print "deb " $2 " " $1 " " $3
    }' | sort -u
}

# The minimal system of a release, made once per folder (callers running at the same time wait
# for one another), with apt's lists fetched. Prints how long it took, or that it was there.
chroot_base() { # <suite>
  local suite=$1 base start mirror
  base=$chroots/base-$suite
  (
    flock 9
    [[ -f $base/.complete ]] && { echo "already made"; exit 0; }
    start=$SECONDS
    mirror=$(chroot_sources "$suite" | awk -v suite="$suite" '$3 == suite { print $2; exit }')
    [[ -n $mirror ]] || { echo "chroot: apt here has no bookworm suite to take the mirror from" >&2; exit 1; }
    rm -rf --one-file-system "$base"
    debootstrap --variant=minbase "$suite" "$base" "$mirror" >"$base.log" 2>&1 ||
      { tail -n 30 "$base.log" >&2; echo "chroot: debootstrap $suite failed" >&2; exit 1; }
    # It becomes the root directory: apt's download user and the test users must get through it.
    chmod 755 "$base"
    chroot_sources "$suite" >"$base/etc/apt/sources.list"
    # The mirror may be a snapshot (this one's sid is): its Release files may have expired.
    echo 'Acquire::Check-Valid-Until "false";' >"$base/etc/apt/apt.conf.d/50snapshot-mirror"
    # A system thrown away after the run needs no syncing after each file dpkg unpacks: on a
    # busy machine that made installing the build dependencies ten times faster (34 s, not 328).
    echo force-unsafe-io >"$base/etc/dpkg/dpkg.cfg.d/unsafe-io"
    chroot "$base" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin apt-get update -qq >>"$base.log" 2>&1 ||
      { tail -n 30 "$base.log" >&2; echo "chroot: apt-get update in $suite failed" >&2; exit 1; }
    mkdir -p "$chroots/archives-$suite/partial"
    touch "$base/.complete"
    echo "$((SECONDS - start)) s"
  ) 9>"$base.lock"
}

# A fresh copy of the release's minimal system, mounted for apt, servers and tests; sets $chroot.
chroot_open() { # <suite>
  local suite=$1 fs
  chroot_base "$suite" >/dev/null
  chroot=$(mktemp -d "$chroots/$suite.XXXXXX")
  opened+=("$chroot")
  cp -a "$chroots/base-$suite/." "$chroot/"
  rm "$chroot/.complete"
  for fs in proc sys dev dev/pts dev/shm var/cache/apt/archives; do
    case $fs in
      proc) mount -t proc proc "$chroot/proc" ;;
      sys) mount -t sysfs sysfs "$chroot/sys" ;;
      dev) mount --bind /dev "$chroot/dev" ;;
      dev/pts) mount -t devpts -o newinstance,ptmxmode=0666 devpts "$chroot/dev/pts" ;;
      # Sound servers and X servers share memory through it.
      dev/shm) mount -t tmpfs -o mode=1777 tmpfs "$chroot/dev/shm" ;;
      var/cache/apt/archives) mount --bind "$chroots/archives-$suite" "$chroot/var/cache/apt/archives" ;;
    esac
    mounted+=("$chroot/$fs")
  done
}

in_chroot() {
  chroot "$chroot" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}

# Ends whatever still runs inside (a server left by a failed test would hold the mounts),
# unmounts, and removes the copies.
chroot_close_all() {
  local dir pid i tries
  for dir in "${opened[@]}"; do
    for tries in 1 2 3 4 5; do
      local found=
      for pid in $(ls /proc | grep -E '^[0-9]+$'); do
        [[ $(readlink "/proc/$pid/root" 2>/dev/null) == "$dir" ]] && { kill -KILL "$pid" 2>/dev/null; found=1; }
      done
      [[ -n $found ]] || break
      sleep 0.2
    done
  done
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || true
  done
  mounted=()
  for dir in "${opened[@]}"; do
    if grep -q " $dir/" /proc/self/mounts; then
      echo "chroot: $dir still has mounts; not removing it" >&2
    else
      rm -rf --one-file-system "$dir"
    fi
  done
  opened=()
}

# For the exit trap: closes the copies, and removes the folder if it is this script's own.
chroot_finish() {
  chroot_close_all
  [[ -n $chroots_own ]] && ! grep -q " $chroots/" /proc/self/mounts && rm -rf --one-file-system "$chroots"
  return 0
}

# Removes a shared chroots folder but its logs, unmounting first whatever a stopped run left
# mounted in it.
chroot_remove() { # <folder>
  local folder=$1 mount
  [[ -d $folder ]] || return 0
  while read -r mount; do
    umount -l "$mount" || true
  done < <(awk -v folder="$folder/" 'index($2, folder) == 1 { print $2 }' /proc/self/mounts | sort -r)
  find "$folder" -mindepth 1 -maxdepth 1 ! -name 'logs-*' -exec rm -rf --one-file-system {} +
}

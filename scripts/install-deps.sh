#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the drill needs.
# Silent when everything is already there; names what is missing when it cannot install.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-base-private-dev libgl-dev
  libsdl2-dev pulseaudio pulseaudio-utils
  pipewire pipewire-pulse pipewire-bin wireplumber dbus
  fonts-motoya-l-maruberi fonts-ipafont-gothic fonts-noto-cjk fontconfig
  xvfb xauth xdotool imagemagick
  qt6-wayland weston at-spi2-core python3-pyatspi
  # The sanitizer and fuzzer runtime of the default clang, whatever its version (14 on Debian 12).
  clang libclang-rt-dev
  libxcb-damage0-dev fonts-dejavu-core
  desktop-file-utils appstream dpkg-dev file
  build-essential debhelper lintian man-db debootstrap
  valgrind
  fcitx5 fcitx5-mozc fcitx5-frontend-qt6 ibus ibus-mozc xclip
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$p")
done
((${#missing[@]} == 0)) && exit 0

if ! command -v apt-get >/dev/null; then
  echo "install-deps: not a Debian system; please install: ${missing[*]}" >&2
  exit 1
fi
sudo=()
if ((EUID != 0)); then
  if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    sudo=(sudo)
  else
    echo "install-deps: need root to install: ${missing[*]}" >&2
    echo "install-deps: run as root, or: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq >&2
if ! "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; then
  echo "install-deps: apt-get could not install: ${missing[*]}" >&2
  exit 1
fi

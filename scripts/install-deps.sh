#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Runs as root or through sudo; does nothing when everything is present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang
  qt6-base-dev qt6-base-dev-tools qt6-base-private-dev libqt6sql6-sqlite qt6-svg-dev libgl-dev
  libsqlite3-dev nlohmann-json3-dev libcpp-httplib-dev libarchive-dev libssl-dev openssl
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils x11-xserver-utils xdotool imagemagick xcompmgr hsetroot tint2
  libxcb1-dev
  dbus dunst libnotify-bin fonts-dejavu-core fonts-noto-color-emoji sqlite3 trayer
  libdw-dev desktop-file-utils libglib2.0-bin
  weston xwayland qt6-wayland
  clang-format-14
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

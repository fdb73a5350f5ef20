#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need (skips what is present).
set -euo pipefail
pkgs=(
  build-essential cmake ninja-build pkg-config clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev
  nlohmann-json3-dev libbrotli-dev libicu-dev libssl-dev libasio-dev
  xvfb xauth xdotool imagemagick x11-utils fonts-dejavu-core
  binutils-mingw-w64-x86-64 gcc-mingw-w64-x86-64
  python3 python3-gi gir1.2-atspi-2.0 at-spi2-core openssl iproute2 util-linux procps strace
  dpkg-dev file lintian desktop-file-utils appstream xdg-utils
  gvfs gvfs-backends gvfs-daemons gvfs-fuse fuse3 libglib2.0-bin dbus-daemon
  rclone apache2-bin gnome-keyring gcr libsecret-tools locales
  openbox xfwm4 metacity mutter weston
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the demo need; with --tests
# also those only the tests and the desktop runs use (tools/test.sh asks for
# them). Idempotent: when everything is there it only checks and returns.
#
#   bash tools/setup.sh            building the programs and running the demo
#   bash tools/setup.sh --tests    the same, and the test suite's pieces
set -euo pipefail

tests=0
case ${1:-} in
  "") ;;
  --tests) tests=1 ;;
  *) echo "usage: setup.sh [--tests]" >&2; exit 2 ;;
esac

# Building the programs and running the demo: the compilers and libraries,
# the private session bus, what the window shows (fonts, image formats, Qt's
# own texts in the UI's language, the file kinds its file dialog lists), and
# openssl for tools/package.sh's throw-away signing key.
packages=(
  cmake ninja-build g++ ccache pkg-config
  qt6-base-dev qt6-websockets-dev qt6-httpserver-dev qt6-image-formats-plugins
  # the program's icon is rendered from its drawing at build time; the
  # window asks the Wayland compositor whether it can be activated
  qt6-svg-dev libwayland-dev
  # a portal dialog on Wayland is made a child of the window through an
  # export of its surface: the protocol's XML, and the toolkit's native
  # interface that names the surface
  wayland-protocols qt6-base-private-dev
  qcoro-qt6-dev nlohmann-json3-dev
  libssl-dev libsqlite3-dev libglib2.0-dev dbus-daemon
  openssl python3
  libqrencode-dev
  fonts-inter fonts-noto-color-emoji fonts-fork-awesome
  qt6-translations-l10n shared-mime-info
)

# Only the tests and the desktop runs (tools/test.sh, demo.sh's --atspi,
# --wayland, --keyring and --notify).
test_packages=(
  libgtest-dev libgmock-dev
  libsecret-1-dev
  unzip lintian
  zbar-tools
  at-spi2-core python3-pyatspi
  # tools/structure_exact.py reads the sources through libclang
  python3-clang-14
  # the desktops the window is tried on: X with a window manager and a
  # compositor, Wayland, the real keyring, a notification server and the
  # desktop's file dialogs
  xvfb xauth x11-utils xdotool imagemagick openbox picom weston qt6-wayland
  # a Wayland compositor that exports windows (xdg-foreign), which weston
  # does not: a portal dialog's parent is tried under it
  sway
  gnome-keyring libsecret-tools dbus-x11 dunst
  xdg-desktop-portal xdg-desktop-portal-gtk
  # the helper's user checks are tried against a real polkitd on a private
  # system bus; the package tests ask polkit about the package's actions
  # (pkaction, pkexec) and read its programs' dynamic sections (readelf)
  polkitd pkexec binutils
  # the package build: hardening flags and library dependencies
  dpkg-dev
  # the suite is also run beside a load of as many workers as cores
  stress-ng
)

missing=()
[ "$tests" -eq 1 ] && packages+=("${test_packages[@]}")
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "setup: need root or sudo to install ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the local service stack need.
# Idempotent and quiet: does nothing when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl openssl unzip
  python3 python3-pip
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev libqt6svg6 qt6-l10n-tools
  libqt6opengl6-dev qt6-qpa-plugins
  qcoro-qt6-dev qtkeychain-qt6-dev
  libssl-dev nlohmann-json3-dev libxcb1-dev libxcb-xinput-dev xdotool
  libgrpc++-dev libprotobuf-dev protobuf-compiler protobuf-compiler-grpc
  g++-mingw-w64-x86-64
  fonts-dejavu-core fonts-noto-core fonts-noto-color-emoji
  xvfb xauth pulseaudio pulseaudio-utils libpulse-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-pulseaudio lame libsndfile1-dev
  chromium libnss3-tools
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "setup: installing ${missing[*]} needs root: run as root or install sudo" >&2; exit 1; }
  SUDO="sudo"
fi
echo "setup: installing Debian packages (${#missing[@]} missing; the first time takes a while)"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq >/dev/null || { echo "setup: apt-get update failed (is the Debian mirror reachable?)" >&2; exit 1; }
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null \
  || { echo "setup: apt-get install failed" >&2; exit 1; }

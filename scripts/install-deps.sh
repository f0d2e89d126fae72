#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Safe to run repeatedly:
# it only calls apt-get when something is missing.
set -euo pipefail

PKGS=(
  g++ cmake ninja-build ccache mold pkg-config
  libcpp-httplib-dev nlohmann-json3-dev libsqlite3-dev sqlite3
  libspdlog-dev libfmt-dev libssl-dev libutf8proc-dev libsodium-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev
  libxlsxwriter-dev libzip-dev libpugixml-dev libpoppler-cpp-dev
  curl
)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# The browser client is built with Node (20 or newer: the image's own build is kept when present,
# since its package already carries npm) and tested in Debian's Chromium.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi
if ! command -v chromium >/dev/null 2>&1; then
  missing+=(chromium)
fi

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "Installing missing packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

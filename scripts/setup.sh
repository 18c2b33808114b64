#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the program need.
# Safe to run again: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libfmt-dev nlohmann-json3-dev libcpp-httplib-dev libcurl4-openssl-dev libssl-dev
  unixodbc unixodbc-dev tdsodbc freetds-bin
  libzip-dev libexpat1-dev libpng-dev
  libfreetype-dev fonts-crosextra-carlito fonts-dejavu-core libutf8proc-dev
  libre2-dev libsqlite3-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  poppler-utils python3 python3-openpyxl python3-aiosmtpd python3-reportlab python3-pil
  g++-mingw-w64-x86-64
  nodejs chromium zbar-tools
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# node and npm run the page tests and the tedious client tests; a machine may have them from
# elsewhere than Debian, so only their absence brings Debian's packages
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

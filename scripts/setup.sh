#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the program need.
# Safe to run again: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libfmt-dev nlohmann-json3-dev libcpp-httplib-dev libcurl4-openssl-dev libssl-dev
  unixodbc unixodbc-dev tdsodbc freetds-bin
  libzip-dev libexpat1-dev libpng-dev
  libfreetype-dev fonts-crosextra-carlito fonts-dejavu-core fonts-wqy-microhei libutf8proc-dev
  libre2-dev libsqlite3-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  poppler-utils python3 python3-openpyxl python3-aiosmtpd python3-reportlab python3-pil
  g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix libz-mingw-w64-dev mingw-w64-tools wine64
  dpkg-dev xz-utils
  nodejs chromium zbar-tools
)

# The Windows prefix (scripts/win-prefix.sh) builds its libraries from Debian's source packages,
# which need deb-src entries beside the binary ones.
SRC_LIST=/etc/apt/sources.list.d/lumeo-deb-src.sources
need_update=""
if [ ! -f "$SRC_LIST" ]; then
  SUDO_W=""
  if [ "$(id -u)" -ne 0 ]; then SUDO_W="sudo"; fi
  $SUDO_W tee "$SRC_LIST" >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  need_update=1
fi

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

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -eq 0 ]; then
  if [ -n "$need_update" ]; then $SUDO apt-get update -qq; fi
  exit 0
fi

echo "setup: installing ${missing[*]}"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Builds the third-party libraries of the Windows program into a prefix outside the checkout and
# prints the prefix's path as the last line of standard output.
#
# Every library comes from Debian's archive: zlib from libz-mingw-w64-dev as installed, the others
# from their Debian source packages (apt-get source: the version the archive serves, with Debian's
# patches), cross-compiled with mingw-w64's posix-threads compilers as static libraries. Only the
# parts the program uses are built: OpenSSL's libcrypto alone, curl with HTTP(S) and SMTP(S) over
# Schannel, FreeType and libzip without optional codecs.
#
# The prefix is cached under $LUMEO_WIN_CACHE (default ~/.cache/lumeo-win), keyed by a hash of this
# script, and built only when missing; a lock lets concurrent runs wait for one build.
set -euo pipefail

SCRIPT="$(readlink -f "$0")"
CACHE=${LUMEO_WIN_CACHE:-$HOME/.cache/lumeo-win}
KEY=$(sha256sum "$SCRIPT" | cut -c1-16)
PREFIX="$CACHE/prefix-$KEY"
JOBS=${JOBS:-8}
HOST=x86_64-w64-mingw32
SOURCES=(fmtlib openssl libpng1.6 freetype libzip expat googletest curl cpp-httplib)

log() { echo "win-prefix: $*" >&2; }
die() { log "$*"; exit 1; }

if [ -f "$PREFIX/.complete" ]; then echo "$PREFIX"; exit 0; fi

mkdir -p "$CACHE"
exec 9>"$CACHE/lock"
flock 9
if [ -f "$PREFIX/.complete" ]; then echo "$PREFIX"; exit 0; fi

for tool in $HOST-gcc-posix $HOST-g++-posix $HOST-ar $HOST-ranlib $HOST-windres cmake ninja make perl dpkg-source; do
  command -v "$tool" >/dev/null || die "$tool is missing: run scripts/setup.sh"
done
[ -f /usr/$HOST/lib/libz.a ] || die "zlib for mingw-w64 is missing: run scripts/setup.sh (libz-mingw-w64-dev)"

started=$(date +%s)
WORK="$CACHE/work-$KEY"
# Installed straight into the prefix (CMake packages and .pc files keep its path); only the mark
# written last makes it count, so a build that was cut short is made again.
STAGE="$PREFIX"
rm -rf "$WORK" "$STAGE"
mkdir -p "$WORK/src" "$STAGE/include" "$STAGE/lib"

# --- sources ------------------------------------------------------------------------------------
# The version the archive's index names first; when the archive no longer serves it (a security
# update replaced it meanwhile), the other versions the index lists, newest first.
fetch() {
  local pkg=$1 dir="$WORK/src/$1" v
  mkdir -p "$dir"
  cd "$dir"
  if apt-get source -qq "$pkg" >"$WORK/fetch-$pkg.log" 2>&1; then return 0; fi
  for v in $(apt-cache showsrc "$pkg" 2>/dev/null | sed -n 's/^Version: //p' | sort -rV -u); do
    rm -rf "${dir:?}"/*
    if apt-get source -qq "$pkg=$v" >>"$WORK/fetch-$pkg.log" 2>&1; then return 0; fi
  done
  tail -5 "$WORK/fetch-$pkg.log" >&2
  return 1
}
log "fetching the source packages: ${SOURCES[*]}"
pids=()
for pkg in "${SOURCES[@]}"; do fetch "$pkg" & pids+=($!); done
fetched=1
for pid in "${pids[@]}"; do wait "$pid" || fetched=0; done
[ $fetched = 1 ] || die "could not get every Debian source package (${SOURCES[*]}): is Debian's archive reachable, and did scripts/setup.sh add the deb-src entries and run apt-get update?"
srcdir() {  # the unpacked folder of a source package
  local d
  d=$(find "$WORK/src/$1" -mindepth 1 -maxdepth 1 -type d | sort | tail -1)
  [ -n "$d" ] || die "the source package $1 did not unpack"
  echo "$d"
}

# --- zlib, as Debian built it for mingw-w64 -----------------------------------------------------
cp /usr/$HOST/include/zlib.h /usr/$HOST/include/zconf.h "$STAGE/include/"
cp /usr/$HOST/lib/libz.a "$STAGE/lib/"

TOOLCHAIN="$WORK/toolchain.cmake"
cat >"$TOOLCHAIN" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $HOST-gcc-posix)
set(CMAKE_CXX_COMPILER $HOST-g++-posix)
set(CMAKE_RC_COMPILER $HOST-windres)
set(CMAKE_FIND_ROOT_PATH $STAGE /usr/$HOST)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF

# cmake_lib <source package>[:<folder in it>] <jobs> [options...]: configure, build and install one
# CMake project.
cmake_lib() {
  local pkg=${1%%:*} sub="" jobs=$2
  [[ $1 == *:* ]] && sub=/${1#*:}
  shift 2
  local src build
  src=$(srcdir "$pkg")$sub
  build="$WORK/build-$pkg"
  log "building $pkg ($(basename "$src"))"
  {
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$STAGE" -DCMAKE_PREFIX_PATH="$STAGE" \
      -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=OFF "$@" &&
      cmake --build "$build" -j"$jobs" && cmake --install "$build"
  } >"$WORK/$pkg.log" 2>&1 || { tail -40 "$WORK/$pkg.log" >&2; die "building $pkg failed (log: $WORK/$pkg.log)"; }
}

# --- OpenSSL: libcrypto only (hashes, HMAC, random bytes, AES-GCM, Ed25519) ----------------------
build_openssl() {
  local src
  src=$(srcdir openssl)
  log "building openssl libcrypto ($(basename "$src"))"
  {
    cd "$src" &&
      CC=$HOST-gcc-posix AR=$HOST-ar RANLIB=$HOST-ranlib RC=$HOST-windres \
        ./Configure mingw64 no-shared no-module no-tests no-engine no-dso \
        no-ui-console no-legacy no-idea no-mdc2 no-rc5 no-camellia no-seed no-whirlpool no-aria \
        no-sm2 no-sm3 no-sm4 no-srp no-gost no-comp no-ct no-ocsp no-cms no-ts \
        --prefix="$STAGE" --libdir=lib &&
      make -j"$1" build_generated &&
      make -j"$1" libcrypto.a &&
      mkdir -p "$STAGE/include/openssl" &&
      cp include/openssl/*.h "$STAGE/include/openssl/" &&
      cp libcrypto.a "$STAGE/lib/"
  } >"$WORK/openssl.log" 2>&1 || { tail -40 "$WORK/openssl.log" >&2; die "building openssl failed (log: $WORK/openssl.log)"; }
}

# OpenSSL is the longest; it builds beside the CMake projects, which need nothing but zlib.
OSSL_JOBS=$(( JOBS / 2 > 0 ? JOBS / 2 : 1 ))
LANE_JOBS=$(( JOBS - OSSL_JOBS > 0 ? JOBS - OSSL_JOBS : 1 ))
build_openssl "$OSSL_JOBS" &
ossl_pid=$!

(
  cmake_lib fmtlib "$LANE_JOBS" -DFMT_DOC=OFF -DFMT_TEST=OFF -DFMT_INSTALL=ON
  cmake_lib libpng1.6 "$LANE_JOBS" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DPNG_BUILD_ZLIB=OFF -DZLIB_ROOT="$STAGE" -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=ON
  # zlib: the prefix's, so that FreeType does not bring a second copy of its own.
  cmake_lib freetype "$LANE_JOBS" -DFT_REQUIRE_ZLIB=ON -DZLIB_ROOT="$STAGE" -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON \
    -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON
  cmake_lib libzip "$LANE_JOBS" -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF \
    -DENABLE_WINDOWS_CRYPTO=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
    -DZLIB_ROOT="$STAGE"
  # Debian's security patches test "XML_DTD == 1", which only its autotools build defines so.
  sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' "$(srcdir expat)/expat/expat_config.h.cmake"
  cmake_lib expat:expat "$LANE_JOBS" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
    -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_FUZZERS=OFF -DEXPAT_BUILD_PKGCONFIG=ON
  cmake_lib googletest "$LANE_JOBS" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF
  cmake_lib curl "$LANE_JOBS" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON \
    -DBUILD_CURL_EXE=OFF -DCURL_STATICLIB=ON -DENABLE_MANUAL=OFF -DBUILD_LIBCURL_DOCS=OFF \
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_LIBPSL=OFF -DENABLE_UNIX_SOCKETS=OFF \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DCURL_DISABLE_FTP=ON -DCURL_DISABLE_FILE=ON \
    -DCURL_DISABLE_TELNET=ON -DCURL_DISABLE_DICT=ON -DCURL_DISABLE_TFTP=ON -DCURL_DISABLE_RTSP=ON \
    -DCURL_DISABLE_POP3=ON -DCURL_DISABLE_IMAP=ON -DCURL_DISABLE_GOPHER=ON -DCURL_DISABLE_MQTT=ON \
    -DCURL_DISABLE_SMB=ON
) &
lane_pid=$!

ok=1
wait $lane_pid || ok=0
wait $ossl_pid || ok=0
[ $ok = 1 ] || die "the Windows prefix could not be built"

# --- cpp-httplib: the single header of the source package ---------------------------------------
httplib=$(srcdir cpp-httplib)/httplib.h
[ -f "$httplib" ] || die "the cpp-httplib source package has no httplib.h"
grep -q "CPPHTTPLIB_VERSION" "$httplib" || die "$httplib is not the whole single header"
cp "$httplib" "$STAGE/include/httplib.h"

cd "$CACHE"
rm -rf "$WORK"
touch "$PREFIX/.complete"
log "built $PREFIX in $(( $(date +%s) - started )) s"
echo "$PREFIX"

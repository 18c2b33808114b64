# The Windows build (mingw-w64, see cmake/mingw-w64.cmake): every module and both programs,
# statically linked against the libraries that scripts/win-prefix.sh built into LUMEO_WIN_PREFIX.
#
# The module folders name their libraries as on Linux (find_package, pkg_check_modules). Here the
# same names resolve to the prefix: find_package through the prefix's CMake packages, and
# pkg_check_modules through the table below, which turns each pkg-config name into the static
# library and the Windows system libraries it needs. A module that needs a library of its own adds
# its name to that table.

if(NOT LUMEO_WIN_PREFIX OR NOT EXISTS "${LUMEO_WIN_PREFIX}/.complete")
  message(FATAL_ERROR "LUMEO_WIN_PREFIX must name a prefix built by scripts/win-prefix.sh")
endif()
list(PREPEND CMAKE_FIND_ROOT_PATH "${LUMEO_WIN_PREFIX}")
list(PREPEND CMAKE_PREFIX_PATH "${LUMEO_WIN_PREFIX}")

# Windows 10 and later; wide (UTF-16) Windows calls throughout.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN
                        ZIP_STATIC XML_STATIC CURL_STATICLIB)
# No DLL of the toolchain (libstdc++, libgcc, winpthread) travels with the programs.
add_link_options(-static -static-libgcc -static-libstdc++)

find_package(Threads REQUIRED)
find_package(fmt REQUIRED CONFIG)
find_package(GTest REQUIRED CONFIG)
find_package(CURL CONFIG QUIET)

# nlohmann is header-only: the host's headers, through a folder that holds a link to just them.
set(_shim ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_shim})
if(NOT EXISTS ${_shim}/nlohmann)
  file(CREATE_LINK /usr/include/nlohmann ${_shim}/nlohmann SYMBOLIC)
endif()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_shim})

function(_lumeo_win_static var name)
  find_library(_lib_${name} NAMES lib${name}.a NO_CACHE PATHS "${LUMEO_WIN_PREFIX}/lib" "/usr/x86_64-w64-mingw32/lib"
               NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT _lib_${name})
    message(FATAL_ERROR "lib${name}.a is missing from ${LUMEO_WIN_PREFIX}: run scripts/win-prefix.sh again")
  endif()
  set(${var} ${_lib_${name}} PARENT_SCOPE)
endfunction()

# pkg-config name -> what to link on Windows (static libraries first, then system libraries).
_lumeo_win_static(_z z)
_lumeo_win_static(_png png16)
_lumeo_win_static(_ft freetype)
_lumeo_win_static(_zip zip)
_lumeo_win_static(_expat expat)
_lumeo_win_static(_crypto crypto)
set(LUMEO_WIN_PKG_zlib ${_z})
set(LUMEO_WIN_PKG_libpng ${_png} ${_z})
set(LUMEO_WIN_PKG_libpng16 ${_png} ${_z})
set(LUMEO_WIN_PKG_freetype2 ${_ft})
set(LUMEO_WIN_PKG_libzip ${_zip} ${_z} bcrypt advapi32)
set(LUMEO_WIN_PKG_expat ${_expat})
set(LUMEO_WIN_PKG_openssl ${_crypto} ws2_32 crypt32 bcrypt advapi32 user32)
set(LUMEO_WIN_PKG_libcrypto ${_crypto} ws2_32 crypt32 bcrypt advapi32 user32)
set(LUMEO_WIN_PKG_odbc odbc32)
set(LUMEO_WIN_PKG_cpp-httplib ws2_32 crypt32)
if(TARGET CURL::libcurl)
  set(LUMEO_WIN_PKG_libcurl CURL::libcurl)
endif()

# pkg_check_modules(<prefix> [REQUIRED] [IMPORTED_TARGET] [GLOBAL] <names>...) as the module folders
# call it: defines PkgConfig::<prefix> from the table above.
find_package(PkgConfig QUIET)
function(pkg_check_modules prefix)
  set(libs "")
  set(incs "${LUMEO_WIN_PREFIX}/include")
  set(global "")
  foreach(arg ${ARGN})
    if(arg MATCHES "^(REQUIRED|QUIET|IMPORTED_TARGET|NO_CMAKE_PATH|NO_CMAKE_ENVIRONMENT_PATH)$")
      continue()
    elseif(arg STREQUAL "GLOBAL")
      set(global GLOBAL)
      continue()
    endif()
    string(REGEX REPLACE "[<>=].*$" "" name "${arg}")
    if(NOT DEFINED LUMEO_WIN_PKG_${name})
      message(FATAL_ERROR "the Windows build has no library for pkg-config name '${name}': "
                          "build it in scripts/win-prefix.sh and add it to cmake/windows.cmake")
    endif()
    list(APPEND libs ${LUMEO_WIN_PKG_${name}})
    if(name STREQUAL "freetype2")
      list(APPEND incs "${LUMEO_WIN_PREFIX}/include/freetype2")
    endif()
  endforeach()
  if(NOT TARGET PkgConfig::${prefix})
    add_library(PkgConfig::${prefix} INTERFACE IMPORTED ${global})
    set_target_properties(PkgConfig::${prefix} PROPERTIES
      INTERFACE_LINK_LIBRARIES "${libs}"
      INTERFACE_INCLUDE_DIRECTORIES "${incs}")
  endif()
  set(${prefix}_FOUND TRUE PARENT_SCOPE)
endfunction()

# The Linux build that runs beside this one: its stand-in SQL Server serves the tests here that
# need one (the Windows programs reach it on loopback through wine's ODBC, which hands over to
# unixODBC and FreeTDS).
set(LUMEO_HOST_BUILD_DIR "" CACHE PATH "the Linux build whose stand-in SQL Server the Windows tests use")
set(LUMEO_WINE "/usr/lib/wine/wine64" CACHE FILEPATH "wine for 64-bit Windows programs")
unset(LUMEO_HOST_STANDIN)
if(LUMEO_HOST_BUILD_DIR AND EXISTS ${LUMEO_HOST_BUILD_DIR}/tools/sqlstandin/tds/sqlstandin)
  set(LUMEO_HOST_STANDIN ${LUMEO_HOST_BUILD_DIR}/tools/sqlstandin/tds/sqlstandin)
endif()

# Tests run under wine, headless, in a wine prefix of this build folder (scripts/win-test.sh makes
# it before ctest starts).
set(LUMEO_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/wine-run.sh CONTENT [=[#!/bin/sh
# Runs one Windows program of this build under wine (the test emulator).
export WINEPREFIX="@LUMEO_WINEPREFIX@"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml,winemenubuilder.exe,winebrowser.exe=}"
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
exec "@LUMEO_WINE@" "$@"
]=] @ONLY)
file(CHMOD ${CMAKE_BINARY_DIR}/wine-run.sh PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The test programs: a program that ends at once with an error and without a byte of output never
# reached its main (a test program's first line is GoogleTest's "Running main()"), so wine did not
# start it, which happens now and then when many programs start together; it is started once more,
# saying so. Its output comes when it ends.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/wine-test-run.sh CONTENT [=[#!/bin/sh
out=$(mktemp) || exit 1
"@CMAKE_BINARY_DIR@/wine-run.sh" "$@" >"$out" 2>&1
rc=$?
if [ $rc -ne 0 ] && [ ! -s "$out" ]; then
  rm -f "$out"
  echo "wine-test-run: wine ended the program at once (code $rc, no output); starting it again"
  exec "@CMAKE_BINARY_DIR@/wine-run.sh" "$@"
fi
cat "$out"
rm -f "$out"
exit $rc
]=] @ONLY)
file(CHMOD ${CMAKE_BINARY_DIR}/wine-test-run.sh PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-test-run.sh)

# The fixtures "sqlstandin" and "sampledata" of the Linux build, here run with the Linux build's
# programs: the stand-in is a Linux process on loopback whatever the client.
function(lumeo_windows_fixtures)
  set(host ${LUMEO_HOST_BUILD_DIR})
  set(server ${LUMEO_HOST_STANDIN})
  if(NOT server)
    return()
  endif()
  set(dir ${CMAKE_BINARY_DIR}/sqlstandin)
  add_test(NAME sqlstandin_start COMMAND ${server} start --data ${dir}/data --info ${dir}/standin.info)
  set_tests_properties(sqlstandin_start PROPERTIES FIXTURES_SETUP sqlstandin TIMEOUT 120 LABELS sqlstandin)
  add_test(NAME sqlstandin_stop COMMAND ${server} stop --info ${dir}/standin.info)
  set_tests_properties(sqlstandin_stop PROPERTIES FIXTURES_CLEANUP sqlstandin TIMEOUT 60 LABELS sqlstandin)
  # The stand-ins of one test alone (tests/support/private_standin.h), started on the Linux side
  # for the Windows tests, which cannot run the Linux program themselves.
  set(private ${CMAKE_SOURCE_DIR}/tests/support/private_standins.py)
  add_test(NAME private_standins_start COMMAND /usr/bin/python3 ${private} serve ${server} ${dir}/private.info)
  set_tests_properties(private_standins_start PROPERTIES FIXTURES_SETUP sqlstandin TIMEOUT 60 LABELS sqlstandin)
  add_test(NAME private_standins_stop COMMAND /usr/bin/python3 ${private} stop ${dir}/private.info)
  set_tests_properties(private_standins_stop PROPERTIES FIXTURES_CLEANUP sqlstandin TIMEOUT 120 LABELS sqlstandin)
  add_test(NAME sampledata_load
    COMMAND ${CMAKE_SOURCE_DIR}/tools/sampledata/load-sample.sh ${CMAKE_BINARY_DIR}/sampledata/small
            --standin ${dir}/standin.info)
  set_tests_properties(sampledata_load PROPERTIES
    ENVIRONMENT "BUILD_DIR=${host};SAMPLE_REMAKE=1;SAMPLE_EXTRA=12"
    FIXTURES_SETUP sampledata FIXTURES_REQUIRED sqlstandin TIMEOUT 600 LABELS sqlstandin)
  add_test(NAME sampledata_done COMMAND ${CMAKE_COMMAND} -E true)
  set_tests_properties(sampledata_done PROPERTIES
    FIXTURES_CLEANUP sampledata FIXTURES_REQUIRED sqlstandin LABELS sqlstandin)
endfunction()

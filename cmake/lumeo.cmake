# Helpers shared by the module, tool and test folders.
include(GoogleTest)

# lumeo_module(<name> SOURCES ... [DEPS ...]): the static library lumeo_<name> of internal/<name>.
# Headers are included as "<module>/<file>.h".
function(lumeo_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  add_library(lumeo_${name} STATIC ${M_SOURCES})
  target_include_directories(lumeo_${name} PUBLIC ${CMAKE_SOURCE_DIR}/internal)
  target_link_libraries(lumeo_${name} PUBLIC ${M_DEPS})
endfunction()

# lumeo_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [FIXTURES ...] [LINUX_ONLY <reason>]): one
# GoogleTest program. FIXTURES names the one CTest fixture the tests need ("sqlstandin", or
# "sampledata", which brings the stand-in with it); LABELS takes one label. Test discovery flattens
# list values, so a second name would be read as a property name. LINUX_ONLY marks a program whose
# every test is Linux-only by nature (fork, POSIX permission bits): on Windows it is not built and
# one skipped test names the reason. Single tests that are Linux-only skip themselves instead.
function(lumeo_test name)
  cmake_parse_arguments(T "" "TIMEOUT;LINUX_ONLY" "SOURCES;DEPS;LABELS;FIXTURES" ${ARGN})
  if(WIN32 AND T_LINUX_ONLY)
    # The target stays defined (never built) so that the folder's further settings of it apply.
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
    add_test(NAME ${name}.linux_only COMMAND ${CMAKE_COMMAND} -E echo "Linux-only: ${T_LINUX_ONLY}")
    set_tests_properties(${name}.linux_only PROPERTIES SKIP_REGULAR_EXPRESSION "Linux-only")
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  lumeo_windows_resources(${name})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/internal ${CMAKE_SOURCE_DIR}/tests)
  # The test support (tests/support) reaches the system through the Windows layer.
  target_link_libraries(${name} PRIVATE ${T_DEPS} lumeo_platform GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  # Limits are for a plain build on a busy machine; slower builds scale them (see CMakeLists.txt).
  math(EXPR T_TIMEOUT "${T_TIMEOUT} * ${LUMEO_TEST_TIMEOUT_SCALE}")
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_FIXTURES)
    list(APPEND props FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES ${props})
endfunction()

# lumeo_case_sensitive_run(<test program> [FILTER <gtest filter>]): the program once more, whole
# or the tests the filter names, against the fixture "sampledata_cs" (tests/sampledata): the
# sample companies with a case-sensitive collation. Test
# programs that load the sample into servers of their own follow LUMEO_SAMPLE_COLLATION. Linux
# only, where the fixture is; the whole test command stays within its time that way, as only the
# programs that exercise the program's SQL on the books run twice, and not in the sanitizer pass
# (label noasan): the second run tries the SQL against another collation, the code is the same.
function(lumeo_case_sensitive_run name)
  cmake_parse_arguments(C "" "FILTER" "" ${ARGN})
  if(WIN32 OR NOT TARGET sqlstandin)
    return()
  endif()
  math(EXPR timeout "900 * ${LUMEO_TEST_TIMEOUT_SCALE}")
  set(filter)
  if(C_FILTER)
    set(filter --gtest_filter=${C_FILTER})
  endif()
  add_test(NAME ${name}.case_sensitive COMMAND ${name} ${filter})
  set_tests_properties(${name}.case_sensitive PROPERTIES
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    ENVIRONMENT "SQLSTANDIN_INFO=${CMAKE_BINARY_DIR}/sqlstandin-cs/standin.info;LUMEO_SAMPLE_COLLATION=Latin1_General_CS_AS"
    FIXTURES_REQUIRED sampledata_cs
    LABELS "sqlstandin;case_sensitive;noasan"
    TIMEOUT ${timeout})
endfunction()

# lumeo_private_standins(<target>): a test program that starts stand-in servers of its own
# (tests/support/private_standin.h, with FIXTURES sqlstandin or sampledata): on Linux it runs the
# server program; on Windows it asks the Linux side for them on loopback.
function(lumeo_private_standins target)
  if(WIN32)
    target_link_libraries(${target} PRIVATE PkgConfig::HTTPLIB)
  else()
    target_compile_definitions(${target} PRIVATE SQLSTANDIN_BIN="$<TARGET_FILE:sqlstandin>")
    add_dependencies(${target} sqlstandin)
  endif()
endfunction()

# Whether the tests of a tests/ folder are built here: on Windows the stand-in tools and the sample
# data are not built, so their tests (tests/<tool>...) are not either.
function(lumeo_tests_built_here dir out)
  set(${out} TRUE PARENT_SCOPE)
  if(NOT WIN32)
    return()
  endif()
  get_filename_component(name ${dir} NAME)
  file(GLOB _tools LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/tools/*)
  foreach(tool ${_tools})
    get_filename_component(t ${tool} NAME)
    if(IS_DIRECTORY ${tool} AND name MATCHES "^${t}")
      set(${out} FALSE PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

# lumeo_windows_resources(<target> [ADMIN]): the icon "APP" and the application manifest (UTF-8
# code page, Windows 10 and 11; requireAdministrator with ADMIN) of a Windows program.
function(lumeo_windows_resources target)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(R "ADMIN" "" "" ${ARGN})
  set(LUMEO_MANIFEST_NAME ${target})
  set(LUMEO_MANIFEST_LEVEL asInvoker)
  if(R_ADMIN)
    set(LUMEO_MANIFEST_LEVEL requireAdministrator)
  endif()
  set(dir ${CMAKE_BINARY_DIR}/resources/${target})
  set(LUMEO_MANIFEST ${dir}/app.manifest)
  set(LUMEO_ICON ${CMAKE_SOURCE_DIR}/cmd/resources/lumeo.ico)
  configure_file(${CMAKE_SOURCE_DIR}/cmd/resources/app.manifest.in ${LUMEO_MANIFEST} @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/cmd/resources/app.rc.in ${dir}/app.rc @ONLY)
  set_source_files_properties(${dir}/app.rc PROPERTIES OBJECT_DEPENDS "${LUMEO_MANIFEST};${LUMEO_ICON}")
  target_sources(${target} PRIVATE ${dir}/app.rc)
endfunction()

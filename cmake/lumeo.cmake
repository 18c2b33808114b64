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

# lumeo_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [FIXTURES ...]): one GoogleTest program.
# FIXTURES names the one CTest fixture the tests need ("sqlstandin", or "sampledata", which brings
# the stand-in with it); LABELS takes one label. Test discovery flattens list values, so a second
# name would be read as a property name.
function(lumeo_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;DEPS;LABELS;FIXTURES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/internal ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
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

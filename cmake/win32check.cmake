# The mingw-w64 check (scripts/win32check.sh): the Windows body of the platform module, with the part
# of base it needs, compiled and linked into a small Windows program, so that it stays buildable for
# Windows. Nothing else of the tree is built here.

# fmt and nlohmann are header-only; they come from the host through a folder that holds links to
# just those two, never the host's whole include folder.
set(_shim ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_shim})
foreach(lib fmt nlohmann)
  if(NOT EXISTS ${_shim}/${lib})
    file(CREATE_LINK /usr/include/${lib} ${_shim}/${lib} SYMBOLIC)
  endif()
endforeach()

add_library(lumeo_win32_base STATIC
  ${CMAKE_SOURCE_DIR}/internal/base/result.cpp
  ${CMAKE_SOURCE_DIR}/internal/base/strings.cpp)
target_include_directories(lumeo_win32_base PUBLIC ${CMAKE_SOURCE_DIR}/internal)
target_include_directories(lumeo_win32_base SYSTEM PUBLIC ${_shim})
target_compile_definitions(lumeo_win32_base PUBLIC FMT_HEADER_ONLY UNICODE _UNICODE)

add_library(lumeo_win32_platform STATIC
  ${CMAKE_SOURCE_DIR}/internal/platform/rules.cpp
  ${CMAKE_SOURCE_DIR}/internal/platform/platform_win32.cpp
  ${CMAKE_SOURCE_DIR}/internal/platform/socket_win32.cpp)
target_link_libraries(lumeo_win32_platform PUBLIC lumeo_win32_base crypt32 advapi32 shell32 ws2_32)

add_executable(platform_win32_check ${CMAKE_SOURCE_DIR}/tests/platform/win32_check.cpp)
target_link_libraries(platform_win32_check PRIVATE lumeo_win32_platform)
target_link_options(platform_win32_check PRIVATE -static)

# The Windows cross-build (cmake/mingw-w64.cmake): the command lines and the
# toolkit-free unit tests; no windows, simulators, benchmarks or fuzzers.
# GoogleTest comes from Debian's sources (/usr/src/googletest) built with the
# cross compiler, CLI11 is header-only and taken from Debian's headers.
set(KV_WINDOWS ON)
enable_language(RC)
set(KV_BUILD_GUI OFF CACHE BOOL "" FORCE)
set(KV_BUILD_BENCH OFF CACHE BOOL "" FORCE)
set(KV_BUILD_FUZZ OFF CACHE BOOL "" FORCE)

# Windows 10 and later: the UTF-8 code page for the process (manifest) and
# the newer Win32 API (CancelIoEx, CM_Register_Notification).
# localtime_r and the other POSIX thread-safe forms of the C library.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN
  _POSIX_THREAD_SAFE_FUNCTIONS=200112L)

set(KV_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build for Windows")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
# Built with its own warning flags, not ours (-Werror).
get_directory_property(kv_saved_options COMPILE_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
add_subdirectory(${KV_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${kv_saved_options}")
foreach(t gtest gtest_main)
  if(NOT TARGET GTest::${t})
    add_library(GTest::${t} ALIAS ${t})
  endif()
endforeach()

# CLI11: only its own header folder, never the host's /usr/include as a whole.
find_path(KV_CLI11_HEADERS CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH REQUIRED)
set(KV_CLI11_INCLUDE ${CMAKE_BINARY_DIR}/cli11-include)
file(MAKE_DIRECTORY ${KV_CLI11_INCLUDE})
file(CREATE_LINK ${KV_CLI11_HEADERS}/CLI ${KV_CLI11_INCLUDE}/CLI SYMBOLIC)
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${KV_CLI11_INCLUDE})

# nlohmann-json, header-only, the same way: only its own folder of the host's headers.
find_path(KV_NLOHMANN_HEADERS nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH REQUIRED)
set(KV_NLOHMANN_INCLUDE ${CMAKE_BINARY_DIR}/nlohmann-include)
file(MAKE_DIRECTORY ${KV_NLOHMANN_INCLUDE})
file(CREATE_LINK ${KV_NLOHMANN_HEADERS}/nlohmann ${KV_NLOHMANN_INCLUDE}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${KV_NLOHMANN_INCLUDE})

# iconv and nl_langinfo(CODESET) over the Windows code pages (common/win32/posix).
include_directories(SYSTEM ${CMAKE_CURRENT_LIST_DIR}/../common/win32/posix)

# What every .exe carries: the manifest (UTF-8 code page, Windows 10 and
# later) and the UTF-8 console.
set(KV_WINDOWS_DIR ${CMAKE_CURRENT_LIST_DIR}/../common/win32)
set(KV_WINDOWS_APP_RC ${CMAKE_BINARY_DIR}/kv_app.rc)
file(WRITE ${KV_WINDOWS_APP_RC} "1 24 \"${KV_WINDOWS_DIR}/kv_app.manifest\"\n")
set_source_files_properties(${KV_WINDOWS_APP_RC} PROPERTIES OBJECT_DEPENDS ${KV_WINDOWS_DIR}/kv_app.manifest)
function(kv_windows_app target)
  target_sources(${target} PRIVATE ${KV_WINDOWS_APP_RC} ${KV_WINDOWS_DIR}/console_setup.cpp)
endfunction()

# Unit tests that stand on POSIX pieces (a made-up sysfs tree, /dev paths);
# the Windows port primitive has its own.
set(KV_WINDOWS_SKIPPED_TESTS kv_port_tests)

# The simulators are Linux programs: the Windows tests drive the .exe files
# under Wine against the Linux build's kv-sim.
set(KV_LINUX_SIM ${CMAKE_SOURCE_DIR}/build/default/sim/kv-sim CACHE FILEPATH "kv-sim of the Linux build")
add_executable(kv-sim IMPORTED GLOBAL)
set_target_properties(kv-sim PROPERTIES IMPORTED_LOCATION ${KV_LINUX_SIM})

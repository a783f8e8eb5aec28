# The Windows folder users get: the command lines, README-windows.txt, and a
# zip of it (target kv-windows-dist, part of the default build).
set(KV_WINDOWS_PROGRAMS kv-boottool kv-pd kv-rfconfig)
if(TARGET kv-report)
  list(APPEND KV_WINDOWS_PROGRAMS kv-report)
endif()
foreach(program ${KV_WINDOWS_PROGRAMS})
  kv_windows_app(${program})
endforeach()

set(KV_DIST_NAME kv-tools-${PROJECT_VERSION}-windows-x64)
set(KV_DIST_ROOT ${CMAKE_BINARY_DIR}/dist)
set(KV_DIST_DIR ${KV_DIST_ROOT}/${KV_DIST_NAME})
set(KV_DIST_ZIP ${KV_DIST_ROOT}/${KV_DIST_NAME}.zip)
set(KV_DIST_README ${CMAKE_CURRENT_SOURCE_DIR}/common/win32/README-windows.txt)

set(kv_dist_files)
set(kv_dist_copies)
foreach(program ${KV_WINDOWS_PROGRAMS})
  list(APPEND kv_dist_files $<TARGET_FILE:${program}>)
  list(APPEND kv_dist_copies ${KV_DIST_DIR}/$<TARGET_FILE_NAME:${program}>)
endforeach()
add_custom_command(OUTPUT ${KV_DIST_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${KV_DIST_DIR} ${KV_DIST_ZIP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KV_DIST_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${kv_dist_files} ${KV_DIST_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${KV_DIST_README} ${KV_DIST_DIR}/README-windows.txt
  COMMAND ${CMAKE_STRIP} --strip-unneeded ${kv_dist_copies}
  COMMAND ${CMAKE_COMMAND} -E chdir ${KV_DIST_ROOT} ${CMAKE_COMMAND} -E tar cf ${KV_DIST_NAME}.zip --format=zip ${KV_DIST_NAME}
  DEPENDS ${KV_WINDOWS_PROGRAMS} ${KV_DIST_README}
  COMMENT "Windows folder and zip: ${KV_DIST_ZIP}"
  VERBATIM)
add_custom_target(kv-windows-dist ALL DEPENDS ${KV_DIST_ZIP})

# GCC 12 at -O3 warns of overlapping memcpy inside std::string's inline code
# (GCC bug 105329, a false alarm) in these files.
set_source_files_properties(pd/cli/pd_terminal_effects.cpp DIRECTORY ${CMAKE_SOURCE_DIR}/pd/cli
  PROPERTIES COMPILE_OPTIONS -Wno-restrict)
set_source_files_properties(rfconfig/cli/rf_cli_run.cpp DIRECTORY ${CMAKE_SOURCE_DIR}/rfconfig/cli
  PROPERTIES COMPILE_OPTIONS -Wno-restrict)

# kv_add_test(<name> LABEL <unit|sim|gui> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable; every test case becomes a CTest test with the label.
# CTest names are GoogleTest's own names (NO_PRETTY_VALUES: no printed
# parameter values appended), so every parameterised suite gives its cases
# readable names with a name generator.
function(kv_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(KV_WINDOWS AND (NOT T_LABEL STREQUAL "unit" OR name IN_LIST KV_WINDOWS_SKIPPED_TESTS))
    # Not for Windows (pseudo-terminals, simulators, sysfs): defined, never built.
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kv_test_support GTest::gtest GTest::gtest_main Threads::Threads)
  if(KV_WINDOWS)
    kv_windows_app(${name})
    # GCC 12 at -O3 flags memcpy inside libstdc++'s inline string and vector
    # code in the tests' fixtures (GCC bugs 105329, 105545): false alarms.
    target_compile_options(${name} PRIVATE -Wno-restrict -Wno-array-bounds -Wno-stringop-overread)
    # One CTest test per executable: each start under Wine costs seconds.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
    return()
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES)
endfunction()

# kv_add_command(<program> LIBRARY <name> CORE <sources...> CORE_LIBS <targets...>
#                RUN <sources...> RUN_LIBS <targets...>)
# A tool's command line in three layers: <name>_core, the pieces without ports
# (argument checks, printing; what the unit tests link), <name>, the run over
# the ports (with station mode where it is built), and <program> from main.cpp.
# The manual page, the install and the Windows folder take the program by its
# name (KvInstall.cmake, KvWindowsDist.cmake).
function(kv_add_command program)
  cmake_parse_arguments(C "" "LIBRARY" "CORE;CORE_LIBS;RUN;RUN_LIBS" ${ARGN})
  add_library(${C_LIBRARY}_core STATIC ${C_CORE})
  target_link_libraries(${C_LIBRARY}_core PUBLIC ${C_CORE_LIBS} kv_cli CLI11::CLI11)
  add_library(${C_LIBRARY} STATIC ${C_RUN})
  target_link_libraries(${C_LIBRARY} PUBLIC ${C_LIBRARY}_core ${C_RUN_LIBS} kv_port)
  if(TARGET kv_station)
    target_link_libraries(${C_LIBRARY} PUBLIC kv_station)
  endif()
  add_executable(${program} main.cpp)
  target_link_libraries(${program} PRIVATE ${C_LIBRARY})
endfunction()

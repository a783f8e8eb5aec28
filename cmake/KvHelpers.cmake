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

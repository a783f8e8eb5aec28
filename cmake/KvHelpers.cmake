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
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kv_test_support GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES)
endfunction()

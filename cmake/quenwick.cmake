# quenwick_test(NAME SOURCES... LIBS ...): one GoogleTest program registered with CTest.
# LABELS engine marks tests that the sanitizer build runs too.
function(quenwick_test name)
  if(NOT QUENWICK_TESTS)
    return()
  endif()
  cmake_parse_arguments(QT "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${QT_SOURCES})
  target_link_libraries(${name} PRIVATE ${QT_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${QT_LABELS}")
endfunction()

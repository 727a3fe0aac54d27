# The rest of the Windows tree, included from the top CMakeLists.txt: the
# tests that run under Wine (CMAKE_CROSSCOMPILING_EMULATOR), and the parts of
# the stack that are not yet ported left out of the build.

# Not yet ported: the serial and network lines, the I/O log (docs/Windows.md).
set_target_properties(stack_commport stack_protocol stack_tags stack_modbus PROPERTIES EXCLUDE_FROM_ALL ON)

# tarnvik_wine_test(<name> SOURCES <files...> LIBS <libraries...>)
function(tarnvik_wine_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(test_${name} ${T_SOURCES})
  target_link_libraries(test_${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # The MinGW runtime goes into the executable: Wine need not find its DLLs.
  target_link_options(test_${name} PRIVATE -static)
  add_test(NAME ${name} COMMAND test_${name})
  set_tests_properties(${name} PROPERTIES LABELS wine TIMEOUT 600
    ENVIRONMENT "TARNVIK_SOURCE_DIR=${CMAKE_SOURCE_DIR};TARNVIK_BINARY_DIR=${CMAKE_BINARY_DIR};WINEDEBUG=-all")
endfunction()

# The cases that need neither fork, pseudo-terminals, the Linux thread ids nor
# a switch of the C library's time zone.
tarnvik_wine_test(platform LIBS stack_base SOURCES
  tests/platform/ComponentTest.cpp tests/platform/DispatcherTest.cpp tests/platform/FileStoreTest.cpp
  tests/platform/HookSlotTest.cpp)
tarnvik_wine_test(threads LIBS stack_base SOURCES
  tests/threads/CrossEventTest.cpp tests/threads/MessageSpoolTest.cpp)

# The rest of the Windows tree, included from the top CMakeLists.txt: the
# tests that run under Wine (CMAKE_CROSSCOMPILING_EMULATOR), and what is not
# yet ported left out of the build (docs/Windows.md).

# Winsock 2: the network names and the network line.
target_link_libraries(stack_commport PUBLIC ws2_32)

# The executables run in a Wine prefix of the tree's own, made once before
# them: several tests making the same prefix at once trip over each other.
set(TARNVIK_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(TARNVIK_WINE_ENV "WINEPREFIX=${TARNVIK_WINE_PREFIX};WINEDEBUG=-all")
add_test(NAME wine_prefix COMMAND ${TARNVIK_WINE} wineboot -i)
set_tests_properties(wine_prefix PROPERTIES LABELS wine FIXTURES_SETUP wine_prefix TIMEOUT 300
  ENVIRONMENT "${TARNVIK_WINE_ENV}")

# tarnvik_wine_test(<name> SOURCES <files...> LIBS <libraries...> [FILTER <gtest filter>])
function(tarnvik_wine_test name)
  cmake_parse_arguments(T "" "FILTER" "SOURCES;LIBS" ${ARGN})
  add_executable(test_${name} ${T_SOURCES})
  target_link_libraries(test_${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # The MinGW runtime goes into the executable: Wine need not find its DLLs.
  target_link_options(test_${name} PRIVATE -static)
  if(T_FILTER)
    add_test(NAME ${name} COMMAND test_${name} --gtest_filter=${T_FILTER})
  else()
    add_test(NAME ${name} COMMAND test_${name})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS wine TIMEOUT 600 FIXTURES_REQUIRED wine_prefix
    ENVIRONMENT "TARNVIK_SOURCE_DIR=${CMAKE_SOURCE_DIR};TARNVIK_BINARY_DIR=${CMAKE_BINARY_DIR};${TARNVIK_WINE_ENV}")
endfunction()

# The cases that need neither fork, pseudo-terminals, the Linux thread ids nor
# a switch of the C library's time zone.
tarnvik_wine_test(platform LIBS stack_base SOURCES
  tests/platform/ComponentTest.cpp tests/platform/DispatcherTest.cpp tests/platform/FileStoreTest.cpp
  tests/platform/HookSlotTest.cpp tests/platform/SystemTest.cpp)
tarnvik_wine_test(threads LIBS stack_base SOURCES
  tests/threads/CrossEventTest.cpp tests/threads/MessageSpoolTest.cpp)
# The serial port's own tests need a pseudo-terminal pair (tests/common/PtyPair.h);
# the network port's serve themselves (tests/commport/NetworkPeer.h).
tarnvik_wine_test(commport LIBS stack_commport SOURCES tests/commport/CommPortTypesTest.cpp
  tests/commport/NetworkPeer.cpp tests/commport/NetworkPeerWindows.cpp tests/commport/NetworkPortDriverTest.cpp
  tests/commport/TelnetTest.cpp)
tarnvik_wine_test(memory LIBS stack_memory SOURCES tests/protocol/memory/MemoryManagerTest.cpp)
tarnvik_wine_test(protocol LIBS stack_tags SOURCES
  tests/protocol/DriverTest.cpp tests/protocol/ScanThreadsTest.cpp tests/protocol/SoakTest.cpp)
tarnvik_wine_test(tags LIBS stack_tags SOURCES
  tests/tags/ConversionTest.cpp tests/tags/NumberTextTest.cpp tests/tags/PLCTagTest.cpp
  tests/tags/TagNumberTest.cpp tests/tags/TagTest.cpp)
tarnvik_wine_test(modbus LIBS stack_modbus SOURCES
  tests/modbus/FramesTest.cpp tests/modbus/LineProofTest.cpp tests/modbus/RTUFramesTest.cpp)

add_subdirectory(app/device)
# Windows names its locales otherwise than ru_RU.UTF-8: the comma-decimal case
# waits for a name of its own.
tarnvik_wine_test(app LIBS tarnvik_devicemap FILTER -Units.RowsInMillimetres SOURCES tests/app/device/DeviceMapTest.cpp
  tests/app/model/KinematicsTest.cpp tests/app/model/MotionModelTest.cpp tests/app/model/TraceTest.cpp
  tests/app/model/UnitsTest.cpp)

# The port list from the registry, no holder lookup (the open is exclusive).
add_library(tarnvik_ports STATIC
  app/ports/ControllerProbe.cpp app/ports/ControllerSearch.cpp app/ports/ExchangeText.cpp app/ports/OpenFailure.cpp
  app/ports/PortHolderWindows.cpp app/ports/PortLister.cpp app/ports/RegistryPortSource.cpp app/ports/StableName.cpp)
target_link_libraries(tarnvik_ports PUBLIC tarnvik_devicemap stack_modbus setupapi Threads::Threads)

# tarnvikctl.exe, the runtime linked in: it runs from its folder alone. No
# manual page: that is made with help2man on Linux.
# CLI11 is headers only, but Debian's config puts all of /usr/include (the
# Linux C library's headers) on the path: its folder alone comes in instead.
if(NOT EXISTS /usr/include/CLI/CLI.hpp)
  message(FATAL_ERROR "CLI11's headers are missing: install libcli11-dev (scripts/setup)")
endif()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/cli11)
file(CREATE_LINK /usr/include/CLI ${CMAKE_BINARY_DIR}/cli11/CLI SYMBOLIC)
add_library(tarnvik_cli11 INTERFACE)
target_include_directories(tarnvik_cli11 SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/cli11)
add_executable(tarnvikctl ctl/tarnvikctl.cpp ctl/CtlSession.cpp ctl/CtlTrace.cpp ctl/CtlTraceWindows.cpp
  ctl/CtlUnits.cpp)
target_link_libraries(tarnvikctl PRIVATE tarnvik_device tarnvik_ports tarnvik_cli11)
target_compile_definitions(tarnvikctl PRIVATE TARNVIK_VERSION="${TARNVIK_VERSION}")
target_link_options(tarnvikctl PRIVATE -static)

# Its help through Wine: the program starts, and its commands are all there.
add_test(NAME ctl_help COMMAND tarnvikctl --help)
set_tests_properties(ctl_help PROPERTIES LABELS wine FIXTURES_REQUIRED wine_prefix ENVIRONMENT "${TARNVIK_WINE_ENV}"
  PASS_REGULAR_EXPRESSION "Usage: tarnvikctl.*ports.*status.*read.*write.*store.*diff.*trace")

# The zip to hand out: tarnvikctl.exe stripped. It needs no DLL beyond the
# system's own (the MinGW runtime is linked in), so it is all there is.
set(TARNVIK_WIN_ZIP ${CMAKE_BINARY_DIR}/tarnvikctl-${TARNVIK_VERSION}-win64.zip)
add_custom_command(
  OUTPUT ${TARNVIK_WIN_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/zip
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/zip
  COMMAND ${CMAKE_STRIP} -o ${CMAKE_BINARY_DIR}/zip/tarnvikctl.exe $<TARGET_FILE:tarnvikctl>
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/zip
          ${CMAKE_COMMAND} -E tar cf ${TARNVIK_WIN_ZIP} --format=zip tarnvikctl.exe
  DEPENDS tarnvikctl
  COMMENT "Packing tarnvikctl-${TARNVIK_VERSION}-win64.zip"
  VERBATIM)
add_custom_target(tarnvikctl-zip ALL DEPENDS ${TARNVIK_WIN_ZIP})

# The command-line cases shared with the Linux suite (tests/ctl/CtlCasesTest.cpp)
# against tarnvikctl.exe: the Linux tree's test binary runs them with the tool
# started through Wine, against its simulator on COM names Wine maps to the
# pseudo-terminals.
set(TARNVIK_LINUX_BUILD "" CACHE PATH "A Linux build tree, for its ctl test binary and simulator")
if(TARNVIK_LINUX_BUILD)
  add_test(NAME ctl_cases COMMAND ${CMAKE_SOURCE_DIR}/tests/wine/ctl_cases.sh ${TARNVIK_WINE}
    $<TARGET_FILE:tarnvikctl> ${TARNVIK_LINUX_BUILD}/ctl/test_ctl)
  set_tests_properties(ctl_cases PROPERTIES LABELS "wine;e2e" TIMEOUT 600)
  # The same over the network line: ser2net in front of the simulator.
  add_test(NAME ctl_network COMMAND ${CMAKE_SOURCE_DIR}/tests/wine/ctl_network.sh ${TARNVIK_WINE}
    $<TARGET_FILE:tarnvikctl> ${TARNVIK_LINUX_BUILD}/tools/tarnvik-sim ${CMAKE_SOURCE_DIR})
  set_tests_properties(ctl_network PROPERTIES LABELS "wine;e2e" TIMEOUT 300 FIXTURES_REQUIRED wine_prefix
    ENVIRONMENT "${TARNVIK_WINE_ENV}")
endif()

# The Windows line's read rules through Wine, against a peer on the far end
# of a pseudo-terminal (tests/wine/line_peer.py).
add_executable(test_wine_line tests/wine/SerialLineWineTest.cpp)
target_link_libraries(test_wine_line PRIVATE stack_commport GTest::gtest GTest::gtest_main)
target_link_options(test_wine_line PRIVATE -static)
add_test(NAME wine_line COMMAND ${CMAKE_SOURCE_DIR}/tests/wine/line_rules.sh ${TARNVIK_WINE}
  $<TARGET_FILE:test_wine_line>)
set_tests_properties(wine_line PROPERTIES LABELS wine TIMEOUT 300)

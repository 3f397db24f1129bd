# Shared helpers of the build: warnings, source lists per folder, tests.

function(orl_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wshadow
    -Wnon-virtual-dtor -Wcast-align -Wunused -Woverloaded-virtual -Wpedantic
    -Wno-missing-field-initializers)
endfunction()

# orl_sources(PORTABLE a.cpp ... WINDOWS b.cpp ... NATIVE c.cpp ...): a
# folder's product sources; the portable ones build in both builds, the
# Windows ones only for Win32, the native ones (stand-ins for what only
# Windows has) only in the native build.
function(orl_sources)
  cmake_parse_arguments(ARG "" "" "PORTABLE;WINDOWS;NATIVE" ${ARGN})
  foreach(f IN LISTS ARG_PORTABLE)
    target_sources(orl_product PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${f})
  endforeach()
  if(NOT WIN32)
    foreach(f IN LISTS ARG_NATIVE)
      target_sources(orl_product PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${f})
    endforeach()
  endif()
  if(TARGET orl_fuzz_product)
    foreach(f IN LISTS ARG_PORTABLE ARG_NATIVE)
      target_sources(orl_fuzz_product PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${f})
    endforeach()
  endif()
  if(WIN32)
    foreach(f IN LISTS ARG_WINDOWS)
      target_sources(orl_product PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${f})
    endforeach()
  endif()
endfunction()

# Where the tests' Wine prefix and virtual serial cables live.
set(ORL_WINEPREFIX "${CMAKE_BINARY_DIR}/../wineprefix" CACHE PATH "Wine prefix of the tests")
set(ORL_SERIAL_DIR "${CMAKE_BINARY_DIR}/serial" CACHE PATH "Virtual serial cable ends")

# libFuzzer comes with clang; the native build with clang builds the fuzz
# targets, the cross build never does.
if(NOT WIN32 AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  option(ORL_FUZZ "Build the libFuzzer targets" ON)
else()
  set(ORL_FUZZ OFF)
endif()

if(NOT WIN32)
  option(ORL_SANITIZE "Build native code with AddressSanitizer and UBSan" ON)
  if(ORL_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
      -fno-sanitize-recover=all)
    add_link_options(-fsanitize=address,undefined)
  endif()
else()
  # The DLL and the test programs need no MinGW runtime DLL beside them.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

# orl_test(NAME name SOURCES ... [PORTABLE] [LIBS ...] [CABLES n ...]
#          [PLUGS n ...] [SIMULATORS "kind:COMn args" ...]
#          [USB_SIMULATORS "kind args" ...]
#          [TCP_SIMULATORS "kind:[host:]port args" ...] [HOST_LOCKS name ...]
#          [TIMEOUT s] [LABELS ...])
# PORTABLE tests build natively (sanitized) and for Win32; the others only
# for Win32. Win32 tests run under Wine. CABLES names the virtual serial
# cables (COM port pairs) the test needs; PLUGS names cables whose far
# end the test pulls and puts back (see scripts/lib/run-test.sh);
# SIMULATORS starts simulated manikins on cable ends ("vorm:COM6
# --version 1.4"), restarted with a pluggable cable; USB_SIMULATORS starts
# simulated USB devices on loopback ports ("tolva --names A.scn") and puts
# our KRIUSB.dll beside the test program; TCP_SIMULATORS starts simulators
# that listen on a loopback port ("corvit:0 --silent"; port 0 takes a free
# one), whose addresses the test reads from ORL_TCP_HOST_n and
# ORL_TCP_PORT_n, n counting them from 1. A fixed port is locked for the
# test's run. HOST_LOCKS names locks held across every worktree of the
# machine for the test's run (and within one ctest run): for UDP port
# 55555 and fixed loopback addresses, which two suites running at once
# would otherwise share.
function(orl_test)
  cmake_parse_arguments(ARG "PORTABLE" "NAME;TIMEOUT"
    "SOURCES;LIBS;CABLES;PLUGS;SIMULATORS;USB_SIMULATORS;TCP_SIMULATORS;HOST_LOCKS;LABELS" ${ARGN})
  if(NOT WIN32 AND NOT ARG_PORTABLE)
    return()
  endif()
  if(WIN32)
    add_executable(${ARG_NAME} ${ARG_SOURCES} $<TARGET_OBJECTS:orl_resources>)
  else()
    add_executable(${ARG_NAME} ${ARG_SOURCES})
  endif()
  orl_warnings(${ARG_NAME})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} orl_test_support orl_product orl_gtest_main)
  set(runner ${PROJECT_SOURCE_DIR}/scripts/lib/run-test.sh)
  set(args)
  foreach(c IN LISTS ARG_CABLES)
    list(APPEND args --cable ${c})
  endforeach()
  foreach(c IN LISTS ARG_PLUGS)
    list(APPEND args --plug ${c})
  endforeach()
  foreach(s IN LISTS ARG_SIMULATORS)
    list(APPEND args --sim "${s}")
  endforeach()
  set(locks ${ARG_CABLES} ${ARG_PLUGS})
  foreach(s IN LISTS ARG_TCP_SIMULATORS)
    list(APPEND args --tcp-sim "${s}")
    string(REGEX REPLACE "^[^:]*:([^ ]*).*$" "\\1" address "${s}")
    if(NOT address MATCHES "(^|:)0$")
      list(APPEND locks "tcp:${address}")
    endif()
  endforeach()
  foreach(s IN LISTS ARG_USB_SIMULATORS)
    list(APPEND args --usb-sim "${s}")
  endforeach()
  foreach(l IN LISTS ARG_HOST_LOCKS)
    list(APPEND args --host-lock ${l})
    list(APPEND locks "host:${l}")
  endforeach()
  # A test of USB devices loads our stand-in library from its own folder.
  # One copy per folder, made again whenever the library is rebuilt (a copy
  # made after the test's link would go stale while the test is unchanged).
  if(WIN32 AND ARG_USB_SIMULATORS)
    set(copy ${CMAKE_CURRENT_BINARY_DIR}/KRIUSB.dll)
    string(MAKE_C_IDENTIFIER "kriusb_copy_${CMAKE_CURRENT_BINARY_DIR}" copy_target)
    if(NOT TARGET ${copy_target})
      add_custom_command(OUTPUT ${copy}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:kriusb> ${copy}
        DEPENDS kriusb)
      add_custom_target(${copy_target} ALL DEPENDS ${copy})
    endif()
    add_dependencies(${ARG_NAME} ${copy_target})
  endif()
  if(WIN32)
    add_test(NAME ${ARG_NAME} COMMAND ${runner} ${args} -- wine $<TARGET_FILE:${ARG_NAME}>)
  else()
    add_test(NAME ${ARG_NAME} COMMAND ${runner} ${args} -- $<TARGET_FILE:${ARG_NAME}>)
  endif()
  set_tests_properties(${ARG_NAME} PROPERTIES ENVIRONMENT
    "WINEPREFIX=${ORL_WINEPREFIX};WINEARCH=win32;WINEDEBUG=-all;ORL_SERIAL_DIR=${ORL_SERIAL_DIR};ORL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  if(locks)
    set_tests_properties(${ARG_NAME} PROPERTIES RESOURCE_LOCK "${locks}")
  endif()
  if(ARG_LABELS)
    set_tests_properties(${ARG_NAME} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# orl_fuzz(NAME name SOURCES ... [SEEDS dir] [LIBS ...]): a libFuzzer
# program over the portable code, built into fuzz/ of the native clang build
# (nothing elsewhere). scripts/fuzz.sh runs every one for a bounded time,
# starting from the seed files in SEEDS; ctest replays the seeds once
# (NAME_seeds), so a seed that starts failing shows in the plain test run.
function(orl_fuzz)
  cmake_parse_arguments(ARG "" "NAME;SEEDS" "SOURCES;LIBS" ${ARGN})
  if(NOT TARGET orl_fuzz_product)
    return()
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  orl_warnings(${ARG_NAME})
  target_link_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} orl_fuzz_product)
  set(out ${CMAKE_BINARY_DIR}/fuzz)
  set_target_properties(${ARG_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${out})
  set(seeds "")
  if(ARG_SEEDS)
    get_filename_component(seeds ${ARG_SEEDS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(WRITE ${out}/${ARG_NAME}.seeds "${seeds}\n")
  if(seeds)
    add_test(NAME ${ARG_NAME}_seeds COMMAND ${ARG_NAME} -runs=0 ${seeds})
    set_tests_properties(${ARG_NAME}_seeds PROPERTIES TIMEOUT 120 LABELS fuzz)
  endif()
endfunction()

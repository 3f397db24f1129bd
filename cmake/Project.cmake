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
  if(WIN32)
    foreach(f IN LISTS ARG_WINDOWS)
      target_sources(orl_product PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${f})
    endforeach()
  endif()
endfunction()

# Where the tests' Wine prefix and virtual serial cables live.
set(ORL_WINEPREFIX "${CMAKE_BINARY_DIR}/../wineprefix" CACHE PATH "Wine prefix of the tests")
set(ORL_SERIAL_DIR "${CMAKE_BINARY_DIR}/serial" CACHE PATH "Virtual serial cable ends")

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
#          [SIMULATORS "kind:COMn args" ...]
#          [TCP_SIMULATORS "kind:[host:]port args" ...] [TIMEOUT s] [LABELS ...])
# PORTABLE tests build natively (sanitized) and for Win32; the others only
# for Win32. Win32 tests run under Wine. CABLES names the virtual serial
# cables (COM port pairs) the test needs; SIMULATORS starts simulated
# manikins on cable ends ("vorm:COM6 --version 1.4"); TCP_SIMULATORS starts
# simulators that listen on a loopback port ("corvit:0 --silent"; port 0
# takes a free one), whose addresses the test reads from ORL_TCP_HOST_n and
# ORL_TCP_PORT_n, n counting them from 1. A fixed port is locked for the
# test's run.
function(orl_test)
  cmake_parse_arguments(ARG "PORTABLE" "NAME;TIMEOUT"
    "SOURCES;LIBS;CABLES;SIMULATORS;TCP_SIMULATORS;LABELS" ${ARGN})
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
  foreach(s IN LISTS ARG_SIMULATORS)
    list(APPEND args --sim "${s}")
  endforeach()
  set(locks ${ARG_CABLES})
  foreach(s IN LISTS ARG_TCP_SIMULATORS)
    list(APPEND args --tcp-sim "${s}")
    string(REGEX REPLACE "^[^:]*:([^ ]*).*$" "\\1" address "${s}")
    if(NOT address MATCHES "(^|:)0$")
      list(APPEND locks "tcp:${address}")
    endif()
  endforeach()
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

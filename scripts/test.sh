#!/usr/bin/env bash
# Builds everything and runs every test: the Win32 tests under Wine, the
# native tests under AddressSanitizer and UBSan, and the simulators' own
# tests. Exits non-zero on any failure.
set -uo pipefail
source "$(dirname "$0")/lib/wine-env.sh"

bash "$here/scripts/setup.sh" || exit 1
jobs=$(nproc)
status=0

echo "== Win32 build"
configure_win && cmake --build "$win_build" -j "$jobs" || exit 1

echo "== Win32 tests under Wine"
start_wineserver
trap stop_wineserver EXIT
ctest --test-dir "$win_build" --output-on-failure -j "$jobs" || status=1
stop_wineserver

echo "== Native build with sanitizers"
cmake -S "$here" -B "$native_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null &&
  cmake --build "$native_build" -j "$jobs" || exit 1
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$native_build" --output-on-failure -j "$jobs" || status=1

if [ -d "$here/simulators/tests" ]; then
  echo "== Simulator tests"
  (cd "$here" && python3 -m unittest discover -s simulators/tests) || status=1
fi

[ $status -eq 0 ] && echo "all tests passed" || echo "some tests FAILED"
exit $status

#!/usr/bin/env bash
# Builds everything and runs every test: the Win32 tests under Wine, the
# native tests under AddressSanitizer and UBSan, every fuzz target for a
# bounded time, and the simulators' own tests. Ends with one line
# "tests: N passed, N failed" over all of them and
# exits non-zero on any failure.
set -uo pipefail
# Nothing here reads a terminal; a test must not wait on one either.
exec </dev/null
source "$(dirname "$0")/lib/wine-env.sh"

bash "$here/scripts/setup.sh" || exit 1
jobs=$(nproc)
status=0 passed=0 failed=0
logs=$build/test-logs
mkdir -p "$logs"

# run_logged LOG COMMAND...: runs COMMAND in a session of its own, its
# output in LOG and shown as it grows. Whatever it leaves behind (a
# simulator or socat of a test that was killed on its time-out) is killed
# afterwards: such a leftover holding a pipe of ours would keep this run
# from ever ending.
run_logged() {
  local log=$1 pid tail_pid rc
  shift
  setsid "$@" >"$log" 2>&1 </dev/null &
  pid=$!
  tail -n +1 -f --pid="$pid" "$log" &
  tail_pid=$!
  wait "$pid"; rc=$?
  kill -KILL -- "-$pid" 2>/dev/null
  wait "$tail_pid" 2>/dev/null
  return $rc
}

# count_ctest LOG: adds the counts of ctest's closing line; a run that
# printed none (it broke off) is a failure.
count_ctest() {
  local line total bad
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1)
  if [ -z "$line" ]; then status=1; failed=$((failed + 1)); return; fi
  bad=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  passed=$((passed + total - bad)) failed=$((failed + bad))
}

# count_unittest LOG: the same for Python's unittest ("Ran N tests", then
# "OK" or "FAILED (failures=a, errors=b)"); skipped tests count as neither.
count_unittest() {
  local ran bad=0 skipped=0 n
  ran=$(sed -nE 's/^Ran ([0-9]+) tests? .*/\1/p' "$1" | tail -n 1)
  if [ -z "$ran" ]; then status=1; failed=$((failed + 1)); return; fi
  for n in $(grep -E '^(OK|FAILED)' "$1" | tail -n 1 | grep -oE '(failures|errors|unexpected successes)=[0-9]+' | cut -d= -f2); do
    bad=$((bad + n))
  done
  n=$(grep -E '^(OK|FAILED)' "$1" | tail -n 1 | sed -nE 's/.*skipped=([0-9]+).*/\1/p')
  skipped=${n:-0}
  passed=$((passed + ran - bad - skipped)) failed=$((failed + bad))
}

# count_fuzz LOG: the counts of the fuzz runner's closing line.
count_fuzz() {
  local line
  line=$(grep -E '^fuzz: [0-9]+ passed, [0-9]+ failed' "$1" | tail -n 1)
  if [ -z "$line" ]; then status=1; failed=$((failed + 1)); return; fi
  passed=$((passed + $(sed -E 's/^fuzz: ([0-9]+) passed.*/\1/' <<<"$line")))
  failed=$((failed + $(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"$line")))
}

echo "== Win32 build"
configure_win && cmake --build "$win_build" -j "$jobs" || exit 1

echo "== Win32 tests under Wine"
start_wineserver
silent_pid=
trap '[ -n "$silent_pid" ] && kill "$silent_pid" 2>/dev/null; stop_wineserver' EXIT
# Wine lists a COM port for every serial device of the host and links COM1
# to the host's first one; the tests' detections run over that list, so
# neither may depend on the machine: COM1 is a port with nothing attached.
set_serialcomm COM1
silent_pid=$(silent_port COM1) || { echo "COM1 could not be set up"; exit 1; }
run_logged "$logs/win.log" \
  ctest --test-dir "$win_build" --output-on-failure --no-tests=error -j "$jobs" || status=1
count_ctest "$logs/win.log"
kill "$silent_pid" 2>/dev/null; silent_pid=
stop_wineserver

echo "== Native build with sanitizers"
cmake -S "$here" -B "$native_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null &&
  cmake --build "$native_build" -j "$jobs" || exit 1
run_logged "$logs/native.log" env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$native_build" --output-on-failure --no-tests=error -j "$jobs" || status=1
count_ctest "$logs/native.log"

echo "== Fuzzing (native, bounded)"
run_logged "$logs/fuzz.log" bash "$here/scripts/fuzz.sh" || status=1
count_fuzz "$logs/fuzz.log"

if [ -d "$here/simulators/tests" ]; then
  echo "== Simulator tests"
  run_logged "$logs/simulators.log" \
    bash -c 'cd "$1" && exec python3 -m unittest discover -s simulators/tests' _ "$here" || status=1
  count_unittest "$logs/simulators.log"
fi

[ $failed -eq 0 ] || status=1
[ $status -eq 0 ] && echo "all tests passed" || echo "some tests FAILED"
echo "tests: $passed passed, $failed failed"
exit $status

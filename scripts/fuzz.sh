#!/usr/bin/env bash
# Runs every fuzz target of the native build (build/native/fuzz) for a
# bounded time, several at once, each from its seeds and the corpus it grew
# before. Prints one line per target and ends with "fuzz: N passed, N
# failed"; exits non-zero when a target found a fault or did not run.
#   fuzz.sh [SECONDS]   time per target (default $ORL_FUZZ_SECONDS, else 30)
set -uo pipefail
source "$(dirname "$0")/lib/wine-env.sh"
seconds=${1:-${ORL_FUZZ_SECONDS:-30}}
# Half the cores: the fuzzers share the machine with nothing else here, but
# a target's own threads (and ASan) want room.
jobs=${ORL_FUZZ_JOBS:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}
bin=$native_build/fuzz
work=$native_build/fuzz-work
mkdir -p "$work"

targets=()
for seeds_file in "$bin"/*.seeds; do
  [ -e "$seeds_file" ] || continue
  name=$(basename "$seeds_file" .seeds)
  [ -x "$bin/$name" ] && targets+=("$name")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets in $bin"
  echo "fuzz: 0 passed, 1 failed"
  exit 1
fi

# run_one NAME: one bounded run; its verdict goes to $work/NAME.result.
run_one() {
  local name=$1 corpus=$work/$1.corpus seeds
  mkdir -p "$corpus" "$work/$1.artifacts"
  seeds=$(head -n 1 "$bin/$name.seeds")
  [ -n "$seeds" ] && [ -d "$seeds" ] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
     "$bin/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$work/$1.artifacts/" "$corpus" \
       >"$work/$name.log" 2>&1; then
    echo passed >"$work/$name.result"
  else
    echo failed >"$work/$name.result"
  fi
}

rm -f "$work"/*.result
running=0
for name in "${targets[@]}"; do
  run_one "$name" &
  running=$((running + 1))
  if [ $running -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
done
wait

passed=0 failed=0
for name in "${targets[@]}"; do
  runs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$work/$name.log" | tail -n 1)
  if [ "$(cat "$work/$name.result" 2>/dev/null)" = passed ]; then
    passed=$((passed + 1))
    echo "fuzz $name: passed (${runs:-?} inputs in ${seconds} s)"
  else
    failed=$((failed + 1))
    echo "fuzz $name: FAILED, see $work/$name.log and $work/$name.artifacts/"
    tail -n 30 "$work/$name.log"
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ $failed -eq 0 ]

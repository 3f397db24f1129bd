#!/usr/bin/env bash
# End to end, as the demo runs it: the registered server detects a
# simulated manikin on a virtual cable, in both detection modes, and its
# records reach an automation client through getManikinDatasEx.
#   e2e_test.sh DLL CLIENT
set -u
dll=$1 client=$2
source "$ORL_SOURCE_DIR/scripts/lib/serialcomm.sh"
runner=$ORL_SOURCE_DIR/scripts/lib/run-test.sh
passed=0 failed=0

check() {
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "ok: $name"
  else failed=$((failed + 1)); echo "FAILED: $name"; fi
}

wine regsvr32 /s "$dll" || { echo "regsvr32 failed"; exit 1; }
previous_ports=$(serialcomm_ports)
# shellcheck disable=SC2086
trap 'set_serialcomm $previous_ports' EXIT
set_serialcomm COM45
check "initAll finds the manikin and its records arrive" \
  "$runner" --cable COM45:COM46 --sim "vorm:COM46" -- \
  wine "$client" --allow VORM --seconds 3 --expect 1
check "initAllKeepOpen finds the manikin and its records arrive" \
  "$runner" --cable COM45:COM46 --sim "vorm:COM46 --version 1.3" -- \
  wine "$client" --allow VORM --keep-open --seconds 3 --expect 1
check "all models allowed: the manikin is found among them" \
  "$runner" --cable COM45:COM46 --sim "vorm:COM46" -- \
  wine "$client" --seconds 2 --expect 1
set_serialcomm COM57
check "the skill trainer is found and its records arrive" \
  "$runner" --cable COM57:COM58 --sim "faldric:COM58 --model qa" -- \
  wine "$client" --allow FALDRICQA --seconds 3 --expect 1
set_serialcomm
check "a network manikin is heard, allowed, found over TCP and its records arrive" \
  "$runner" --tcp-sim "nordak:127.0.0.22:2001 --announce 300 --id E2E-Network" --host-lock nordak-network -- \
  wine "$client" --allow Nordak_Adult_TCP --network --seconds 2 --expect 1
check "no port: nothing is found" wine "$client" --allow VORM --seconds 0 --expect 0
wine regsvr32 /u /s "$dll"
echo "e2e: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

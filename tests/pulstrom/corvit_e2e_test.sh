#!/usr/bin/env bash
# End to end, as the demo runs it: the registered server finds the
# bridge-library manikin through the stand-in library beside it and the
# simulated simulator named by psb_Corvit.ini in the client's folder, in
# both detection modes, and its records reach an automation client.
#   corvit_e2e_test.sh DLL CLIENT
set -u
dll=$1 client=$2
runner=$ORL_SOURCE_DIR/scripts/lib/run-test.sh
with_ini=$ORL_SOURCE_DIR/scripts/lib/with-psb-ini.sh
passed=0 failed=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

check() {
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "ok: $name"
  else failed=$((failed + 1)); echo "FAILED: $name"; fi
}

# shows_without_port OUTPUT: the client listed the manikin without a port.
shows_without_port() { grep -q '^manikin 1: CORVIT, no COM port' "$1"; }

wine regsvr32 /s "$dll" || { echo "regsvr32 failed"; exit 1; }
check "initAll finds it and its records arrive" \
  "$runner" --tcp-sim "corvit:0" -- "$with_ini" \
  wine "$client" --allow CORVIT --seconds 3 --expect 1 >"$work/initall.log"
cat "$work/initall.log"
check "the client shows it without a COM port" shows_without_port "$work/initall.log"
check "initAllKeepOpen finds it and its records arrive" \
  "$runner" --tcp-sim "corvit:0" -- "$with_ini" \
  wine "$client" --allow CORVIT --keep-open --seconds 3 --expect 1
rm -f psb_Corvit.ini
check "no settings file: nothing is found" wine "$client" --allow CORVIT --seconds 0 --expect 0
wine regsvr32 /u /s "$dll"
echo "e2e: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

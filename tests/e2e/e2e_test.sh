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
# The USB manikin: records reach the client as manikin 1 (the first USB
# device), its files are listed and its first log replayed.
usb_found() {
  local out
  out=$("$runner" "$@" 2>&1) || { echo "$out" | tail -n 20; return 1; }
  grep -q "manikin 1: TOLVA on USB" <<<"$out" && grep -q "^manikin 1  t=" <<<"$out" &&
    grep -q "log 0 replay started: yes" <<<"$out" && grep -q "(from log)" <<<"$out"
}
check "initAll finds the USB manikin, its records, files and log" \
  usb_found --usb-sim "tolva" -- wine "$client" --allow TOLVA --seconds 3 --expect 1
check "initAllKeepOpen finds the USB manikin" \
  usb_found --usb-sim "tolva" -- wine "$client" --allow TOLVA --keep-open --seconds 3 --expect 1
check "a wrong product string is no USB manikin" \
  "$runner" --usb-sim "tolva --product TOLVA" -- wine "$client" --allow TOLVA --seconds 0 --expect 0
# Without the USB library the serial manikin is still found, and nothing else changes.
library=$(dirname "$dll")/KRIUSB.dll
mv "$library" "$library.away"
check "no USB library: the serial manikin is still found" \
  "$runner" --cable COM45:COM46 --sim "vorm:COM46" --usb-sim "tolva" -- \
  wine "$client" --allow VORM --allow TOLVA --seconds 2 --expect 1
mv "$library.away" "$library"
set_serialcomm COM57
check "the skill trainer is found and its records arrive" \
  "$runner" --cable COM57:COM58 --sim "faldric:COM58 --model qa" -- \
  wine "$client" --allow FALDRICQA --seconds 3 --expect 1
set_serialcomm COM128
check "the heart-sound trainer is found, plays rhythm 7 and its records arrive" \
  "$runner" --cable COM128:COM129 --sim "faldric:COM129 --model qb" -- \
  wine "$client" --allow FALDRICQB --ecg 7 --seconds 3 --expect 1
set_serialcomm
check "a network manikin is heard, allowed, found over TCP and its records arrive" \
  "$runner" --tcp-sim "nordak:127.0.0.22:2001 --announce 300 --id E2E-Network" --host-lock nordak-network -- \
  wine "$client" --allow Nordak_Adult_TCP --network --seconds 2 --expect 1
check "no port: nothing is found" wine "$client" --allow VORM --seconds 0 --expect 0
wine regsvr32 /u /s "$dll"
echo "e2e: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

#!/usr/bin/env bash
# End to end, as the demo runs it: the registered server detects simulated
# manikins on virtual cables, on USB and over the network, in both
# detection modes, each with its type text, and their records reach an
# automation client through getManikinDatasEx. The bridge-library
# manikin has its own (tests/pulstrom/corvit_e2e_test.sh).
#   e2e_test.sh DLL CLIENT
set -u
dll=$1 client=$2
source "$ORL_SOURCE_DIR/scripts/lib/serialcomm.sh"
runner=$ORL_SOURCE_DIR/scripts/lib/run-test.sh
passed=0 failed=0

check() {
  local name=$1 start=$SECONDS; shift
  if "$@"; then passed=$((passed + 1)); echo "ok: $name ($((SECONDS - start)) s)"
  else failed=$((failed + 1)); echo "FAILED: $name ($((SECONDS - start)) s)"; fi
}

# run_client RUNNER-ARGS...: runs the client through the runner; its
# output lands in $out without the carriage returns of Windows line ends
# (its tail is shown when the run fails).
out=
run_client() {
  local rc=0
  out=$("$runner" "$@" 2>&1) || rc=$?
  out=${out//$'\r'/}
  [ "$rc" -eq 0 ] || { echo "$out" | tail -n 20; return 1; }
}

# streams "TYPE WHERE" [IDS]: in $out, a manikin is TYPE WHERE ("on COM230",
# "on USB") and its records (pings aside) reached the client, with each of
# the record ids IDS (comma-separated) among them.
streams() {
  local manikin=$1 ids=${2:-} n id
  n=$(sed -nE "s/^manikin ([0-9]+): $manikin\$/\1/p" <<<"$out" | head -n 1)
  [ -n "$n" ] || { echo "no manikin is $manikin"; grep -E '^manikin [0-9]+: ' <<<"$out"; return 1; }
  grep -qE "^manikin $n  t=" <<<"$out" || { echo "$manikin: no record"; return 1; }
  for id in ${ids//,/ }; do
    grep -qE "^manikin $n  t= *-?[0-9]+ ms +$id " <<<"$out" || { echo "$manikin: no record $id"; return 1; }
  done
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
  run_client "$@" && streams "TOLVA on USB" &&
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

# The serial families on their own cables: type text, PC's end, far end,
# the records each streams within the client's seconds, its simulator.
# Record ids: depth 1028, ventilation 1027 (the link box's models: the
# calibrated breath, one every 4 s), cuff pressure 1100, lung 1 and 2
# 1043 and 1044, the link box's hardware version 1139 and version 1036.
families=(
  "Nordak_Adult  COM230 COM231 1028,1027 3 nordak"
  "Nordak_Infant COM232 COM233 1028,1027 3 nordak --device-type 17 --variant 41"
  "DOVREL        COM234 COM235 1100,1027 5 tamsel --model adult"
  "PIKKAN        COM236 COM237 1100,1027 5 tamsel --model baby"
  "HESTREL       COM238 COM239 1139,1036 3 tamsel"
  "MIMLET        COM240 COM241 1028,1027 3 mimlet"
  "GARVEL        COM242 COM243 1043,1044 3 mimlet --model garvel"
  "MIMLETUSB     COM244 COM245 1028,1027 3 mimletusb"
)
# family_found ROW: the family of ROW, allowed alone, is found on its port
# with its type text and streams those records.
family_found() {
  local type=$1 port=$2 far=$3 ids=$4 seconds=$5 sim=$6
  shift 6
  run_client --cable "$port:$far" --sim "$sim:$far $*" -- \
    wine "$client" --allow "$type" --seconds "$seconds" --expect 1 && streams "$type on $port" "$ids"
}
all_cables=() all_ports=()
for row in "${families[@]}"; do
  read -r type port far ids seconds sim options <<<"$row"
  all_cables+=(--cable "$port:$far" --sim "$sim:$far $options")
  all_ports+=("$port")
  set_serialcomm "$port"
  # shellcheck disable=SC2086
  check "$type is found on $port and its records arrive" family_found $row
done
# All of them at once, every model allowed: detection tells each family
# from the others on its port.
every_family() {
  local row type port far ids seconds sim options
  run_client "${all_cables[@]}" -- wine "$client" --seconds 3 --expect ${#families[@]} || return 1
  for row in "${families[@]}"; do
    read -r type port far ids seconds sim options <<<"$row"
    streams "$type on $port" "$ids" || return 1
  done
}
set_serialcomm "${all_ports[@]}"
check "every serial family at once, all models allowed: each is found with its type and streams" every_family
# A link box alone when found, whose baby model attaches once it runs:
# record 1127 renames it, and the model's records (cuff pressure) follow.
renamed() {
  run_client --cable COM238:COM239 --sim "tamsel:COM239 --model baby --attach-after-ms 1500" -- \
    wine "$client" --allow HESTREL --seconds 5 --expect 1 &&
    streams "HESTREL on COM238" 1127 && grep -qx "manikin 1 is now PIKKAN" <<<"$out" &&
    sed -n '/^manikin 1 is now PIKKAN$/,$p' <<<"$out" | grep -qE "^manikin 1  t= *-?[0-9]+ ms +1100 "
}
set_serialcomm COM238
check "a link box found alone is renamed when its model attaches, and streams the model's records" renamed
set_serialcomm
check "a network manikin is heard, allowed, found over TCP and its records arrive" \
  "$runner" --tcp-sim "nordak:127.0.0.22:2001 --announce 300 --id E2E-Network" --host-lock nordak-network -- \
  wine "$client" --allow Nordak_Adult_TCP --network --seconds 2 --expect 1
check "no port: nothing is found" wine "$client" --allow VORM --seconds 0 --expect 0
wine regsvr32 /u /s "$dll"
echo "e2e: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

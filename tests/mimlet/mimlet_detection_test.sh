#!/usr/bin/env bash
# Detection of the infant manikin, the airway head and the USB infant
# manikin through the registered server, as an application sees it: each is
# found on its own cable with its type, in both detection modes and from
# the cache, and its records reach the client through getManikinDatasEx.
#   mimlet_detection_test.sh DLL CLIENT
set -u
dll=$1 client=$2
source "$ORL_SOURCE_DIR/scripts/lib/serialcomm.sh"
runner=$ORL_SOURCE_DIR/scripts/lib/run-test.sh
out=$(mktemp)
work=$(mktemp -d)
trap 'rm -rf "$out" "$work"' EXIT
passed=0 failed=0

# check NAME CLIENT-ARGS...: the client finds the three on their ports.
check() {
  local name=$1; shift
  rm -f "$work/ManikinDump.txt"
  if (cd "$work" && wine "$client" --seconds 2 --expect 3 --trace "$@") >"$out" 2>&1 &&
     grep -q "MIMLET on COM152" "$out" && grep -q "GARVEL on COM154" "$out" &&
     grep -q "MIMLETUSB on COM156" "$out"; then
    passed=$((passed + 1)); echo "ok: $name"
  else
    failed=$((failed + 1)); echo "FAILED: $name"; grep -v "  t=" "$out"
    grep -E "MIMLET|GARVEL" "$work/ManikinDump.txt"
  fi
}

mine=(--allow GARVEL --allow MIMLET --allow MIMLETUSB)
if [ "${1:-}" != "--inside" ]; then
  wine regsvr32 /s "$dll" || { echo "regsvr32 failed"; exit 1; }
  previous_ports=$(serialcomm_ports)
  # shellcheck disable=SC2086
  trap 'set_serialcomm $previous_ports; rm -rf "$out" "$work"' EXIT
  set_serialcomm COM152 COM154 COM156
  "$runner" --cable COM152:COM153 --cable COM154:COM155 --cable COM156:COM157 \
    --sim "mimlet:COM153" --sim "mimlet:COM155 --model garvel" --sim "mimletusb:COM157" \
    -- bash "$0" --inside "$dll" "$client"
  rc=$?
  wine regsvr32 /u /s "$dll"
  exit $rc
fi
dll=$2 client=$3
check "initAll finds each model" "${mine[@]}"
check "initAllKeepOpen with all models allowed finds each model" --keep-open
check "a fast detection finds them from the cache" --fast "${mine[@]}"
echo "mimlet detection: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

#!/usr/bin/env bash
# Runs one test program with the virtual serial cables and simulated
# manikins it needs, and removes them afterwards.
#   run-test.sh [--cable COMa:COMb]... [--sim "KIND:COMn ARGS"]... -- PROGRAM ARGS
# A cable is a socat pty pair whose ends are linked in $ORL_SERIAL_DIR and
# mapped as Wine COM ports; a simulator runs on the Linux side of one end.
set -u
cables=() sims=()
while [ $# -gt 0 ]; do
  case "$1" in
    --cable) cables+=("$2"); shift 2 ;;
    --sim) sims+=("$2"); shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done

dir=${ORL_SERIAL_DIR:?ORL_SERIAL_DIR must be set}
mkdir -p "$dir"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
}
trap cleanup EXIT

lower() { echo "$1" | tr '[:upper:]' '[:lower:]'; }

for cable in "${cables[@]}"; do
  a=$(lower "${cable%%:*}") b=$(lower "${cable##*:}")
  rm -f "$dir/$a" "$dir/$b"
  socat pty,raw,echo=0,link="$dir/$a" pty,raw,echo=0,link="$dir/$b" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do [ -e "$dir/$a" ] && [ -e "$dir/$b" ] && break; sleep 0.05; done
  if [ -n "${WINEPREFIX:-}" ]; then
    mkdir -p "$WINEPREFIX/dosdevices"
    ln -sfn "$dir/$a" "$WINEPREFIX/dosdevices/$a"
    ln -sfn "$dir/$b" "$WINEPREFIX/dosdevices/$b"
  fi
done

for sim in "${sims[@]}"; do
  read -r head args <<<"$sim"
  kind=${head%%:*} port=$(lower "${head##*:}")
  # shellcheck disable=SC2086
  python3 "$ORL_SOURCE_DIR/simulators/${kind}_sim.py" $args "$dir/$port" &
  pids+=($!)
done
[ ${#sims[@]} -gt 0 ] && sleep 0.3

"$@"
rc=$?
exit $rc

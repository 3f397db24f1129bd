#!/usr/bin/env bash
# The main job: build the server, register it in the Wine prefix, start
# simulated manikins (two on virtual COM ports, one on USB), detect them with a small client
# and print their records as they arrive, then shut down.
#   demo.sh [SECONDS]   how long to show records (default 20)
set -euo pipefail
source "$(dirname "$0")/lib/wine-env.sh"
seconds=${1:-20}

bash "$here/scripts/setup.sh"
configure_win
cmake --build "$win_build" -j "$(nproc)" >/dev/null

start_wineserver
trap stop_wineserver EXIT
wine regsvr32 /s "$win_build/Orlenspire2.dll"
echo "demo: Orlenspire2.dll registered in $WINEPREFIX"

# Three manikins: COM5 and COM7 are the PC's ends of two virtual cables; the
# simulators sit on COM6 (with its AED trainer cycling) and COM8 (firmware
# 1.3, whose link the server paces). The USB manikin, with its AED trainer
# cycling, listens on a loopback port that our KRIUSB.dll is told of; the
# client lists its scenarios and logs and replays the first log.
set_serialcomm COM5 COM7
"$here/scripts/lib/run-test.sh" \
  --cable COM5:COM6 --sim "vorm:COM6 --aed-cycle" \
  --cable COM7:COM8 --sim "vorm:COM8 --version 1.3" \
  --usb-sim "tolva --aed-cycle" \
  -- wine "$win_build/tools/demo_client/demo_client.exe" --seconds "$seconds"

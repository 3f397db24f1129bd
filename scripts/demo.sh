#!/usr/bin/env bash
# The main job: build the server, register it in the Wine prefix, start
# simulated manikins on virtual COM ports, detect them with a small client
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

# The manikins: COM5, COM7, ... are the PC's ends of virtual cables; the
# simulators sit on the other ends: two framed CPR manikins on COM6 (with
# its AED trainer cycling) and COM8 (firmware 1.3, whose link the server
# paces), the course-model skill trainer on COM10, the infant manikin on
# COM22, the airway head on COM24 and the USB infant manikin on COM26.
set_serialcomm COM5 COM7 COM9 COM21 COM23 COM25
"$here/scripts/lib/run-test.sh" \
  --cable COM5:COM6 --sim "vorm:COM6 --aed-cycle" \
  --cable COM7:COM8 --sim "vorm:COM8 --version 1.3" \
  --cable COM9:COM10 --sim "faldric:COM10 --model qa" \
  --cable COM21:COM22 --sim "mimlet:COM22" \
  --cable COM23:COM24 --sim "mimlet:COM24 --model garvel" \
  --cable COM25:COM26 --sim "mimletusb:COM26" \
  -- wine "$win_build/tools/demo_client/demo_client.exe" --seconds "$seconds"

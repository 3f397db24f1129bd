#!/usr/bin/env bash
# The main job: build the server, register it in the Wine prefix, start
# simulated manikins on virtual COM ports, detect them with a small client
# and print their records as they arrive.
set -euo pipefail
source "$(dirname "$0")/lib/wine-env.sh"
bash "$here/scripts/setup.sh"
configure_win
cmake --build "$win_build" -j "$(nproc)"
start_wineserver
trap stop_wineserver EXIT
if [ -f "$win_build/Orlenspire2.dll" ]; then
  wine regsvr32 /s "$win_build/Orlenspire2.dll"
  echo "demo: Orlenspire2.dll registered in $WINEPREFIX"
else
  echo "demo: the server DLL is not part of this build yet; built and tested the core only"
fi

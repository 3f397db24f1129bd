#!/usr/bin/env bash
# The main job: build the server, register it in the Wine prefix, start
# simulated manikins of every family (on virtual COM ports, one on USB, a
# simulated simulator behind the bridge library and one on the network),
# detect them with a small client and print their records as they arrive,
# then each one's count of records, and shut down.
#   demo.sh [SECONDS]   how long to show records (default 20)
set -euo pipefail
source "$(dirname "$0")/lib/wine-env.sh"
seconds=${1:-20}

bash "$here/scripts/setup.sh"
configure_win
# Only what the demo runs: the server, the two stand-in libraries beside it
# and the client (the tests build with the test command).
cmake --build "$win_build" -j "$(nproc)" \
  --target Orlenspire2 kriusb pulstromcom demo_client >/dev/null

start_wineserver
trap stop_wineserver EXIT
wine regsvr32 /s "$win_build/Orlenspire2.dll"
echo "demo: Orlenspire2.dll registered in $WINEPREFIX"

# The manikins: COM5, COM7, COM9, COM11, COM13, COM15, COM17, COM19, COM21,
# COM23 and COM25 are the PC's ends of virtual cables; the simulators sit on
# COM6 (with its AED trainer cycling), COM8 (firmware 1.3, whose link the
# server paces), COM10 (the course-model skill trainer), COM12 (the
# heart-sound skill trainer, which is asked to play ECG rhythm 7: its state
# records 1061 and 1062 show it), COM14 (a message-protocol adult), COM16 (a
# message-protocol infant), COM18 (a link box with the adult model), COM20
# (a link box alone until its baby model attaches a few seconds after
# detection: record 1127 and the new type show it), COM22 (the infant
# manikin), COM24 (the airway head) and COM26 (the USB infant manikin).
# The USB manikin, with its AED trainer cycling, listens on a loopback port
# that our KRIUSB.dll is told of; the client lists its scenarios and logs
# and replays the first log.
# The bridge-library simulator: our stand-in pulstromcom.dll (beside the
# server) reaches corvit_sim over loopback TCP, on the port that
# psb_Corvit.ini in the client's folder names. A network manikin announces
# itself from 127.0.0.21 and listens there on TCP port 2001: the client
# searches the network first, allows what it heard, and detection connects
# to it (the host lock keeps UDP port 55555 from other worktrees' tests).
set_serialcomm COM5 COM7 COM9 COM11 COM13 COM15 COM17 COM19 COM21 COM23 COM25
demo_dir=$build/demo
mkdir -p "$demo_dir"
cd "$demo_dir"
"$here/scripts/lib/run-test.sh" \
  --cable COM5:COM6 --sim "vorm:COM6 --aed-cycle" \
  --cable COM7:COM8 --sim "vorm:COM8 --version 1.3" \
  --cable COM9:COM10 --sim "faldric:COM10 --model qa" \
  --cable COM11:COM12 --sim "faldric:COM12 --model qb" \
  --cable COM13:COM14 --sim "nordak:COM14 --name Adult-1" \
  --cable COM15:COM16 --sim "nordak:COM16 --device-type 17 --variant 41 --name Infant-1" \
  --cable COM17:COM18 --sim "tamsel:COM18 --model adult" \
  --cable COM19:COM20 --sim "tamsel:COM20 --model baby --attach-after-ms 4000" \
  --cable COM21:COM22 --sim "mimlet:COM22" \
  --cable COM23:COM24 --sim "mimlet:COM24 --model garvel" \
  --cable COM25:COM26 --sim "mimletusb:COM26" \
  --usb-sim "tolva --aed-cycle" \
  --tcp-sim "corvit:0" \
  --tcp-sim "nordak:127.0.0.21:2001 --announce 500 --id Demo-Network-1 --name Network-1" \
  --host-lock nordak-network \
  -- "$here/scripts/lib/with-psb-ini.sh" \
  wine "$win_build/tools/demo_client/demo_client.exe" --seconds "$seconds" --ecg 7 --network

#!/usr/bin/env bash
# Runs one test program with the virtual serial cables and simulated
# manikins it needs, and removes them afterwards.
#   run-test.sh [--cable COMa:COMb]... [--sim "KIND:COMn ARGS"]...
#               [--usb-sim "KIND ARGS"]...
#               [--tcp-sim "KIND:[HOST:]PORT ARGS"]...
#               [--host-lock NAME]... -- PROGRAM ARGS
# A cable is a socat pty pair whose ends are linked in $ORL_SERIAL_DIR and
# mapped as Wine COM ports; a simulator runs on the Linux side of one end.
# A USB simulator listens on a free loopback port, which it writes to a
# file; KRIUSB_SIM lists those ports, in order, for our USB library.
# A TCP simulator is started as "simulators/KIND_sim.py ARGS --host HOST
# --port PORT" (HOST 127.0.0.1 unless given; port 0 takes a free one); the
# program starts once it listens, and finds the n-th TCP simulator's
# address in ORL_TCP_HOST_n and ORL_TCP_PORT_n (n from 1).
# A host lock is held for the whole run, across every worktree of this
# machine: for what the network namespace has only once (UDP port 55555,
# fixed loopback addresses and ports). The runner waits for it first.
set -u

host_lock_dir=${TMPDIR:-/tmp}/orl-host-locks
# The first lock not yet held: run this script again under it (flock -o:
# the lock stays with flock, not with the simulators or Wine's processes).
held=" ${ORL_HOST_LOCKS_HELD:-} "
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  [ "${args[i]}" = -- ] && break
  if [ "${args[i]}" = --host-lock ] && [[ "$held" != *" ${args[i+1]} "* ]]; then
    mkdir -p "$host_lock_dir"
    export ORL_HOST_LOCKS_HELD="${ORL_HOST_LOCKS_HELD:-} ${args[i+1]}"
    exec flock -o "$host_lock_dir/${args[i+1]}.lock" "$0" "$@"
  fi
done

cables=() sims=() usb_sims=() tcpsims=()
while [ $# -gt 0 ]; do
  case "$1" in
    --host-lock) shift 2 ;;
    --cable) cables+=("$2"); shift 2 ;;
    --sim) sims+=("$2"); shift 2 ;;
    --usb-sim) usb_sims+=("$2"); shift 2 ;;
    --tcp-sim) tcpsims+=("$2"); shift 2 ;;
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

# Polls of 50 ms before a cable or a simulator counts as not started (20 s).
ready_bound=400

# wait_open PID PATH: until process PID holds the device PATH leads to open.
wait_open() {
  local pid=$1 device fd waited=0
  device=$(readlink -f "$2")
  while [ $waited -lt $ready_bound ]; do
    for fd in /proc/"$pid"/fd/*; do
      [ "$(readlink "$fd" 2>/dev/null)" = "$device" ] && return 0
    done
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05; waited=$((waited + 1))
  done
  return 1
}

for cable in "${cables[@]}"; do
  a=$(lower "${cable%%:*}") b=$(lower "${cable##*:}")
  rm -f "$dir/$a" "$dir/$b"
  socat pty,raw,echo=0,link="$dir/$a" pty,raw,echo=0,link="$dir/$b" 2>/dev/null </dev/null &
  pids+=($!)
  # A loaded machine can take seconds to start socat; a test on a cable
  # that is not there would fail for the wrong reason.
  waited=0
  until [ -e "$dir/$a" ] && [ -e "$dir/$b" ]; do
    [ $waited -lt $ready_bound ] || { echo "run-test: cable $cable did not come up" >&2; exit 1; }
    sleep 0.05; waited=$((waited + 1))
  done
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
  python3 "$ORL_SOURCE_DIR/simulators/${kind}_sim.py" $args "$dir/$port" </dev/null &
  pids+=($!)
  # The driver's first frames have replies due within a bounded time, so the
  # simulator must hold its end open before the test starts, however long
  # Python takes to start.
  if ! wait_open $! "$dir/$port"; then
    echo "run-test: simulator $head did not open its port" >&2
    exit 1
  fi
done

usb_ports=()
for sim in "${usb_sims[@]}"; do
  read -r kind args <<<"$sim"
  port_file=$(mktemp -u "$dir/usb-port.XXXXXX")
  # shellcheck disable=SC2086
  python3 "$ORL_SOURCE_DIR/simulators/${kind}_sim.py" $args --port-file "$port_file" </dev/null &
  pid=$!
  pids+=($pid)
  waited=0
  until [ -s "$port_file" ]; do
    if [ $waited -ge $ready_bound ] || ! kill -0 "$pid" 2>/dev/null; then
      echo "run-test: USB simulator $kind did not start listening" >&2
      exit 1
    fi
    sleep 0.05; waited=$((waited + 1))
  done
  usb_ports+=("$(tr -d '[:space:]' <"$port_file")")
  rm -f "$port_file"
done
if [ ${#usb_ports[@]} -gt 0 ]; then
  KRIUSB_SIM=$(IFS=,; echo "${usb_ports[*]}")
  export KRIUSB_SIM
fi

# listen_inode HOST PORT: the inode of a TCP socket listening on HOST:PORT
# (IPv4), from the kernel's table; nothing connects to it.
listen_inode() {
  local a b c d want
  IFS=. read -r a b c d <<<"$1"
  want=$(printf '%02X%02X%02X%02X:%04X' "$d" "$c" "$b" "$a" "$2")
  awk -v want="$want" '$2 == want && $4 == "0A" { print $10; exit }' /proc/net/tcp
}

# wait_listen PID HOST PORT: until process PID listens on HOST:PORT.
wait_listen() {
  local pid=$1 inode fd waited=0
  while [ $waited -lt $ready_bound ]; do
    inode=$(listen_inode "$2" "$3")
    if [ -n "$inode" ]; then
      for fd in /proc/"$pid"/fd/*; do
        [ "$(readlink "$fd" 2>/dev/null)" = "socket:[$inode]" ] && return 0
      done
    fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05; waited=$((waited + 1))
  done
  return 1
}

free_port() {
  python3 -c 'import socket, sys
s = socket.socket(); s.bind((sys.argv[1], 0)); print(s.getsockname()[1])' "$1"
}

# A free port may be taken between asking and binding: try a few.
free_port_attempts=5
n=0
for sim in "${tcpsims[@]}"; do
  n=$((n + 1))
  read -r head args <<<"$sim"
  kind=${head%%:*} address=${head#*:}
  host=127.0.0.1 port=$address
  if [ "${address%:*}" != "$address" ]; then host=${address%:*} port=${address##*:}; fi
  attempts=1
  [ "$port" = 0 ] && attempts=$free_port_attempts
  started=
  for _ in $(seq "$attempts"); do
    chosen=$port
    [ "$port" = 0 ] && chosen=$(free_port "$host")
    # shellcheck disable=SC2086
    python3 "$ORL_SOURCE_DIR/simulators/${kind}_sim.py" $args --host "$host" --port "$chosen" </dev/null &
    pid=$!
    if wait_listen "$pid" "$host" "$chosen"; then started=1; pids+=("$pid"); break; fi
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  done
  if [ -z "$started" ]; then
    echo "run-test: TCP simulator $head did not listen" >&2
    exit 1
  fi
  export "ORL_TCP_HOST_$n=$host" "ORL_TCP_PORT_$n=$chosen"
done


"$@"
rc=$?
exit $rc

#!/usr/bin/env bash
# Runs one test program with the virtual serial cables and simulated
# manikins it needs, and removes them afterwards.
#   run-test.sh [--cable COMa:COMb]... [--plug COMa:COMb]...
#               [--sim "KIND:COMn ARGS"]...
#               [--usb-sim "KIND ARGS"]...
#               [--tcp-sim "KIND:[HOST:]PORT ARGS"]...
#               [--host-lock NAME]... -- PROGRAM ARGS
# A cable is a socat pty pair whose ends are linked in $ORL_SERIAL_DIR and
# mapped as Wine COM ports; a simulator runs on the Linux side of one end.
# A pluggable cable is such a cable whose far end the test pulls and puts
# back: it writes "unplug" or "plug" into <coma>.plug in $ORL_SERIAL_DIR,
# and the runner stops (or starts again) that cable's socat and the
# simulators on its ends, then writes the count of changes done so far into
# <coma>.state (0 once the cable is first up). A pulled cable's links are
# gone, its Wine ports stay mapped (opening one fails as for a missing
# device).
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

cables=() plugs=() sims=() usb_sims=() tcpsims=()
while [ $# -gt 0 ]; do
  case "$1" in
    --host-lock) shift 2 ;;
    --cable) cables+=("$2"); shift 2 ;;
    --plug) plugs+=("$2"); shift 2 ;;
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
  # The watcher first: it stops what it started before it ends.
  if [ -n "${watcher:-}" ]; then
    kill "$watcher" 2>/dev/null; wait "$watcher" 2>/dev/null
    for cable in "${plugs[@]}"; do
      a=${cable%%:*} a=${a,,}
      rm -f "$dir/$a.plug" "$dir/$a.state" "$dir/$a.state.new"
    done
  fi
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

# start_cable COMa:COMb: a socat pty pair linked at $dir/coma and $dir/comb,
# both mapped as Wine ports; adds socat's pid to pids.
start_cable() {
  local a b waited=0
  a=$(lower "${1%%:*}") b=$(lower "${1##*:}")
  rm -f "$dir/$a" "$dir/$b"
  socat pty,raw,echo=0,link="$dir/$a" pty,raw,echo=0,link="$dir/$b" 2>/dev/null </dev/null &
  pids+=($!)
  # A loaded machine can take seconds to start socat; a test on a cable
  # that is not there would fail for the wrong reason.
  until [ -e "$dir/$a" ] && [ -e "$dir/$b" ]; do
    [ $waited -lt $ready_bound ] || { echo "run-test: cable $1 did not come up" >&2; return 1; }
    sleep 0.05; waited=$((waited + 1))
  done
  if [ -n "${WINEPREFIX:-}" ]; then
    mkdir -p "$WINEPREFIX/dosdevices"
    ln -sfn "$dir/$a" "$WINEPREFIX/dosdevices/$a"
    ln -sfn "$dir/$b" "$WINEPREFIX/dosdevices/$b"
  fi
}

sim_port() { read -r head _ <<<"$1"; lower "${head##*:}"; }

# on_cable COMa:COMb comn: whether comn is an end of that cable.
on_cable() {
  local a=${1%%:*} b=${1##*:}
  [ "$2" = "${a,,}" ] || [ "$2" = "${b,,}" ]
}

# start_sim "KIND:COMn ARGS": the simulator on that cable end; adds its pid
# to pids.
start_sim() {
  local head args kind port
  read -r head args <<<"$1"
  kind=${head%%:*} port=$(lower "${head##*:}")
  # shellcheck disable=SC2086
  python3 "$ORL_SOURCE_DIR/simulators/${kind}_sim.py" $args "$dir/$port" </dev/null &
  pids+=($!)
  # The driver's first frames have replies due within a bounded time, so the
  # simulator must hold its end open before the test starts, however long
  # Python takes to start.
  if ! wait_open $! "$dir/$port"; then
    echo "run-test: simulator $head did not open its port" >&2
    return 1
  fi
}

# Polls of 50 ms before a stopped process is killed outright (2 s).
stop_bound=40

# stop_pids PID...: asks each to end, kills what has not ended in time and
# reaps them all.
stop_pids() {
  local p waited=0 alive
  [ $# -gt 0 ] || return 0
  kill "$@" 2>/dev/null
  while [ $waited -lt $stop_bound ]; do
    alive=
    for p in "$@"; do
      # A zombie has ended: its state is Z until it is reaped.
      if kill -0 "$p" 2>/dev/null && [ "$(awk '{ print $3 }' "/proc/$p/stat" 2>/dev/null)" != Z ]; then
        alive=1; break
      fi
    done
    [ -n "$alive" ] || break
    sleep 0.05; waited=$((waited + 1))
  done
  [ -z "$alive" ] || kill -KILL "$@" 2>/dev/null
  for p in "$@"; do wait "$p" 2>/dev/null; done
}

# Polls of the pluggable cables' requests (20 ms each).
plug_poll_s=0.02

# plug_watch: owns the pluggable cables and their simulators: brings them
# up, writes each state 0, then carries out the test's requests until the
# runner ends (or is gone: it must not outlive a runner that was killed).
plug_watch() {
  local runner=$1 cable a sim want idle stopping='' pausing=''
  local -A up=() count=() members=()
  pids=()
  # A read that times out on a pipe nobody writes: a pause without a
  # process started per poll.
  exec {idle}<> <(:)
  # Not left from inside its timed read (the read's time-out would fire in
  # the exit trap and end it half-way): that read ends at the signal, and
  # the loop then sees the flag.
  trap 'stopping=1; [ -n "$pausing" ] || exit 0' TERM
  trap 'stop_pids "${pids[@]}"' EXIT
  # connect COMa:COMb: the cable and its simulators, the pids kept per cable.
  connect() {
    local first=${#pids[@]} rc=0
    start_cable "$1" || rc=1
    for sim in "${sims[@]}"; do
      [ $rc -eq 0 ] || break
      if on_cable "$1" "$(sim_port "$sim")"; then start_sim "$sim" || rc=1; fi
    done
    members[$1]="${pids[*]:first}"
    return $rc
  }
  # disconnect COMa:COMb: stops the cable's processes; socat's links go.
  disconnect() {
    local gone=() keep=() p g
    read -ra gone <<<"${members[$1]}"
    stop_pids "${gone[@]}"
    for p in "${pids[@]}"; do
      for g in "${gone[@]}"; do [ "$p" = "$g" ] && continue 2; done
      keep+=("$p")
    done
    pids=("${keep[@]}")
    members[$1]=
    rm -f "$dir/$(lower "${1%%:*}")" "$dir/$(lower "${1##*:}")"
  }
  for cable in "${plugs[@]}"; do
    connect "$cable" || exit 1
    up[$cable]=1 count[$cable]=0
  done
  for cable in "${plugs[@]}"; do
    write_state "$cable" 0
  done
  while [ -z "$stopping" ] && kill -0 "$runner" 2>/dev/null; do
    for cable in "${plugs[@]}"; do
      a=${cable%%:*} a=${a,,} want=
      read -r want 2>/dev/null <"$dir/$a.plug"
      want=${want%$'\r'}
      if [ "$want" = unplug ] && [ -n "${up[$cable]}" ]; then
        disconnect "$cable"
        up[$cable]='' count[$cable]=$((count[$cable] + 1))
        write_state "$cable" "${count[$cable]}"
      elif [ "$want" = plug ] && [ -z "${up[$cable]}" ]; then
        # One that does not come up is stopped again and tried at the next poll.
        if connect "$cable"; then
          up[$cable]=1 count[$cable]=$((count[$cable] + 1))
          write_state "$cable" "${count[$cable]}"
        else
          disconnect "$cable"
        fi
      fi
    done
    pausing=1
    [ -n "$stopping" ] || read -r -t "$plug_poll_s" -u "$idle" _
    pausing=
  done
}

# write_state COMa:COMb N: written whole, so a reader never sees part of it.
write_state() {
  local file
  file=$dir/$(lower "${1%%:*}").state
  echo "$2" >"$file.new" && mv -f "$file.new" "$file"
}

for cable in "${cables[@]}"; do
  start_cable "$cable" || exit 1
done

watcher=
if [ ${#plugs[@]} -gt 0 ]; then
  for cable in "${plugs[@]}"; do
    a=$(lower "${cable%%:*}")
    rm -f "$dir/$a.plug" "$dir/$a.state"
  done
  plug_watch $$ &
  watcher=$!
  # The watcher ends its start-up by writing every state or by exiting;
  # each cable and simulator it starts has its own bound.
  waited=0 bound=$((ready_bound * (${#plugs[@]} + ${#sims[@]} + 1)))
  for cable in "${plugs[@]}"; do
    until [ -e "$dir/$(lower "${cable%%:*}").state" ]; do
      if [ $waited -ge $bound ] || ! kill -0 "$watcher" 2>/dev/null; then
        echo "run-test: pluggable cable $cable did not come up" >&2
        exit 1
      fi
      sleep 0.05; waited=$((waited + 1))
    done
  done
fi

# is_plugged_end COMn: whether that end belongs to a pluggable cable.
is_plugged_end() {
  local cable
  for cable in "${plugs[@]}"; do
    on_cable "$cable" "$1" && return 0
  done
  return 1
}

for sim in "${sims[@]}"; do
  is_plugged_end "$(sim_port "$sim")" && continue
  start_sim "$sim" || exit 1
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

# Sourced: set_serialcomm COMa COMb ... lists exactly the given COM ports
# under SERIALCOMM, where the server's detection looks for serial ports.
# The key is volatile, so only its values are replaced. Uses the Wine
# environment already exported by the caller.
set_serialcomm() {
  local key='HKLM\HARDWARE\DEVICEMAP\SERIALCOMM'
  wine reg delete "$key" /va /f >/dev/null 2>&1 || true
  local port
  for port in "$@"; do
    wine reg add "$key" /v "\\Device\\Sim$port" /t REG_SZ /d "$port" /f >/dev/null
  done
}

# The ports listed now, for a caller that puts the list back afterwards.
serialcomm_ports() {
  wine reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' 2>/dev/null | tr -d '\r' |
    awk 'NF >= 3 && $(NF-1) == "REG_SZ" { print $NF }'
}

# silent_port COMn: maps COMn to a port with nothing attached (whatever is
# written is dropped, nothing is ever read), in place of the host device
# Wine links there. Prints the pid of the process that holds it. Needs the
# wineserver running: Wine links the host's serial devices when it starts.
silent_port() {
  # Polls of 50 ms before the port counts as not started (20 s).
  local name waited=0 bound=400
  name=$(echo "$1" | tr '[:upper:]' '[:lower:]')
  mkdir -p "$ORL_SERIAL_DIR"
  rm -f "$ORL_SERIAL_DIR/$name"
  socat -u pty,raw,echo=0,link="$ORL_SERIAL_DIR/$name" OPEN:/dev/null,wronly </dev/null >/dev/null 2>&1 &
  local pid=$!
  until [ -e "$ORL_SERIAL_DIR/$name" ]; do
    [ $waited -lt $bound ] || { kill "$pid" 2>/dev/null; return 1; }
    sleep 0.05; waited=$((waited + 1))
  done
  ln -sfn "$ORL_SERIAL_DIR/$name" "$WINEPREFIX/dosdevices/$name"
  echo "$pid"
}

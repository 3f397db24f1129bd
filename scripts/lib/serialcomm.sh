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

# Sourced by the scripts: the build folders and the Wine environment.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${BUILD_DIR:-$here/build}
export WINEPREFIX=$build/wineprefix WINEARCH=win32 WINEDEBUG=-all
export ORL_SERIAL_DIR=$build/win/serial ORL_SOURCE_DIR=$here
win_build=$build/win
native_build=$build/native

configure_win() {
  cmake -S "$here" -B "$win_build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DORL_WINEPREFIX="$WINEPREFIX" -DORL_SERIAL_DIR="$ORL_SERIAL_DIR" \
    -DSFML_DIR="$build/sfml-install/lib/cmake/SFML" >/dev/null
}

# A persistent wineserver makes each Wine process start in a fraction of
# a second; its inherited pipes must not keep our outputs open.
# The first process that makes a window starts the desktop process, which
# inherits its standard error and lives until the last window user ends:
# a test's output would stay open (and ctest wait for it) as long as any
# other test with a window runs. A keeper with a window, started here with
# nothing inherited, holds the desktop for the session (wineserver -k ends
# it with the rest).
start_wineserver() {
  wineserver -p </dev/null >/dev/null 2>&1 || true
  wine cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
  (wine notepad </dev/null >/dev/null 2>&1 &)
  local i
  for i in $(seq 50); do desktop_running && return 0; sleep 0.1; done
  return 0
}
# True when this prefix's desktop process runs.
desktop_running() {
  local p
  for p in $(pgrep -f 'explorer.exe /desktop' 2>/dev/null); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" && return 0
  done
  return 1
}
stop_wineserver() { wineserver -k </dev/null >/dev/null 2>&1 || true; }

source "$here/scripts/lib/serialcomm.sh"

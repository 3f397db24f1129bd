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
start_wineserver() {
  wineserver -p </dev/null >/dev/null 2>&1 || true
  wine cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
}
stop_wineserver() { wineserver -k </dev/null >/dev/null 2>&1 || true; }

source "$here/scripts/lib/serialcomm.sh"

#!/usr/bin/env bash
# Installs everything the build and the tests need, builds SFML for the
# cross toolchain and makes the Wine prefix. Safe to run again: each step
# skips what is already there.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
mkdir -p "$build"

SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo

packages=(g++-mingw-w64-i686 mingw-w64-tools libwine-dev wine wine32:i386
          socat cmake ninja-build googletest clang libclang-rt-14-dev
          xvfb dpkg-dev python3)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# SFML: Debian ships it for Linux only, so its system and network modules
# are built from the source package with the cross toolchain.
sfml_prefix=$build/sfml-install
if [ ! -f "$sfml_prefix/lib/libsfml-network-s.a" ]; then
  src=/etc/apt/sources.list.d/debian.sources
  if [ -f "$src" ] && ! grep -q 'deb-src' "$src"; then
    $SUDO sed -i 's/^Types: deb$/Types: deb deb-src/' "$src"
    $SUDO apt-get update -qq
  fi
  mkdir -p "$build/sfml-src"
  ( cd "$build/sfml-src"
    ls -d libsfml-*/ >/dev/null 2>&1 || apt-get source -qq libsfml >/dev/null 2>&1 || {
      apt-get source --download-only -qq libsfml >/dev/null
      dpkg-source -x --no-check ./*.dsc >/dev/null; } )
  sfml_dir=$(ls -d "$build"/sfml-src/libsfml-*/ | head -n 1)
  mkdir -p "$sfml_dir/extlibs/bin/x86" "$sfml_dir/extlibs/libs-mingw/x86"
  cmake -S "$sfml_dir" -B "$build/sfml-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DSFML_BUILD_WINDOW=OFF -DSFML_BUILD_GRAPHICS=OFF \
    -DSFML_BUILD_AUDIO=OFF -DBUILD_SHARED_LIBS=OFF -DSFML_USE_STATIC_STD_LIBS=ON \
    -DCMAKE_INSTALL_PREFIX="$sfml_prefix" >/dev/null
  cmake --build "$build/sfml-build" --target install >/dev/null
fi

# The Wine prefix: 32-bit, null display driver so windows work headless.
export WINEPREFIX=$build/wineprefix WINEARCH=win32 WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/.ready" ]; then
  rm -rf "$WINEPREFIX"
  # No Mono or Gecko: nothing here needs them, and their installers would
  # ask in a window (or try to download) where a display is at hand.
  WINEDLLOVERRIDES='mscoree,mshtml=' wineboot -i </dev/null >/dev/null 2>&1 || true
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  wineserver -w </dev/null >/dev/null 2>&1
  touch "$WINEPREFIX/.ready"
fi
echo "setup: ready"

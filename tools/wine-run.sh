#!/bin/sh
# Runs a Windows program under Wine, as ctest and the tests do in the Windows build: in a Wine
# prefix of the build's own (RUMP_WINE_PREFIX, or wine-prefix beside the ctest working folder's
# build), made at its first use, without Wine's diagnostics on standard error.
set -e
: "${RUMP_WINE_PREFIX:=${TMPDIR:-/tmp}/rump-wine-$(id -u)}"
export WINEPREFIX="$RUMP_WINE_PREFIX"
export WINEDEBUG=-all
# No Mono or Gecko installers: the programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "$@"

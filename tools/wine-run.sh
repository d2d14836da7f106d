#!/bin/sh
# Runs a Windows program under Wine, as ctest and the tests do in the Windows build: in a Wine
# prefix of the user's own for these runs (RUMP_WINE_PREFIX; made at its first use), without
# Wine's diagnostics on standard error. The program runs outside any terminal, in a session of
# its own, so that Wine gives it no console on the terminal: the tests that need a console make
# one of their own, whose input holds nothing but the keys they put there.
set -e
: "${RUMP_WINE_PREFIX:=${TMPDIR:-/tmp}/rump-wine-$(id -u)}"
export WINEPREFIX="$RUMP_WINE_PREFIX"
export WINEDEBUG=-all
# No Mono or Gecko installers: the programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine's server and services are started here, away from the caller's pipes, and kept for a
# minute after the last program: started by the program's own run they would keep its output
# open (ctest would wait for them to end), and would start again for every test.
if wineserver -p60 </dev/null >/dev/null 2>&1; then
  setsid -w wine wineboot </dev/null >/dev/null 2>&1 || true
fi
exec setsid -w wine "$@" </dev/null

#!/bin/sh
# Runs a Windows test program under Wine as the unprivileged user nobody, for the cases in which
# a permission must bind, which it does not for root: the read-only attribute is the file's
# write permission under Wine. The program under test and the test program are copied into a
# folder of nobody's, which also holds nobody's Wine prefix; RUMP_READ_ONLY_MUST_BIND tells the
# test that it may not skip. Run by a user other than root, the test program simply runs.
#
# wine_unprivileged.sh PROGRAM.exe TEST.exe [TEST ARGUMENTS...]
set -e
program=$1
tests=$2
shift 2
wine_run="$(cd "$(dirname "$0")/../../tools" && pwd)/wine-run.sh"
export RUMP_READ_ONLY_MUST_BIND=1
if [ "$(id -u)" -ne 0 ]; then
  exec "$wine_run" "$tests" "$@"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$program" "$tests" "$wine_run" "$work/"
chmod 755 "$work"
chmod a+rx "$work"/*
chown -R nobody:nogroup "$work"
as_nobody() {
  setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env HOME="$work" RUMP_WINE_PREFIX="$work/wine-prefix" WINEPREFIX="$work/wine-prefix" "$@"
}
status=0
as_nobody RUMP_PROGRAM="Z:$work/$(basename "$program")" \
  "$work/wine-run.sh" "$work/$(basename "$tests")" "$@" || status=$?
# Wine's server keeps the prefix until it ends: it must end before the folder goes.
as_nobody wineserver -k 2>/dev/null || true
as_nobody wineserver -w 2>/dev/null || true
exit $status

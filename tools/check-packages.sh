#!/usr/bin/env bash
# Checks the two packages of make package as a user meets them (run as root: the .deb is
# installed and removed again):
#   tools/check-packages.sh [DIR]      (DIR: where make package left them, build-packages/)
# The .deb: lintian finds no error and no warning; dpkg -i installs it; rump, found on the PATH,
# run in a fresh folder without a terminal, writes the expected report and ends with status 0;
# man -w finds its manual page; dpkg -r leaves none of its files behind. The zip: unpacked, it
# holds rump.exe, needing no library beside it, with its README, license and manual page, and
# rump.exe run under Wine writes the expected report.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-packages}
version=$(sed -n 's/^project(rump VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
deb=$dir/rump_${version}_$(dpkg --print-architecture).deb
zip=$dir/rump-${version}-win64.zip
expected=$root/tests/app/expected_report.rez
scratch=$(mktemp -d)
installed_here=false
cleanup() {
  if $installed_here; then dpkg -r rump >/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "check-packages: FAILED: $*" >&2
  exit 1
}
pass() { echo "check-packages: $*"; }

# run NAME FOLDER COMMAND...: runs the program in FOLDER, in a session of its own with no terminal
# and nothing on its input, its output read through a pipe; the report must be the expected one
# and the exit status 0.
run() {
  local name=$1 folder=$2 status=0
  shift 2
  mkdir -p "$folder"
  output=$(cd "$folder" && setsid -w "$@" </dev/null 2>&1) || status=$?
  ((status == 0)) || fail "$name ended with status $status: $output"
  cmp "$folder/rump II.rez" "$expected" || fail "$name wrote a report other than $expected"
  pass "$name wrote the expected report, status 0"
}

[[ -f "$deb" ]] || fail "no $deb (make package makes it)"
[[ -f "$zip" ]] || fail "no $zip (make package makes it)"
[[ "$(id -u)" == 0 ]] || fail "the .deb is installed and removed again: run as root"

lintian_status=0
report=$(lintian --fail-on error,warning --display-info "$deb" 2>&1) || lintian_status=$?
echo "lintian $(basename "$deb"):"
grep -v '^running with root' <<<"$report" || true
((lintian_status == 0)) || fail "lintian reports an error or a warning"
pass "lintian: no error, no warning"

dpkg-query -W -f='${db:Status-Abbrev}' rump 2>/dev/null | grep -q '^ii' &&
  fail "rump is installed already: dpkg -r rump first"
mapfile -t files < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./|/|; /[^/]$/p')
dpkg -i "$deb" >/dev/null
installed_here=true
[[ "$(command -v rump)" == /usr/bin/rump ]] || fail "rump on the PATH is $(command -v rump)"
run "rump from the PATH" "$scratch/deb-run" rump
page=$(man -w rump) || fail "man -w rump finds no page"
[[ "$page" == /usr/share/man/man1/rump.1.gz ]] || fail "man -w rump finds $page"
pass "man -w rump: $page"
dpkg -r rump >/dev/null
installed_here=false
for file in "${files[@]}" /usr/share/doc/rump; do
  [[ ! -e "$file" ]] || fail "dpkg -r left $file behind"
done
if dpkg-query -W -f='${db:Status-Abbrev}' rump 2>/dev/null | grep -q '^.[^n]'; then
  fail "dpkg still knows rump after dpkg -r"
fi
pass "dpkg -r rump: none of its ${#files[@]} files left, nothing known of it"

unzip -q "$zip" -d "$scratch/zip"
folder=$scratch/zip/rump-$version-win64
for file in rump.exe README.md LICENSE rump.txt; do
  [[ -f "$folder/$file" ]] || fail "the zip has no rump-$version-win64/$file"
done
[[ -z "$(find "$scratch/zip" -iname '*.dll')" ]] || fail "the zip holds a DLL"
# Libraries of Windows itself only: none of the toolchain's (libstdc++-6, libgcc_s_seh-1,
# libwinpthread-1), which a user would have to find.
imports=$(x86_64-w64-mingw32-objdump -p "$folder/rump.exe" | sed -n 's/^\tDLL Name: //p')
if grep -qiv -e '^kernel32\.dll$' -e '^msvcrt\.dll$' -e '^api-ms-win-' <<<"$imports"; then
  fail "rump.exe needs a library that Windows does not have:" $imports
fi
pass "the zip: rump.exe (imports: $(echo $imports)), README.md, LICENSE, rump.txt"
run "rump.exe from the zip under Wine" "$scratch/zip-run" "$root/tools/wine-run.sh" "$folder/rump.exe"

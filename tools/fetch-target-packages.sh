#!/usr/bin/env bash
# Unpacks Debian packages built for another architecture into a folder, for a cross build to
# compile and link against: tools/fetch-target-packages.sh ARCH DIR PACKAGE...
# (ARCH as Debian names it: arm64, s390x). The packages come from the sources this machine's apt
# is configured with, through an apt state of DIR's own: nothing is installed, and neither the
# machine's list of architectures nor its package lists change. DIR/usr/... then holds the files
# of the packages, as dpkg-deb -x lays them out. Needs no privileges but network access to the
# package archive.
set -euo pipefail
if (($# < 3)); then
  echo "usage: $0 ARCH DIR PACKAGE..." >&2
  exit 2
fi
arch=$1
root=$2
shift 2

state="$root/.apt"
mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/debs"
: >"$state/status"
options=(
  -o "APT::Architecture=$arch" -o "APT::Architectures::=$arch"
  -o "Dir::State::Lists=$state/lists" -o "Dir::State::status=$state/status"
  -o "Dir::Cache=$state/cache" -o "Debug::NoLocking=1"
  # The files go to a folder the unprivileged download user may not reach: download as the caller.
  -o "APT::Sandbox::User=$(id -un)"
)
apt-get "${options[@]}" -qq update
(cd "$state/debs" && apt-get "${options[@]}" -qq download "$@")
for deb in "$state/debs"/*.deb; do
  dpkg-deb -x "$deb" "$root"
done
rm -rf "$state"

#!/usr/bin/env bash
# Installs the Debian packages that the given purposes need (tools/packages.txt) and the machine
# lacks, from Debian's own package lists:
#   tools/setup.sh [--dry-run] PURPOSE... [+PACKAGE...]
# A "+PACKAGE" argument adds one package by name. As root it runs apt-get itself; otherwise
# through sudo where sudo needs no password; otherwise it installs nothing, prints the one
# apt-get line to run, and fails, so that make stops before building. --dry-run only prints what
# would be installed. RUMP_SETUP_MISSING="PACKAGE..." reports those packages missing whatever
# the machine has: with --dry-run, the choice can be tried without changing the machine.
set -euo pipefail
list="$(dirname "$0")/packages.txt"

dry_run=false
purposes=()
wanted=()
for argument in "$@"; do
  case "$argument" in
  --dry-run) dry_run=true ;;
  +*) wanted+=("${argument#+}") ;;
  *) purposes+=("$argument") ;;
  esac
done

for purpose in "${purposes[@]}"; do
  line=$(grep -E "^$purpose:" "$list" || true)
  if [[ -z "$line" ]]; then
    echo "setup: no purpose \"$purpose\" in $list" >&2
    exit 2
  fi
  read -ra packages <<<"${line#*:}"
  wanted+=("${packages[@]}")
done
((${#wanted[@]})) || exit 0
mapfile -t wanted < <(printf '%s\n' "${wanted[@]}" | sort -u)

if ! command -v dpkg-query >/dev/null; then
  echo "setup: not a Debian system; these are the Debian names of what is needed: ${wanted[*]}" >&2
  exit 0
fi
# A package counts as there when dpkg has it installed, and is not named in RUMP_SETUP_MISSING.
read -ra reported_missing <<<"${RUMP_SETUP_MISSING:-}"
declare -A installed=()
while read -r name status; do
  [[ "$status" == ii ]] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${wanted[@]}" 2>/dev/null || true)
for name in "${reported_missing[@]}"; do
  unset "installed[$name]"
done
missing=()
for name in "${wanted[@]}"; do
  [[ -n "${installed[$name]:-}" ]] || missing+=("$name")
done

if ((${#missing[@]} == 0)); then
  $dry_run && echo "nothing to install"
  exit 0
fi
if $dry_run; then
  echo "would install: ${missing[*]}"
  exit 0
fi

install=(apt-get install -y --no-install-recommends "${missing[@]}")
if [[ "$(id -u)" == 0 ]]; then
  as_root=(env DEBIAN_FRONTEND=noninteractive)
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  as_root=(sudo -n env DEBIAN_FRONTEND=noninteractive)
else
  echo "setup: these Debian packages are missing: ${missing[*]}" >&2
  echo "Install them as root, then run make again:" >&2
  echo "    apt-get install --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
echo "setup: installing ${missing[*]}" >&2
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" "${install[@]}"

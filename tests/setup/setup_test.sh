#!/usr/bin/env bash
# tools/setup.sh, with packages reported missing (RUMP_SETUP_MISSING) and with id, sudo and
# apt-get replaced by stubs that log their calls: what it would install, and how it installs as
# root, through sudo without a password, and not at all when sudo asks for one. The machine is
# not changed.
set -uo pipefail
setup=$1
stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT
log=$stubs/log
failures=0

stub() { # stub NAME BODY
  printf '#!/bin/sh\n%s\n' "$2" >"$stubs/$1"
  chmod +x "$stubs/$1"
}
stub apt-get 'echo "apt-get $*" >>"$STUB_LOG"'

# check NAME UID SUDO_STATUS MISSING EXPECTED_STATUS EXPECTED_OUTPUT EXPECTED_LOG ARGS...
# SUDO_STATUS is the status of every sudo call (each is logged), "-" for no sudo at all.
check() {
  local name=$1 uid=$2 sudo_status=$3 missing=$4 want_status=$5 want_output=$6 want_log=$7
  shift 7
  stub id "echo $uid"
  rm -f "$stubs/sudo" "$log"
  touch "$log"
  [[ "$sudo_status" == - ]] || stub sudo "echo \"sudo \$*\" >>\"\$STUB_LOG\"; exit $sudo_status"
  local output status
  output=$(PATH="$stubs:$PATH" STUB_LOG=$log RUMP_SETUP_MISSING=$missing "$setup" "$@" 2>&1)
  status=$?
  if [[ $status != "$want_status" || "$output" != *"$want_output"* ||
    "$(cat "$log")" != "$want_log" ]]; then
    printf 'FAILED %s: status %s (expected %s)\n--- output:\n%s\n--- calls:\n%s\n--- expected calls:\n%s\n' \
      "$name" "$status" "$want_status" "$output" "$(cat "$log")" "$want_log"
    failures=$((failures + 1))
  fi
}

install_line="apt-get install -y --no-install-recommends"
as_root="env DEBIAN_FRONTEND=noninteractive"
# The dry run lists what the purposes need and the machine lacks, and installs nothing.
check "run needs no test library" 0 - "libgtest-dev libgmp-dev" 0 "nothing to install" "" \
  --dry-run run
check "test needs them" 0 - "libgtest-dev libgmp-dev" 0 "would install: libgmp-dev libgtest-dev" "" \
  --dry-run test
check "purposes and one package added" 1000 1 "lintian make" 0 "would install: lintian make" "" \
  --dry-run run +lintian
# Installing: as root directly; through sudo where it needs no password; else the line to run.
check "root" 0 - "libgmp-dev" 0 "setup: installing libgmp-dev" \
  "apt-get update -qq
$install_line libgmp-dev" test
check "sudo without a password" 1000 0 "libgmp-dev" 0 "setup: installing libgmp-dev" \
  "sudo -n true
sudo -n $as_root apt-get update -qq
sudo -n $as_root $install_line libgmp-dev" test
check "sudo asking a password" 1000 1 "libgmp-dev libbenchmark-dev" 1 \
  "    apt-get install --no-install-recommends libbenchmark-dev libgmp-dev" "sudo -n true" test
check "nothing missing" 0 - "" 0 "" "" +dpkg
check "unknown purpose" 0 - "" 2 'no purpose "tset"' "" tset

((failures == 0)) && echo "setup: all cases passed"
exit $((failures != 0))

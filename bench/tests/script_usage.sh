#!/bin/sh
# scripts/bench refuses a --json without a file name before it builds
# anything: its message and status 2, for each way the name can be missing.
# $1: the script.
script=$1
failed=0
check() {
  # A script that takes the option for a file would go on to build and time
  # everything: it gets a few seconds.
  err=$(timeout 10 "$script" "$@" 2>&1 >/dev/null)
  status=$?
  if [ "$status" -ne 2 ] || [ "$err" != "scripts/bench: --json needs a file name" ]; then
    echo "scripts/bench $*: status $status, said: $err"
    failed=1
  fi
}
check --json
check --json --kernel=all
check --json=
check --json ""
exit $failed

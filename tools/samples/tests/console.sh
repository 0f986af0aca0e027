#!/usr/bin/env bash
# The runner's console, its log on standard output and its one line on
# standard error, as a user reads them:
# - a name that holds a line break (a macro a script names, a script file
#   the command line names) stays inside its line on both streams, escaped;
# - a script that repeats a line as fast as it can (a 0 ms timer that
#   echoes) has its lines alike thinned out and counted, five a second kept.
#   console.sh <qcfmain> <tests folder>
set -u
qcfmain="$1"; tests="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail=0
forged="12/15 15:00:00 1 ERROR - FORGED"

# One case: the status it ends with, then the runner's arguments.
forgery() {
  local want="$1"
  shift
  "$qcfmain" "$@" >"$work/out" 2>"$work/err" </dev/null
  local status=$?
  [ "$status" = "$want" ] || { echo "FAIL: $*: exit status $status, expected $want"; fail=1; }
  for stream in out err; do
    if grep -q "^$forged" "$work/$stream"; then
      echo "FAIL: $*: a forged line on standard $stream:"; grep -n "^$forged" "$work/$stream"; fail=1
    fi
  done
  grep -qF -- "\\n$forged" "$work/err" || { echo "FAIL: $*: standard error has not the name escaped"; fail=1; }
  [ "$(wc -l <"$work/err")" = 1 ] || { echo "FAIL: $*: standard error is not one line:"; cat "$work/err"; fail=1; }
  grep -qF -- "\\n$forged" "$work/out" || { echo "FAIL: $*: the log has not the name escaped"; fail=1; }
}
forgery 127 -p "$tests/forged.xml"
forgery 1 -p "$work/missing
$forged.xml"

# 500 echoes as fast as a 0 ms timer turns.
start=$(date +%s)
"$qcfmain" -p "$tests/flood.xml" >"$work/out" 2>"$work/err" </dev/null
status=$?
seconds=$(( $(date +%s) - start ))
[ "$status" = 0 ] || { echo "FAIL: flood: exit status $status"; tail -n 20 "$work/out" "$work/err"; fail=1; }
kept=$(grep -c "<Echo Message='tick " "$work/out")
told=$(grep "<Echo Message='tick " "$work/out" | sed -n 's/.* (\([0-9]*\) similar lines left out).*/\1/p' |
       awk '{ n += $1 } END { print n + 0 }')
if [ $((kept + told)) != 500 ]; then
  echo "FAIL: flood: $kept lines kept and $told told of 500"; fail=1
fi
# Five a second, and the second a burst starts in.
most=$(( 5 * (seconds + 2) + 1 ))
if [ "$kept" -gt "$most" ]; then
  echo "FAIL: flood: $kept lines of 500 in $seconds s, more than $most"; fail=1
fi
tail -n 1 "$work/out" | grep -qF "qcfmain: exit status 0" ||
  { echo "FAIL: flood: the log does not end with the status: $(tail -n 1 "$work/out")"; fail=1; }
exit "$fail"

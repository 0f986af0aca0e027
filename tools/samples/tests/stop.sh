#!/usr/bin/env bash
# Starts the runner on a script that loops for hours, sends it SIGINT or
# SIGTERM once the loop runs, and checks that it ends within seconds, with
# the stop status and the same lines for either signal, none of them an
# ERROR.
#   stop.sh <qcfmain> <script>
set -u
qcfmain="$1"; script="$2"
out=$(mktemp)
pid=
trap 'if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null; fi; rm -f "$out"' EXIT
fail=0
for sig in INT TERM; do
  # In the background of a script, as the runner is usually stopped: the
  # shell has it ignore SIGINT there.
  "$qcfmain" -p "$script" >"$out" 2>&1 &
  pid=$!
  for _ in $(seq 600); do grep -q "Message='looping'" "$out" && break; sleep 0.05; done
  if ! grep -q "Message='looping'" "$out"; then
    echo "SIG$sig: the loop did not start"; cat "$out"; exit 1
  fi
  sleep 0.2
  kill -"$sig" "$pid"
  ended=
  for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || { ended=1; break; }; sleep 0.05; done
  if [ -z "$ended" ]; then
    echo "SIG$sig: still running 10 s after the signal"; fail=1; continue
  fi
  wait "$pid"
  status=$?
  pid=
  if [ "$status" != 3 ]; then echo "SIG$sig: exit status $status, expected 3"; fail=1; fi
  for p in "qcfmain: SIG$sig, stopping" "stopped by SIG$sig" "Primary threadProc()" \
           "INFO  - qcfmain: exit status 3: stopped by SIG$sig"; do
    grep -qF -- "$p" "$out" || { echo "SIG$sig: missing: $p"; fail=1; }
  done
  # A stop the user asked for is no error, nor is the loop it cut short.
  if grep -qF -- " ERROR " "$out"; then echo "SIG$sig: the stop is logged as an error"; fail=1; fi
  if grep -qF "the loop ran to its end" "$out"; then echo "SIG$sig: the loop was not stopped"; fail=1; fi
  [ "$fail" = 0 ] || { echo "---- output"; tail -n 30 "$out"; }
done
exit "$fail"

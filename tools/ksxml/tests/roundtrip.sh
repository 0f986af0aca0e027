#!/usr/bin/env bash
# Every *.conv sample must come back byte for byte, whole and fed in small
# pieces; every *.bad sample must fail with status 1 and a message; every
# *.xml script must come back as a stream of the same records, which in turn
# comes back byte for byte.
set -u
# A folder may hold only some of the kinds.
shopt -s nullglob
ksxml="$1"
dir="$2"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
for f in "$dir"/*.conv; do
  for chunk in whole 1 3; do
    if [ "$chunk" = whole ]; then "$ksxml" roundtrip "$f" >"$tmp/out"; else "$ksxml" roundtrip --chunk "$chunk" "$f" >"$tmp/out"; fi
    if ! cmp -s "$f" "$tmp/out"; then echo "FAIL: $f (chunk $chunk) differs"; status=1; fi
  done
done
for f in "$dir"/*.xml; do
  for chunk in whole 1; do
    if [ "$chunk" = whole ]; then "$ksxml" roundtrip "$f" >"$tmp/stream"; else "$ksxml" roundtrip --chunk "$chunk" "$f" >"$tmp/stream"; fi
    rc=$?
    if [ $rc -ne 0 ] || [ ! -s "$tmp/stream" ]; then echo "FAIL: $f (chunk $chunk) gave status $rc"; status=1; continue; fi
    "$ksxml" dump "$f" >"$tmp/script.dump" && "$ksxml" dump "$tmp/stream" >"$tmp/stream.dump"
    if ! cmp -s "$tmp/script.dump" "$tmp/stream.dump"; then echo "FAIL: $f (chunk $chunk) records differ"; status=1; fi
    "$ksxml" roundtrip "$tmp/stream" >"$tmp/again"
    if ! cmp -s "$tmp/stream" "$tmp/again"; then echo "FAIL: $f (chunk $chunk) stream does not come back"; status=1; fi
  done
done
for f in "$dir"/*.bad; do
  "$ksxml" roundtrip --chunk 1 "$f" >/dev/null 2>"$tmp/err"; rc=$?
  if [ $rc -ne 1 ] || [ ! -s "$tmp/err" ]; then echo "FAIL: $f gave status $rc"; status=1; fi
done
exit $status

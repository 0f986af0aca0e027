#!/usr/bin/env bash
# Every *.conv sample must come back byte for byte, whole and fed in small
# pieces; every *.bad sample must fail with status 1 and a message that says
# what is wrong and where reading stopped; every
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
# Each refusal says what the input is not (or that it stops inside a
# record) and the byte at which reading stopped, whole or byte by byte.
refusal() {  # NAME TEXT
  for chunk in "" "--chunk 1"; do
    # shellcheck disable=SC2086
    "$ksxml" dump $chunk "$dir/$1" >/dev/null 2>"$tmp/err"
    if ! grep -qF -- "ksxml: $dir/$1: $2" "$tmp/err"; then
      echo "FAIL: $1 ($chunk) should say: $2"; echo "  it said: $(cat "$tmp/err")"; status=1
    fi
  done
}
# The tool's own samples (other modules run this on fixtures of theirs).
if [ -f "$dir/letter.bad" ]; then
  refusal letter.bad "not a conversation stream: text outside any record; reading stopped at byte 0"
  refusal escape.bad 'not a conversation stream: an undefined escape "~Q"; reading stopped at byte 10'
  # The first fault, at its byte: not an escape further on in what was read.
  refusal textescape.bad "not a conversation stream: text outside any record; reading stopped at byte 0"
  refusal picture.bad "not a conversation stream: not well-formed (invalid token); reading stopped at byte 0"
  refusal malformed.bad "not a conversation stream: mismatched tag; reading stopped at byte 29"
  refusal required.bad "a record it cannot take: "
  refusal truncated.bad "the stream ends inside a record; reading stopped at its end, byte 23"
  refusal script.bad "not a conversation script: mismatched tag; reading stopped at byte 51 (line 3, column 15)"
  "$ksxml" dump - <"$dir/letter.bad" >/dev/null 2>"$tmp/err"
  grep -qF "ksxml: standard input: not a conversation stream: text outside any record; reading stopped between bytes 0 and" \
    "$tmp/err" || { echo "FAIL: standard input: $(cat "$tmp/err")"; status=1; }
  # A named pipe, whose writer is gone once the fault is met, cannot be
  # read again either: said as standard input is, and at once.
  mkfifo "$tmp/pipe"
  cat "$dir/letter.bad" >"$tmp/pipe" &
  writer=$!
  timeout 30 "$ksxml" dump "$tmp/pipe" >/dev/null 2>"$tmp/err"; rc=$?
  kill "$writer" 2>/dev/null; wait "$writer" 2>/dev/null
  if [ $rc -ne 1 ] || ! grep -qF "ksxml: $tmp/pipe: not a conversation stream: text outside any record; reading stopped between bytes 0 and" "$tmp/err"; then
    echo "FAIL: a named pipe gave status $rc: $(cat "$tmp/err")"; status=1
  fi
fi
exit $status

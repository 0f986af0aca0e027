#!/usr/bin/env bash
# Decodes every fixture with the codec its header names, through the stream
# and the frame decoders, and checks the picture counts; then the failures:
# an unknown codec and a file that does not exist.
set -u
tool="$1"; fixtures="$2"
fail=0
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

expect() {  # expect <status> <text> -- command...
  local want="$1" text="$2"; shift 3
  local got status
  got=$("$@" 2>&1); status=$?
  if [ "$status" != "$want" ] || [[ "$got" != *"$text"* ]]; then
    echo "FAILED: $* (status $status, expected $want and \"$text\")"; echo "$got" | tail -5; fail=1
  fi
}

for f in h264:20 mpeg4:20 h263:10 mjpeg:4 sizechange:10; do
  name=${f%%:*}; n=${f##*:}
  expect 0 "$n pictures from $n samples" -- "$tool" --raw "$out/$name.yuv" "$fixtures/$name.zur"
  expect 0 "$n pictures from $n samples" -- "$tool" --frame --rgb "$fixtures/$name.zur"
done
# YV12 pictures of 320x240 are 115200 bytes each.
[ "$(stat -c %s "$out/h264.yuv")" = $((20 * 115200)) ] || { echo "FAILED: h264.yuv size"; fail=1; }
mkdir "$out/png"
expect 0 "4 pictures" -- "$tool" --png "$out/png" "$fixtures/mjpeg.zur"
[ -s "$out/png/picture-00004.png" ] || { echo "FAILED: no PNG written"; fail=1; }
expect 0 "1 codec errors" -- "$tool" --codec FF_NOSUCH "$fixtures/h264.zur"
# A new header with another codec mid-stream starts a new decoder.
cat "$fixtures/h264.zur" "$fixtures/mjpeg.zur" "$fixtures/mpeg4.zur" >"$out/mixed.zur"
expect 0 "44 pictures from 44 samples, 3 headers, 0 codec errors" -- "$tool" "$out/mixed.zur"
# A stream cut inside a sample's body: what came before is decoded.
head -c 10000 "$fixtures/h264.zur" >"$out/cut.zur"
expect 1 "9 pictures from 9 samples" -- "$tool" "$out/cut.zur"
expect 1 "cannot open" -- "$tool" "$out/missing.zur"
exit $fail

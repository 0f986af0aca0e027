#!/usr/bin/env bash
# Decodes every fixture with the codec its header names, through the stream
# and the frame decoders, and checks the picture counts; a clip with
# B-frames, made here with Debian's ffmpeg, must give every picture; then
# the failures, each with exit status 1 and its reason: a folder for the
# pictures that is not one, an unknown codec, a codec that does not match
# the stream, a picture refused on the way, empty bodies, samples that do not decode (counted, their
# warnings thinned), a folder given as the input, a file cut inside a
# record, a file that is no media records and a file that does not exist;
# a bad command line gives 2.
set -u
tool="$1"; fixtures="$2"
fail=0
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Each run of the sanitized tool costs about a second of processor time,
# which a loaded machine stretches many times over: a run says all that is
# checked of it, so no command runs twice.
expect() {  # expect <status> <text>... -- command...; its output stays in $got
  local want="$1" texts=() text status
  shift
  while [ "$1" != -- ]; do texts+=("$1"); shift; done
  shift
  got=$("$@" 2>&1); status=$?
  for text in "${texts[@]}"; do
    if [ "$status" != "$want" ] || [[ "$got" != *"$text"* ]]; then
      echo "FAILED: $* (status $status, expected $want and \"$text\")"; echo "$got" | tail -5; fail=1
    fi
  done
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
# A picture refused on the way (a folder at its name) ends the PNG files:
# the summary counts the pictures written, not only those decoded.
mkdir -p "$out/refused/picture-00003.png"
expect 1 "cannot write $out/refused/picture-00003.png: it is a folder" \
  "20 pictures from 20 samples, 2 of them written, 1 headers" -- "$tool" --png "$out/refused" "$fixtures/h264.zur"
# A folder the pictures cannot go into is said once, before any decoding.
: >"$out/a-file"
for dir in "$out/nowhere:No such file or directory" "$out/a-file:it is not a folder"; do
  got=$("$tool" --png "${dir%%:*}" "$fixtures/h264.zur" 2>&1); status=$?
  if [ "$status" != 1 ] || [ "$got" != "zurdecode: cannot write pictures in ${dir%%:*}: ${dir#*:}" ]; then
    echo "FAILED: --png ${dir%%:*} (status $status, expected 1 and one line)"; echo "$got" | tail -5; fail=1
  fi
done
for frame in "" --frame; do
  expect 1 "no decoder for FF_NOSUCH" -- "$tool" $frame --codec FF_NOSUCH "$fixtures/h264.zur"
  expect 1 "no decoder for NOSUCH" -- "$tool" $frame --codec NOSUCH "$fixtures/h264.zur"
  expect 1 "no picture from 20 samples of FF_MPEG4" -- "$tool" $frame --codec FF_MPEG4 "$fixtures/h264.zur"
done
expect 2 "unknown option --nosuch" -- "$tool" --nosuch "$fixtures/h264.zur"

# Two B-frames between references: the codec holds pictures back, and the
# last ones come out at the end of the stream and before a codec change.
ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 50 -c:v libx264 -preset ultrafast \
  -bf 2 -x264-params b-adapt=0:scenecut=0 -g 25 -pix_fmt yuv420p -bsf:v h264_mp4toannexb \
  -f h264 "$out/bframes.es" &&
  ffprobe -v error -f h264 -i "$out/bframes.es" -show_entries packet=size,flags -of csv=p=0 >"$out/bframes.sizes" &&
  "$fixtures/pack-records.py" "$out/bframes.zur" FF_H264 cam1 "$out/bframes.es:$out/bframes.sizes" ||
  { echo "FAILED: cannot make the B-frame clip"; fail=1; }
for frame in "" --frame; do
  expect 0 "50 pictures from 50 samples" -- "$tool" $frame "$out/bframes.zur"
done
cat "$out/bframes.zur" "$fixtures/mjpeg.zur" >"$out/bmixed.zur"
expect 0 "54 pictures from 54 samples, 2 headers" -- "$tool" "$out/bmixed.zur"

# A new header with another codec mid-stream starts a new decoder.
cat "$fixtures/h264.zur" "$fixtures/mjpeg.zur" "$fixtures/mpeg4.zur" >"$out/mixed.zur"
expect 0 "44 pictures from 44 samples, 3 headers, 0 codec errors" -- "$tool" "$out/mixed.zur"
# A header of an unknown codec among good ones fails the run, the rest is decoded.
LC_ALL=C sed '1s/Codec=.JPEG./Codec="NOSUCH"/' "$fixtures/mjpeg.zur" | cat "$fixtures/h264.zur" - >"$out/unknown.zur"
expect 1 "no decoder for NOSUCH" "20 pictures from 24 samples" -- "$tool" "$out/unknown.zur"

# Samples without bytes give no picture.
{ echo "<MediaSegment Id='c' Codec='FF_H264' Segment='1'/>"
  for t in 0 1 2; do echo "<MS Id='c' Segment='1' T='$t' F='0'/>"; done; } >"$out/empty.zur"
expect 1 "no picture from 3 samples of FF_H264" -- "$tool" "$out/empty.zur"
: >"$out/nothing.zur"
expect 1 "no picture from 0 samples" -- "$tool" "$out/nothing.zur"
# A folder is said to be one.
expect 1 "cannot open $out: it is a folder" -- "$tool" "$out"

# Samples that fail to decode are codec errors, each counted, and their
# warnings, alike but for their numbers, are thinned out on the console:
# the lines shown and the lines said to be left out add up to every one
# (five a second are shown: a run would have to take 100 s to show half).
python3 - "$out/garbage.zur" <<'EOF'
import sys
with open(sys.argv[1], "wb") as f:
    f.write(b"<MediaSegment Id='g' Codec='FF_H264' Segment='1'/>\n")
    for t in range(1000):
        body = b"\0\0\0\1\x65" + bytes((t * 7 + i) % 251 for i in range(200)).replace(b"~", b"~2")
        f.write(f"<MS Id='g' Segment='1' T='{t}' F='0'>~B".encode() + body + b"~X</MS>\n")
EOF
expect 1 "0 pictures from 1000 samples, 1 headers, 1000 codec errors" -- "$tool" "$out/garbage.zur"
# Not from the start of a line: on a slow run a warning follows the
# progress line, which ends without one.
shown=$(echo "$got" | grep -o "WARN  g avcodec_decode_video(): failed: size: " | wc -l)
left=$(echo "$got" | sed -n 's/.*(\([0-9]*\) similar lines left out)$/\1/p' | awk '{ n += $1 } END { print n + 0 }')
if [ "$shown" -ge 500 ] || [ "$((shown + left))" != 1000 ]; then
  echo "FAILED: $shown warnings shown and $left said to be left out for 1000 failed samples"; fail=1
fi

# A stream cut inside a sample's body or start tag: what came before is
# decoded, and the cut is named.
head -c 10000 "$fixtures/h264.zur" >"$out/cut.zur"
expect 1 "9 pictures from 9 samples" "the file ends inside a record; reading stopped at byte 10000, its end" -- \
  "$tool" "$out/cut.zur"
head -c $(($(head -1 "$fixtures/h264.zur" | wc -c) + 8)) "$fixtures/h264.zur" >"$out/cuttag.zur"
expect 1 "the file ends inside a record" -- "$tool" "$out/cuttag.zur"
expect 1 "cannot open" -- "$tool" "$out/missing.zur"

# A file that is no media records says what it is not and where reading
# stopped, in words: a letter, a picture, a script, records with damage
# after them (all that came before decoded).
printf 'Dear reader,\nthis is a letter.\n' >"$out/letter.txt"
expect 1 "letter.txt: not a file of media records: text outside any record; reading stopped at byte 0" -- \
  "$tool" "$out/letter.txt"
letter="$got"
printf '\211PNG\r\n\032\n' >"$out/picture.png"
expect 1 "picture.png: not a file of media records: not well-formed (invalid token); reading stopped at byte 0" -- \
  "$tool" "$out/picture.png"
printf '<Conversation>\n  <Property Name="a" Value="1"/>\n</Conversation>\n' >"$out/script.xml"
expect 1 "not a file of media records: no MediaSegment or MS in it, only other elements (the first <Conversation>)" -- \
  "$tool" "$out/script.xml"
cat "$fixtures/h264.zur" >"$out/damaged.zur"
printf '<MS T="1" F="0">~Q' >>"$out/damaged.zur"
expect 1 "20 pictures from 20 samples" \
  "an undefined escape \"~Q\"; reading stopped at byte $(($(stat -c %s "$out/damaged.zur") - 1))" -- \
  "$tool" "$out/damaged.zur"
if echo "$letter" | grep -q "AssertionException\|parse error"; then
  echo "FAILED: a developer's text for a letter"; fail=1
fi
exit $fail

#!/usr/bin/env bash
# Decodes every audio fixture to WAV and holds it against ffmpeg's decode of
# the same packets: bit for bit where ours decodes with the same library,
# at least 60 dB of signal to noise where it decodes with FAAD2 or mpg123
# (FAAD2 holds back its first frame of 1024 samples); then the failures: an
# unknown codec, an output that cannot be written, a file without audio, a
# file that does not exist and one that is no media records.
set -u
tool="$1"; fixtures="$2"; compare="$(dirname "$0")/compare.py"
fail=0
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

decode() {  # decode NAME: zuraudio's WAV of the fixture, all at once in the background
  "$tool" --wav "$out/$1.wav" "$fixtures/$1.zur" 2>"$out/$1.log" || echo "$1" >>"$out/failed" &
}

for name in alaw mulaw g726 amr_nb adpcm aac mp2 mp3; do decode "$name"; done
wait
if [ -s "$out/failed" ]; then
  for name in $(cat "$out/failed"); do echo "FAILED: zuraudio $name"; tail -5 "$out/$name.log"; done
  fail=1
fi
checks=()
for name in alaw mulaw g726 amr_nb adpcm; do checks+=("$out/$name.wav:md5:$fixtures/$name.md5"); done
checks+=("$out/aac.wav:snr:$fixtures/aac.ref.wav:60:1024")
checks+=("$out/mp2.wav:snr:$fixtures/mp2.ref.wav:60:0" "$out/mp3.wav:snr:$fixtures/mp3.ref.wav:60:0")
python3 "$compare" "${checks[@]}" || fail=1

# A stream whose layout changes goes on in a second file.
"$tool" --wav "$out/change.wav" "$fixtures/aacchange.zur" 2>"$out/change.log"
[ -s "$out/change-2.wav" ] || { echo "FAILED: no second file for the new layout"; cat "$out/change.log"; fail=1; }

if "$tool" --codec FF_NOSUCH --wav "$out/x.wav" "$fixtures/alaw.zur" 2>"$out/x.log" ||
  ! grep -q "no audio decoder for FF_NOSUCH" "$out/x.log"; then
  echo "FAILED: unknown codec"; cat "$out/x.log"; fail=1
fi
if "$tool" --wav "$out/y.wav" "$out/missing.zur" 2>"$out/y.log" || ! grep -q "cannot open" "$out/y.log"; then
  echo "FAILED: missing file"; cat "$out/y.log"; fail=1
fi
# What cannot be written is said with its reason, is not counted as
# written, and fails the run; so does a file without audio, which writes
# nothing.
mkdir "$out/folder"
{ echo "<MediaSegment Id='v' Codec='FF_H264' Segment='1'/>"
  for t in 0 1 2; do echo "<MS Id='v' Segment='1' T='$t' F='0'/>"; done; } >"$out/video.zur"
while IFS='|' read -r wav input said; do
  got=$("$tool" --wav "$wav" "$input" 2>&1); status=$?
  if [ "$status" != 1 ] || [[ "$got" != *"$said"* ]] || [[ "$got" != *" 0 files"* ]] || [ -e "$out/nowhere" ]; then
    echo "FAILED: --wav $wav $input (status $status, expected 1, \"$said\" and 0 files)"; echo "$got" | tail -5; fail=1
  fi
done <<EOF
$out/nowhere/x.wav|$fixtures/alaw.zur|zuraudio: cannot write $out/nowhere/x.wav: No such file or directory
$out/folder|$fixtures/alaw.zur|zuraudio: cannot write $out/folder: it is a folder
$out/none.wav|$out/video.zur|zuraudio: no audio from 0 samples: no WAV written
EOF
[ ! -e "$out/none.wav" ] || { echo "FAILED: a WAV file for a file without audio"; fail=1; }
printf 'Dear reader,\nthis is a letter.\n' >"$out/letter.txt"
if "$tool" --wav "$out/z.wav" "$out/letter.txt" 2>"$out/z.log" ||
  ! grep -qF "not a file of media records: text outside any record; reading stopped at byte 0" "$out/z.log"; then
  echo "FAILED: a file that is no media records"; cat "$out/z.log"; fail=1
fi
exit $fail

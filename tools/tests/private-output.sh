#!/usr/bin/env bash
# Every file a program or a script writes is its user's alone: made 0600,
# the user's own file at its name overwritten; what another user may have
# put at the name (a link, a fifo, a folder, a file of theirs in a folder
# everyone may write) refused with the reason and a failure status, never
# written through, waited on or replaced, and nothing left beside it. A
# file written whole (a picture) and one that grows where it is (raw
# pictures, sound, a scan's table, every file a script writes) alike.
#   private-output.sh TOOLS_DIR FIXTURES_DIR SAMPLES_DIR CVREPLAY_TESTS_DIR programs|scripts
set -u
tools="$1"; fixtures="$2"; samples="$3"; cvtests="$4"; which="$5"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export ZUR_REGISTRY_DIR="$work/registry"
# The plants of a case run at once, each in a process of its own: a
# failure is marked in a file.
say_fail() { echo "FAIL: $*"; touch "$work/failed"; }

# Inputs: a picture to dewarp, a raw clip of two black frames to replay.
mkdir "$work/in"
"$tools/zurdecode" --png "$work/in" "$fixtures/mjpeg.zur" 2>/dev/null || say_fail "no picture to dewarp"
head -c $((320 * 240 * 3 * 2)) /dev/zero >"$work/in/clip.rgb"

# One case a line: the file's name in the case's folder, then the command,
# in which $d stands for that folder. The programs' cases, then the
# scripts': each tag of the script language that writes a file.
script="qcfmain -d in=$samples/tests/says.xml -p $samples/tests/writes-a-file.xml"
cases() {
  [ "$which" = programs ] && cat <<EOF
picture-00001.png   zurdecode --png \$d $fixtures/mjpeg.zur
out.yuv             zurdecode --raw \$d/out.yuv $fixtures/mjpeg.zur
out.wav             zuraudio --wav \$d/out.wav $fixtures/audio/alaw.zur
out.png             zurdewarp --preset 1 $work/in/picture-00001.png \$d/out.png
frame-000000.png    cvreplay --config $cvtests/focus.xml --input $work/in/clip.rgb --size 320x240 --format rgb24 --overlays \$d
EOF
  [ "$which" = scripts ] && cat <<EOF
iptable.xml         qcfmain -d iptable=\$d/iptable.xml -d queries=\$d/queries.xml -p $samples/ip-scan.xml -m ip.scan
queries.xml         qcfmain -d iptable=\$d/iptable.xml -d queries=\$d/queries.xml -p $samples/ip-scan.xml -m ip.scan
recording.xml       $script -d out=\$d/recording.xml -m write.recording
output.xml          $script -d out=\$d/output.xml -m write.output
crypt.bin           $script -d out=\$d/crypt.bin -m write.crypt
lang.txt            $script -d out=\$d/lang.txt -m write.export
log.txt             $script -d out=\$d/log.txt -m write.log
rolling.log         $script -d out=\$d/rolling.log -m write.rolling-log
log.xml             $script -d out=\$d/log.xml -m write.xml-log
EOF
  return 0
}

# Runs one case with `plant` put at its file's name first: "own" (a file of
# the user's, readable by others), "link" (to a victim's file), "fifo",
# "folder", "other" (another user's file in a folder everyone may write;
# only root can give a file away).
run_case() {
  local plant="$1" name="$2"
  shift 2
  local d="$work/$plant-$name"
  mkdir -p "$d"
  local target="$d/$name" victim="$d.victim"
  echo "a file of the victim's" >"$victim"
  local why=""
  case "$plant" in
    own) echo "an older output" >"$target"; chmod 644 "$target" ;;
    link) ln -s "$victim" "$target"; why="it is a link, and a file of the user's is never written through one" ;;
    fifo) mkfifo "$target"; why="it is not a regular file" ;;
    folder) mkdir "$target"; why="it is a folder" ;;
    other)
      chmod 1777 "$d"
      echo "another user's output" >"$target"; chown 65534:65534 "$target"
      why="it belongs to another user" ;;
  esac
  local before; before="$(stat -c '%F %i %U' "$target")"
  local args=()
  for a in "$@"; do args+=("${a//\$d/$d}"); done
  # A program that waits on the fifo is ended rather than left to hold the test.
  (cd "$d" && env -u DISPLAY SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 "$tools/${args[0]}" "${args[@]:1}" \
    >"$d/out" 2>"$d/err" </dev/null)
  local status=$?
  local what="$plant at ${args[0]}'s $name"
  if [ "$status" = 124 ]; then say_fail "$what: the program hung"; return; fi
  echo "a file of the victim's" | cmp -s - "$victim" || say_fail "$what: written through"
  if ls "$d" | grep -q "^$name\.......$"; then say_fail "$what: a file left beside: $(ls "$d")"; fi
  if [ -z "$why" ]; then
    [ "$status" = 0 ] || say_fail "$what: status $status: $(tail -n 3 "$d/err")"
    if [ -L "$target" ] || [ ! -f "$target" ]; then
      say_fail "$what: not a file of its own"
    else
      [ "$(stat -c %a "$target")" = 600 ] || say_fail "$what: mode $(stat -c %a "$target")"
      ! echo "an older output" | cmp -s - "$target" || say_fail "$what: the user's file was not written"
    fi
  else
    [ "$status" != 0 ] || say_fail "$what: status 0"
    grep -qF "$name: $why" "$d/out" "$d/err" || say_fail "$what: not said why: $(tail -n 3 "$d/err")"
    [ "$(stat -c '%F %i %U' "$target")" = "$before" ] || say_fail "$what: what was at the name was replaced"
    if [ "$plant" = other ] && ! echo "another user's output" | cmp -s - "$target"; then say_fail "$what: written"; fi
  fi
}

plants="own link fifo folder"
[ "$(id -u)" = 0 ] && plants="$plants other"
while read -r name command; do
  # shellcheck disable=SC2086
  for plant in $plants; do run_case "$plant" "$name" $command & done
  wait
done < <(cases)
[ ! -e "$work/failed" ]

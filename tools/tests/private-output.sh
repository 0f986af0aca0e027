#!/usr/bin/env bash
# Every file a program writes is its user's alone: made 0600, never written
# through a link another user planted at its name, never waiting on a fifo
# there. A file written whole (a picture, a snapshot) replaces what is at
# its name; a file that grows where it is (raw pictures, sound, a scan's
# table) refuses a link or a fifo with the reason. A regular
# file of the user's own is overwritten as before.
#   private-output.sh TOOLS_DIR FIXTURES_DIR SAMPLES_DIR CVREPLAY_TESTS_DIR
set -u
tools="$1"; fixtures="$2"; samples="$3"; cvtests="$4"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export ZUR_REGISTRY_DIR="$work/registry"
fail=0
say_fail() { echo "FAIL: $*"; fail=1; }

# Inputs: a picture to dewarp, a raw clip of two black frames to replay.
mkdir "$work/in"
"$tools/zurdecode" --png "$work/in" "$fixtures/mjpeg.zur" 2>/dev/null || say_fail "no picture to dewarp"
head -c $((320 * 240 * 3 * 2)) /dev/zero >"$work/in/clip.rgb"

# One case a line: its kind (whole: what is at the name is replaced and the
# run ends with 0; grows: refused with a failure status), the file's name
# in the case's folder, then the command, in which $d stands for that
# folder.
cases() {
  cat <<EOF
whole picture-00001.png   zurdecode --png \$d $fixtures/mjpeg.zur
grows out.yuv             zurdecode --raw \$d/out.yuv $fixtures/mjpeg.zur
grows out.wav             zuraudio --wav \$d/out.wav $fixtures/audio/alaw.zur
whole out.png             zurdewarp --preset 1 $work/in/picture-00001.png \$d/out.png
whole frame-000000.png    cvreplay --config $cvtests/focus.xml --input $work/in/clip.rgb --size 320x240 --format rgb24 --overlays \$d
grows iptable.xml         qcfmain -d iptable=\$d/iptable.xml -d queries=\$d/queries.xml -p $samples/ip-scan.xml -m ip.scan
EOF
}

# Runs one case with `plant` put at its file's name first: "link" (to a
# victim's file), "fifo", "own" (a file of the user's, readable by others).
run_case() {
  local plant="$1" kind="$2" name="$3"
  shift 3
  local d="$work/$plant-$name"
  mkdir -p "$d"
  local target="$d/$name"
  case "$plant" in
    link) echo "a file of the victim's" >"$work/victim"; ln -s "$work/victim" "$target" ;;
    fifo) mkfifo "$target" ;;
    own) echo "an older output" >"$target"; chmod 644 "$target" ;;
  esac
  local args=()
  for a in "$@"; do args+=("${a//\$d/$d}"); done
  # A program that waits on the fifo is ended rather than left to hold the test.
  (cd "$d" && env -u DISPLAY SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 "$tools/${args[0]}" "${args[@]:1}" \
    >"$d/out" 2>"$d/err" </dev/null)
  local status=$?
  local what="$plant at ${args[0]}'s $name"
  if [ "$status" = 124 ]; then say_fail "$what: the program hung"; return; fi
  if [ "$plant" = link ] && ! echo "a file of the victim's" | cmp -s - "$work/victim"; then say_fail "$what: written through"; fi
  if [ "$kind" = whole ] || [ "$plant" = own ]; then
    [ "$status" = 0 ] || say_fail "$what: status $status: $(tail -n 3 "$d/err")"
    if [ -L "$target" ] || [ ! -f "$target" ]; then
      say_fail "$what: not a file of its own"
    else
      [ "$(stat -c %a "$target")" = 600 ] || say_fail "$what: mode $(stat -c %a "$target")"
      ! echo "an older output" | cmp -s - "$target" || say_fail "$what: the user's file was not overwritten"
    fi
  else
    local why="it is a link, and a file of the user's is never written through one"
    [ "$plant" = fifo ] && why="it is not a regular file"
    [ "$status" != 0 ] || say_fail "$what: status 0"
    grep -qF "$name: $why" "$d/out" "$d/err" || say_fail "$what: not said why: $(tail -n 3 "$d/err")"
    if [ "$plant" = link ] && [ ! -L "$target" ]; then say_fail "$what: the link is gone"; fi
    if [ "$plant" = fifo ] && [ ! -p "$target" ]; then say_fail "$what: the fifo is gone"; fi
  fi
}

while read -r kind name command; do
  # shellcheck disable=SC2086
  for plant in link fifo own; do run_case "$plant" "$kind" "$name" $command; done
done < <(cases)
exit $fail

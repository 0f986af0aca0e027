#!/usr/bin/env bash
# Every program's command line has one shape: --help on standard output with
# status 0; a usage error names the argument on standard error with status
# 2; a runtime failure gives its reason on standard error with status 1.
#   command-line.sh TOOLS_DIR
set -u
tools="$1"
work="$(mktemp -d)"
holder=
trap 'if [ -n "$holder" ]; then kill "$holder" 2>/dev/null; fi; rm -rf "$work"' EXIT
# Registrations the COM servers write stay in the test's folder.
export ZUR_REGISTRY_DIR="$work/registry"
fail=0

# One case: program, expected status, the stream that must hold the text
# (out or err), the text (empty: any), then the arguments.
check() {
  local program="$1" want="$2" stream="$3" text="$4"
  shift 4
  # Every case ends by itself: the bound only ends a program that would
  # serve until stopped, and lies far beyond what a loaded machine makes of
  # the second of processor time a sanitized program takes to start and end.
  timeout 120 "$tools/$program" "$@" >"$work/out" 2>"$work/err" </dev/null
  local status=$?
  local where="$work/$stream"
  if [ "$status" != "$want" ] || { [ -n "$text" ] && ! grep -qF -- "$text" "$where"; }; then
    echo "FAIL: $program $* -> status $status (want $want), $stream should hold: $text"
    echo "  stdout: $(head -c 300 "$work/out")"
    echo "  stderr: $(head -c 300 "$work/err")"
    fail=1
  fi
  # Help goes to standard output only; an error leaves standard output empty.
  if [ "$want" = 0 ] && [ "$stream" = out ] && [ -s "$work/err" ]; then
    echo "FAIL: $program $*: help also wrote to standard error: $(head -c 200 "$work/err")"; fail=1
  fi
  if [ "$want" = 2 ] && [ -s "$work/out" ]; then
    echo "FAIL: $program $*: a usage error wrote to standard output: $(head -c 200 "$work/out")"; fail=1
  fi
  # A bound is said in a few words, never as the largest double in full.
  if [ "$want" = 2 ] && grep -qE '[0-9]{20}' "$work/err"; then
    echo "FAIL: $program $*: a usage error with a number of 20 digits or more: $(head -c 200 "$work/err")"; fail=1
  fi
}

missing=/nonexistent/folder/file
programs=(zur-live zur-recorder zur-demo-client qcfmain ksxml zurdecode zuraudio zurdewarp msgdemo apartmentdemo
          com-demo-client com-demo-server tavrel tavrel-cli cvreplay host-demo tavrel-siege)
# Built with the tests only.
[ -x "$tools/mediapeer" ] && programs+=(mediapeer)
for p in "${programs[@]}"; do
  check "$p" 0 out "$p" --help
  cp "$work/out" "$work/help-$p"
  check "$p" 2 err "--no-such-option" --no-such-option
done
# What else a help must tell is read from the one the table above got.
help_says() { # PROGRAM TEXT
  grep -qF -- "$2" "$work/help-$1" || { echo "FAIL: $1 --help should hold: $2"; fail=1; }
}

# No argument, where the program needs one.
check qcfmain 2 err "nothing to run"
check ksxml 2 err "MODE"
check zurdecode 2 err "FILE"
check zuraudio 2 err "required"
check zurdewarp 2 err "IN.png"
check com-demo-client 2 err "mode"
check cvreplay 2 err "--config"

# A value that is not one.
check zur-live 2 err "--port" --port nine
check zur-live 2 err "--channels" --port 1 --channels 40
# Numbers that hold no time are said to be no number of seconds, with no
# range of 309 digits (nvrshared/tests/CommandLineTest.cpp has the table).
check zur-live 2 err "--snapshot-every: a number of seconds from 0.5 to 1.79769e+308: inf" --snapshot-every inf
check zur-live 2 err "--seconds: a number of seconds (0: no limit) from 0 to 1.79769e+308: nan" --seconds nan
check zur-recorder 2 err "--port" --port nine
check zur-demo-client 2 err "--port" --port nine
check qcfmain 2 err "-p needs a SCRIPT" -p -m x
check qcfmain 2 err "-p needs a SCRIPT" -d a=b=c -p
check qcfmain 2 err "-m needs a MACRO" -m
check qcfmain 2 err "-d needs a NAME[=VALUE]" -m x -d
check ksxml 2 err "--chunk: a whole number of bytes from 1 to 9223372036854775807: 0" dump --chunk 0 -
check ksxml 2 err "MODE" sideways -
check com-demo-client 2 err "mode" sideways
check cvreplay 2 err "--size" --config c --input i --size 3x2
check tavrel-cli 2 err "--wait" --wait soon
check tavrel-cli 2 err "--wait: a whole number of milliseconds from 0 to 2147483647: -1" --wait -1
check tavrel-cli 2 err "--wait: a whole number of milliseconds from 0 to 2147483647: 99999999999" --wait 99999999999
check host-demo 2 err "--wait" --wait soon
check host-demo 2 err "--wait: a whole number of milliseconds from 0 to 2147483647: -1" --wait -1
check host-demo 2 err "excludes" --register --unregister
check tavrel 2 err "stray" stray
check tavrel-siege 2 err "no attack is named nowhere" --attack nowhere
check tavrel-siege 2 err "not NAME=VALUE" --set novalue
check tavrel-siege 2 err "--seconds: a whole number of seconds from 1 to 2147483647: 0" --seconds 0
check tavrel-siege 2 err "--attackers: a whole number from 1 to 2147483647: 0" --attackers 0
check tavrel-siege 2 err "--server-total-mib: a number of MiB from 0 to 8796093022208: -1" --server-total-mib -1
[ -x "$tools/mediapeer" ] && check mediapeer 2 err "-p" -p

# The COM servers' own switches: "-" or "/", any letter case; tavrel ignores
# the other switches COM may add.
check tavrel 0 out "registered" /REGSERVER
check tavrel 0 out "unregistered" -unregserver
check tavrel 0 out "tavrel" -Automation --help
check com-demo-server 0 out "" -regserver
grep -qi "ComDemo" -r "$ZUR_REGISTRY_DIR" || { echo "FAIL: com-demo-server -regserver wrote no registration"; fail=1; }
check com-demo-server 0 out "" /UnRegServer
check com-demo-server 2 err "-Automation" -Automation

# The recorder's port has one default in every program that reaches or
# serves a recorder, and zur-live, like the others, needs no --port for it.
for p in zur-live zur-recorder zur-demo-client; do help_says "$p" "3557"; done
# A duration of 0 is no limit, and the help says so.
help_says zur-live "0, the default, for no limit"
(cd "$work" && env -u DISPLAY SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 "$tools/zur-live" --channels 1 --seconds 0.5 \
  --log "$work/live.log" >"$work/out" 2>"$work/err" </dev/null)
status=$?
if [ "$status" = 2 ] || ! grep -qF "of 127.0.0.1:3557;" "$work/out"; then
  echo "FAIL: zur-live without --port -> status $status, not on 127.0.0.1:3557"
  echo "  stdout: $(head -c 300 "$work/out")"
  echo "  stderr: $(head -c 300 "$work/err")"
  fail=1
fi

# A file that is not there: status 1 and the file named.
check zur-live 1 err "$missing" --port 1 --log "$missing"
check qcfmain 1 err "cannot open the script $missing: A folder of the path does not exist" -p "$missing"
check qcfmain 1 err "cannot open the script $work: it is a folder" -p "$work"
# A script's failure is said on standard error too, besides its log and 127.
check qcfmain 127 err "qcfmain: no macro is named no.such.macro" -m no.such.macro
# A script that is not well-formed: the file, the line and what is wrong.
samples="$(cd "$(dirname "$0")/../samples" && pwd)"
check qcfmain 127 err "qcfmain: the script $samples/tests/syntax.xml is not well-formed XML: mismatched tag, at line 4" \
  -p "$samples/tests/syntax.xml"
# The tools that read a file say why it cannot be read; a folder, which
# opens as an empty file would, among them.
for input in "$missing:No such file or directory" "$work:it is a folder"; do
  check ksxml 1 err "ksxml: cannot open ${input%%:*}: ${input#*:}" dump "${input%%:*}"
  check zurdecode 1 err "cannot open ${input%%:*}: ${input#*:}" "${input%%:*}"
  check zuraudio 1 err "cannot open ${input%%:*}: ${input#*:}" --wav "$work/out.wav" "${input%%:*}"
done
check zurdewarp 1 err "$missing" --preset 1 "$missing" "$work/out.png"
check cvreplay 1 err "$missing" --config "$missing" --input "$missing" --size 4x2

# A script, which opens with its XML declaration, is said to be no media
# records by the tools that decode them, and ksxml reads it as a script.
sample="$samples/live-motion.xml"
check zurdecode 1 err "not a file of media records: no MediaSegment or MS in it, only other elements" "$sample"
check zuraudio 1 err "not a file of media records: no MediaSegment or MS in it, only other elements" \
  --wav "$work/out.wav" "$sample"
check ksxml 0 out "<DefineMacro Macro='live.motion'>" dump "$sample"

# What a help must tell: where files of media records come from, and that
# a raw clip's size is the user's to get right.
help_says zurdecode "pack-records.py"
help_says zuraudio "pack-records.py"
help_says ksxml "pack-records.py"
help_says cvreplay "A wrong size whose"
check zur-live 1 err "cannot find the recorder's host no-such-host.invalid" --port 1 --host no-such-host.invalid

# Two ports a holder keeps until this script ends it or goes, however long a
# loaded machine takes: one it listens on, and one it binds and never listens
# on, where a connect is refused and no other program can listen meanwhile.
# Its line comes through a fifo, read when it is there (or at once empty,
# should the holder fail).
if command -v python3 >/dev/null; then
  mkfifo "$work/ports"
  python3 -c 'import os,socket,time
taken=socket.socket(); taken.bind(("127.0.0.1",0)); taken.listen(1)
vacant=socket.socket(); vacant.bind(("127.0.0.1",0))
print(taken.getsockname()[1], vacant.getsockname()[1], flush=True)
parent=os.getppid()
while os.getppid()==parent: time.sleep(0.2)' >"$work/ports" &
  holder=$!
  read -r taken vacant <"$work/ports"
  [ -n "${vacant:-}" ] || { echo "FAIL: the holder of two ports gave none"; fail=1; }
  # A recorder nobody serves is said, and a port another program holds.
  check zur-demo-client 1 err "cannot reach the recorder at 127.0.0.1:$vacant: " --port "$vacant" --seconds 60
  check zur-recorder 1 err "port $taken is in use" --port "$taken" --channels 1
  kill "$holder" 2>/dev/null
  wait "$holder" 2>/dev/null
fi

exit $fail

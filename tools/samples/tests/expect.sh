#!/usr/bin/env bash
# Runs a command and checks its exit status and its output (stdout and
# stderr together): every pattern must appear, each after the previous one;
# a pattern written "+text" must appear anywhere (threads may log it at any
# point); one written "!text" must not appear after the previous pattern.
#   expect.sh <exit status> <pattern>... -- <command> <argument>...
set -u
want="$1"; shift
patterns=()
while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do patterns+=("$1"); shift; done
shift
out="$("$@" 2>&1)"
status=$?
fail=0
if [ "$status" != "$want" ]; then
  echo "exit status $status, expected $want"; fail=1
fi
rest="$out"
for p in "${patterns[@]}"; do
  if [ "${p#+}" != "$p" ]; then
    case "$out" in
      *"${p#+}"*) ;;
      *) echo "missing: ${p#+}"; fail=1 ;;
    esac
    continue
  fi
  if [ "${p#!}" != "$p" ]; then
    case "$rest" in
      *"${p#!}"*) echo "present (but must not be): ${p#!}"; fail=1 ;;
    esac
    continue
  fi
  case "$rest" in
    *"$p"*) rest="${rest#*"$p"}" ;;
    *) echo "missing (or out of order): $p"; fail=1 ;;
  esac
done
if [ "$fail" != 0 ]; then
  echo "---- output"; echo "$out"
fi
exit "$fail"

#!/usr/bin/env bash
# scripts/test --help and -h answer at once, before any set-up or build: on
# a path that holds no cmake, ninja, apt-get or sudo (only bash, cat,
# dirname and nproc) the usage still comes, with status 0, nothing on
# standard error, and what a user needs: where the arguments go, the
# folders and how long a cold run takes.
set -u
script="$(cd "$(dirname "$0")/.." && pwd)/test"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/bin"
for tool in bash cat dirname nproc; do ln -s "$(command -v "$tool")" "$dir/bin/$tool"; done
fail=0
for flag in --help -h "-R NAME --help"; do
  # shellcheck disable=SC2086
  PATH="$dir/bin" "$script" $flag >"$dir/out" 2>"$dir/err"
  status=$?
  [ "$status" = 0 ] || { echo "FAIL: scripts/test $flag ended with $status: $(head -c 300 "$dir/err")"; fail=1; }
  [ -s "$dir/err" ] && { echo "FAIL: scripts/test $flag wrote to standard error: $(head -c 300 "$dir/err")"; fail=1; }
  for words in "usage: scripts/test" "go to ctest" "-R NAME" "-L LABEL" "build/asan/" "build/release/" \
    "A cold run" "minutes on 8 cores"; do
    grep -qF -- "$words" "$dir/out" || { echo "FAIL: scripts/test $flag should say: $words"; fail=1; }
  done
done
exit $fail

#!/usr/bin/env bash
# scripts/failed-tests over a ctest log: each failed test by name with the
# lines that say why (an assertion, a sanitizer's report), nothing for a
# test that passed, and nothing at all when every test passed.
set -euo pipefail
script="$(dirname "$0")/../failed-tests"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/Testing/Temporary"
log="$dir/Testing/Temporary/LastTest.log"

block() {  # name, status, output lines...
  local name=$1 status=$2
  shift 2
  printf '%s\n' "----------------------------------------------------------" "1/3 Testing: $name" "1/3 Test: $name" \
    "Output:" "----------------------------------------------------------" "$@" "<end of output>" \
    "Test time =   1.00 sec" "----------------------------------------------------------" "$status" ""
}
{
  echo "Start testing: Dec 15 03:00 UTC"
  block m.Suite.Passes "Test Passed." "[ RUN      ] Suite.Passes" "noise: Failure" "[       OK ] Suite.Passes"
  block m.Suite.Asserts "Test Failed." "[ RUN      ] Suite.Asserts" "a/b.cpp:12: Failure" "Value of: ready()" \
    "  Actual: false" "Expected: true" "unrelated"
  block m.Suite.Crashes "Test Failed." "==1==ERROR: AddressSanitizer: heap-use-after-free on address 0x1"
  # A test that skipped itself passed, as ctest counts it.
  block m.Suite.Skips "Test Pass Reason:" "[ RUN      ] Suite.Skips" "a/c.cpp:3: Skipped" "[  SKIPPED ] Suite.Skips"
} >"$log"

out=$("$script" "$dir")
fail() { echo "failed-tests: $1"; echo "$out"; exit 1; }
grep -q "^Why 2 test(s) failed:" <<<"$out" || fail "no count of the failed tests"
grep -q "^- m.Suite.Asserts (Test Failed.)" <<<"$out" || fail "the failed assertion's test is not named"
grep -q "^    a/b.cpp:12: Failure" <<<"$out" || fail "no assertion line"
grep -q "^      Actual: false" <<<"$out" || fail "no line after the assertion"
grep -q "^    ==1==ERROR: AddressSanitizer" <<<"$out" || fail "no sanitizer report"
grep -q "Passes" <<<"$out" && fail "a passed test is listed"
grep -q "Skips" <<<"$out" && fail "a skipped test is listed among the failed"

block m.Suite.Passes "Test Passed." "ok" >"$log"
[ -z "$("$script" "$dir")" ] || fail "output when every test passed"
"$script" "$dir/none" 2>/dev/null && fail "no error for a folder without a log"
echo "failed-tests: ok"

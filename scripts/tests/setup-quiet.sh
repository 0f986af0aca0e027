#!/usr/bin/env bash
# scripts/setup over stand-ins for dpkg-query, apt-get, id and sudo, so it
# runs without root or network: nothing to say when nothing is missing; an
# install's hundreds of lines in the log and one line on the terminal, with
# what was upgraded; a failed install's end shown, and its status.
set -u
script="$(cd "$(dirname "$0")/.." && pwd)/setup"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/bin"
fail=0
say_fail() { echo "FAIL: $*"; fail=1; }

cat >"$dir/bin/dpkg-query" <<'EOF'
#!/bin/sh
[ "$FAKE_INSTALLED" = yes ] && printf 'install ok installed'
exit 0
EOF
cat >"$dir/bin/id" <<'EOF'
#!/bin/sh
echo 1000
EOF
cat >"$dir/bin/sudo" <<'EOF'
#!/bin/sh
[ "$1" = -v ] && exit 0
exec "$@"
EOF
# apt-get install as a fresh machine sees it: dpkg's lines by the hundred.
cat >"$dir/bin/apt-get" <<'EOF'
#!/bin/bash
[ "$1" = update ] && { echo "Get:1 http://deb.debian.org/debian bookworm InRelease"; exit 0; }
echo "The following packages will be upgraded:"
echo "  libc-bin libc6 libssl3"
for i in $(seq 260); do
  echo "Selecting previously unselected package pkg$i."
  echo "Unpacking pkg$i (1.0) ..."
  echo "Setting up pkg$i (1.0) ..."
done
if [ -n "${FAKE_FAIL:-}" ]; then
  echo "E: Sub-process /usr/bin/dpkg returned an error code (1)" >&2
  exit 100
fi
echo "3 upgraded, 260 newly installed, 0 to remove and 7 not upgraded."
EOF
chmod +x "$dir/bin/"*
export PATH="$dir/bin:$PATH"

# Nothing missing: not a word, and no log.
out=$(FAKE_INSTALLED=yes "$script" "$dir/quiet/setup.log" 2>&1)
status=$?
[ "$status" = 0 ] || say_fail "nothing missing: status $status"
[ -z "$out" ] || say_fail "nothing missing, yet it said: $out"
[ ! -e "$dir/quiet" ] || say_fail "nothing missing, yet it wrote a log"

# An install: one line, naming the log and the counts; the rest in the log.
log="$dir/new/folder/setup.log"
FAKE_INSTALLED=no "$script" "$log" >"$dir/out" 2>"$dir/err"
status=$?
[ "$status" = 0 ] || say_fail "install: status $status"
[ "$(wc -l <"$dir/out")" = 1 ] && [ ! -s "$dir/err" ] ||
  say_fail "install: not one line: $(wc -l <"$dir/out") on standard output, $(wc -l <"$dir/err") on standard error"
grep -qF "log: $log" "$dir/out" || say_fail "install: the line does not name the log: $(head -c 300 "$dir/out")"
grep -qF "260 newly installed, 3 upgraded" "$dir/out" || say_fail "install: upgrades not said: $(head -c 300 "$dir/out")"
grep -qF "Setting up pkg260" "$log" 2>/dev/null || say_fail "install: dpkg's lines are not in the log"

# A failed install: its status, and the log's end (why) but not all of it.
FAKE_INSTALLED=no FAKE_FAIL=1 "$script" "$dir/failed.log" >"$dir/out" 2>"$dir/err"
status=$?
[ "$status" != 0 ] || say_fail "failed install: status 0"
grep -qF "returned an error code" "$dir/out" "$dir/err" || say_fail "failed install: the log's end is not shown"
[ "$(cat "$dir/out" "$dir/err" | wc -l)" -lt 60 ] || say_fail "failed install: more than the log's end shown"

[ "$fail" = 0 ] && echo "setup: ok"
exit $fail

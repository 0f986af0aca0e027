#!/usr/bin/env bash
# Every setting read through the settings layer is named in the defaults
# file, set or commented out with its default: that file is what a user's
# own file is checked against, and a name it lacks would be warned about as
# a misspelling while a program reads it.
set -euo pipefail
root="$1"
ini="$root/kscore/settings/settings.ini"
names=$(grep -rhoE --include='*.h' --include='*.cpp' --exclude-dir=tests --exclude-dir='build*' \
          'constexpr Setting k[A-Za-z0-9]+\{"[A-Za-z0-9_]+"' "$root" | sed -E 's/.*\{"//; s/"$//' | sort -u)
[ -n "$names" ] || { echo "FAIL: no setting found under $root"; exit 1; }
status=0
for name in $names; do
  grep -qE "^#?$name=" "$ini" || { echo "FAIL: the setting $name is not named in $ini"; status=1; }
done
exit $status

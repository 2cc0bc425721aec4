#!/bin/sh
# ambrel-status.exe --watch hearing Windows' power notifications through the
# library's watch, under Wine: with a laptop battery written over
# /sys/class/power_supply in a private mount namespace (Wine's
# GetSystemPowerStatus reads it), the battery's charge is changed, then a test
# program has the scripted powrprof.dll announce it (Wine's own never
# announces a change). The interval is 60 s, so only the announcement can
# explain the new answer within a second. Skipped (77) where the namespace
# cannot be made.
#   wine_watch_events_test.sh WINE_RUN PREFIX BIN FIXTURE
set -u
if [ "${AMBREL_IN_NAMESPACE:-}" != 1 ]; then
  AMBREL_IN_NAMESPACE=1 exec sh "$(dirname "$0")/../support/in_fixture_namespace.sh" "$4" sh "$0" "$@"
fi
wine_run=$1 prefix=$2 bin=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../support/check.sh"
lines() { wc -l <"$work/watched"; }

# The program, the library and the scripted powrprof.dll in one folder.
mkdir "$work/program"
cp "$bin/ambrel-status.exe" "$bin/ambrel.dll" "$bin/scripted-powrprof/powrprof.dll" "$work/program/"
AMBREL_WINE_OVERRIDES=powrprof=n "$wine_run" "$prefix" "$work/program/ambrel-status.exe" --all --watch 60 \
  >"$work/watched" 2>"$work/err" &
watcher=$!
for _ in $(seq 500); do [ -s "$work/watched" ] && break; sleep 0.01; done
check "the first answer at once" [ "$(lines)" -eq 1 ]
check "Wine's percentage before" grep -q '"percent":87,' "$work/watched"

# Wine takes the charge as charge_now over charge_full (3,800,000 µAh).
echo 2280000 >/sys/class/power_supply/BAT0/charge_now
sed -i 's/CHARGE_NOW=.*/CHARGE_NOW=2280000/; s/CAPACITY=87/CAPACITY=60/' /sys/class/power_supply/BAT0/uevent
echo 60 >/sys/class/power_supply/BAT0/capacity
"$wine_run" "$prefix" "$bin/post_power_change.exe"
check "the change was announced" [ $? -eq 0 ]
for _ in $(seq 100); do [ "$(lines)" -ge 2 ] && break; sleep 0.01; done
check "the change is printed within 1 s of the announcement" [ "$(lines)" -eq 2 ]
check "the change is Wine's new percentage" sh -c 'tail -n 1 "$1" | grep -q "\"percent\":60,"' sh "$work/watched"

kill -INT "$watcher"
wait "$watcher"
check "--watch ends with status 0 on Ctrl+C" [ $? -eq 0 ]
exit $fail

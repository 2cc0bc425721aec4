#!/usr/bin/env bash
# ambrel-status --watch hearing the kernel's power_supply events, in a private
# network namespace (where this test, as root, may send on the kernel's uevent
# group and nobody else hears it) and mount namespace (a fixture over
# /sys/class/power_supply). The interval is 60 s, so only an event can explain
# an answer within a second. Asks are counted by the supply files the watcher
# opens, under strace. Skipped (77) where the namespaces cannot be made.
#   watch_events_test.sh AMBREL_STATUS SEND_UEVENT FIXTURES
set -u
host=$1
send=$2
fixtures=$3
here=$(cd "$(dirname "$0")" && pwd)

if [ "${AMBREL_IN_NAMESPACE:-}" != 1 ]; then
  command -v strace >/dev/null || { echo "strace is not installed: run scripts/setup.sh bench"; exit 1; }
  if [ "$(id -u)" != 0 ] || ! unshare -n true 2>/dev/null; then
    echo "SKIPPED: cannot make a private network namespace here" >&2
    exit 77
  fi
  AMBREL_IN_NAMESPACE=1 exec unshare -n sh "$here/../support/in_fixture_namespace.sh" "$fixtures/dual-battery" \
    bash "$0" "$@"
fi

supplies=/sys/class/power_supply
work=$(mktemp -d)
watcher=""
trap '[ -n "$watcher" ] && kill -KILL "$watcher" 2>/dev/null; rm -rf "$work"' EXIT
. "$here/../support/check.sh"

# Starts the watcher (arguments as given) under strace, which logs its opens
# and its ppoll calls and exits with its status; $watcher is the watcher
# itself, $tracer strace.
start_watcher() {
  strace -f -qq -e trace=openat,ppoll -o "$work/trace" "$host" "$@" >"$work/watched" 2>"$work/err" &
  tracer=$!
  watcher=""
  for _ in $(seq 200); do
    watcher=$(pgrep -P "$tracer" | head -n 1)
    [ -n "$watcher" ] && [ -s "$work/watched" ] && return 0
    sleep 0.01
  done
  return 1
}
# Ends the watcher with SIGTERM; its exit status.
stop_watcher() {
  kill -TERM "$watcher"
  wait "$tracer"
}
lines() { wc -l <"$work/watched"; }
asks() { grep -c 'AC/uevent' "$work/trace"; }   # each ask reads every supply once
# Waits up to $1 milliseconds for the watcher to have written $2 lines.
lines_within() {
  local limit=$(($(date +%s%N) + $1 * 1000000))
  while [ "$(lines)" -lt "$2" ]; do
    [ "$(date +%s%N)" -ge "$limit" ] && return 1
    sleep 0.005
  done
}
set_capacity() {
  sed -i "s/CAPACITY=[0-9]*/CAPACITY=$1/" "$supplies/BAT0/uevent"
}

# --- Events heard ---------------------------------------------------------------------
check "the watcher starts" start_watcher --all --watch 60
check "the first answer at once" [ "$(lines)" -eq 1 ]

set_capacity 56
"$send" power_supply BAT0 1
check "an event's change is printed within 1 s" lines_within 1000 2
check "the change is the event's" sh -c 'tail -n 1 "$1" | grep -q "\"percent\":56,"' sh "$work/watched"

set_capacity 55
before=$(asks)
"$send" power_supply BAT0 10
sleep 0.5
check "a burst of ten events gives one line" [ "$(lines)" -eq 3 ]
check "a burst of ten events gives one ask" [ $(($(asks) - before)) -eq 1 ]

before=$(asks)
"$send" usb usb1 5
"$send" net eth0 5
sleep 0.5
check "events of other classes give no ask" [ "$(asks)" -eq "$before" ]

before=$(asks)
start=$(date +%s%N)
"$send" power_supply BAT0 2000 1000   # 1,000 a second for 2 s
flood_ms=$((($(date +%s%N) - start) / 1000000))
sleep 0.3
flood_asks=$(($(asks) - before))
echo "a flood of 2,000 events in $flood_ms ms gave $flood_asks asks"
check "a flood gives at most 10 asks a second" [ "$flood_asks" -le $((flood_ms / 100 + 2)) ]
check "a flood still gives asks" [ "$flood_asks" -ge 10 ]
check "a flood prints nothing that did not change" [ "$(lines)" -eq 3 ]

"$send" power_supply BAT0 1
sleep 0.01   # the burst is settling
start=$(date +%s%N)
stop_watcher
check "SIGTERM while a burst settles ends it with status 0" [ $? -eq 0 ]
check "SIGTERM while a burst settles ends it at once" [ $(($(date +%s%N) - start)) -lt 1000000000 ]
check "nothing said on stderr" [ ! -s "$work/err" ]

# The default interval where events are heard: 30 s, the first wait's timeout.
check "the watcher starts with the default interval" start_watcher --all --watch
sleep 0.2
stop_watcher
check "the default interval is 30 s where events are heard" \
  grep -qE 'ppoll\(.*\{tv_sec=(29|30),' "$work/trace"

# --- Events not heard: a sandbox that refuses the socket ------------------------------
set_capacity 54
strace -f -qq -e trace=socket -e inject=socket:error=EACCES -o /dev/null \
  "$host" --all --watch >"$work/watched" 2>"$work/err" &
tracer=$!
lines_within 2000 1
watcher=$(pgrep -P "$tracer" | head -n 1)
set_capacity 53
"$send" power_supply BAT0 1
sleep 1
check "without the socket, an event is not heard" [ "$(lines)" -eq 1 ]
check "without the socket, the default interval of 5 s still asks" lines_within 5500 2
check "without the socket, nothing is said" [ ! -s "$work/err" ]
stop_watcher
check "without the socket, SIGTERM ends it with status 0" [ $? -eq 0 ]
watcher=""
exit $fail

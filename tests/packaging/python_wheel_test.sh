#!/usr/bin/env bash
# The Python wheel, as a user gets it: installed offline with pip into a fresh
# venv, then used over every fixture tree mounted over /sys/class/power_supply
# in a private mount namespace: the library it carries is the one loaded; the
# answers are the fixtures'; threads share it safely; python3 -m ambrel prints
# what ambrel-status --text and --all print; its text rules give the tool's
# text for thousands of random pictures; and mypy reads its types. Skipped
# (77) where the namespace cannot be made.
#   python_wheel_test.sh WHEEL AMBREL_STATUS RENDER_PICTURES SOURCE
set -u
wheel=$1
host=$2
render=$3
source=$4
here=$(cd "$(dirname "$0")" && pwd)
fixtures="$source/tests/fixtures"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$here/../support/check.sh"

/usr/bin/python3 -m venv "$work/venv"
check "pip installs the wheel offline into a fresh venv" \
  sh -c '"$1/bin/pip" install --no-index --quiet "$2" >"$1/pip.log" 2>&1' sh "$work/venv" "$wheel"
python="$work/venv/bin/python"

# --- Its types, as a program using it sees them ------------------------------------------
cat >"$work/typed_client.py" <<'PY'
import ambrel

picture: ambrel.Power = ambrel.power()
for battery in picture["batteries"]:
    percent: "int | None" = battery["percent"]
    print(battery["id"], percent)
health = ambrel.status().get("health_pct")
for changed_picture in ambrel.watch(interval=10.0):
    state: "str | None" = changed_picture["state"]
    break
with ambrel.Watch() as changes:
    told: bool = changes.wait(1.5)
    descriptor: int = changes.fileno()
PY
cat >"$work/wrong_client.py" <<'PY'
import ambrel

ambrel.power()["batteries"][0]["percentage"]
PY
check "mypy reads the module's types" \
  /usr/bin/python3 -m mypy --strict --no-error-summary --python-executable "$python" "$work/typed_client.py"
check "mypy finds a member the answers do not have" \
  sh -c '! /usr/bin/python3 -m mypy --no-error-summary --python-executable "$1" "$2" >/dev/null' \
  sh "$python" "$work/wrong_client.py"

# --- Its text rules against the tool's, over random pictures --------------------------------
cat >"$work/random_pictures.py" <<'PY'
import json, random
random.seed(13)
def maybe(value):
    return random.choice([None, value])
def rate():
    return random.choice([None, 0, 49, -49, 50, -50, 5300, -9200, random.randint(-99999, 99999)])
states = ["charging", "discharging", "full", "not_charging", "unknown", None, "odd"]
for _ in range(5000):
    batteries = []
    for index in range(random.randint(0, 3)):
        battery = {"id": random.choice(["BAT0", "\\\\?\\acpi#pnp0c0a#1", "", None, "a\"b"]),
                   "state": random.choice(states), "percent": maybe(random.randint(0, 100)),
                   "rate_mw": rate(), "time_to_empty_s": maybe(random.randint(1, 40000)),
                   "time_to_full_s": maybe(random.randint(1, 40000)),
                   "health_pct": random.choice([None, 84.0, 92.5, 91.66666666666667, 0.4999999999999999,
                                                random.uniform(0, 120)]),
                   "charge_limit_pct": maybe(random.randint(1, 100)),
                   "error": random.choice([None, None, None, "Access is denied.\r\n", "a\tb\n"])}
        batteries.append({k: v for k, v in battery.items() if v is not None or random.random() < 0.5})
    picture = {"ac_online": random.choice([None, True, False]), "state": random.choice(states),
               "percent": maybe(random.randint(0, 100)), "rate_mw": rate(),
               "time_to_empty_s": maybe(random.randint(1, 99999)), "time_to_full_s": maybe(random.randint(1, 99999)),
               "batteries": batteries}
    if random.random() < 0.02:
        picture = {}
    print(json.dumps(picture))
PY
cat >"$work/render_pictures.py" <<'PY'
import json, sys
from ambrel._text import report
for line in sys.stdin:
    sys.stdout.write(report(json.loads(line)) + "--\n")
PY
/usr/bin/python3 "$work/random_pictures.py" >"$work/pictures"
"$render" <"$work/pictures" >"$work/tool.txt"
"$python" "$work/render_pictures.py" <"$work/pictures" >"$work/module.txt"
check "its text rules give the tool's text for 5,000 random pictures" cmp -s "$work/tool.txt" "$work/module.txt"

# --- Over every fixture, with the library it carries --------------------------------------
cat >"$work/use.py" <<'PY'
import json, os, sys, threading, ambrel
fixture = sys.argv[1]
def expected(name):
    with open(os.path.join(fixture, name), encoding="utf-8") as f:
        return json.load(f)
site = os.path.dirname(ambrel.__file__)
assert "/venv/" in site, site
assert ambrel.Library().path == os.path.join(site, "libambrel.so.1"), ambrel.Library().path
assert ambrel.power() == expected("expected-power.txt"), ambrel.power()
assert ambrel.status() == expected("expected.txt"), ambrel.status()
wrong = []
def caller():
    for _ in range(200):
        if ambrel.power() != expected("expected-power.txt"):
            wrong.append(1)
threads = [threading.Thread(target=caller) for _ in range(6)]
for t in threads: t.start()
for t in threads: t.join()
assert not wrong, len(wrong)
print("ok")
PY
sh "$here/../support/in_fixture_namespace.sh" "$fixtures/dual-battery" bash -c '
  set -u
  python=$1 host=$2 fixtures=$3 work=$4
  . "$5/check.sh"
  for answer in "$fixtures"/*/expected.txt; do
    fixture=$(basename "$(dirname "$answer")")
    rm -rf /sys/class/power_supply/*
    cp -r "$fixtures/$fixture"/*/ /sys/class/power_supply/
    check "the library it carries answers $fixture, from six threads" \
      sh -c "\"\$1\" \"\$2\" \"\$3\" | grep -qx ok" sh "$python" "$work/use.py" "$fixtures/$fixture"
    check "python3 -m ambrel prints what ambrel-status --text prints over $fixture" \
      sh -c "[ \"\$(\"\$1\" -m ambrel)\" = \"\$(\"\$2\" --text)\" ]" sh "$python" "$host"
    check "python3 -m ambrel --json prints what ambrel-status --all prints over $fixture" \
      sh -c "[ \"\$(\"\$1\" -m ambrel --json)\" = \"\$(\"\$2\" --all)\" ]" sh "$python" "$host"
  done
  exit $fail
' bash "$python" "$host" "$fixtures" "$work" "$here/../support"
status=$?
[ "$status" = 77 ] && exit 77
[ "$status" = 0 ] || fail=1
exit $fail

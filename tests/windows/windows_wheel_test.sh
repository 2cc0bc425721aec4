#!/bin/sh
# The win_amd64 wheel around the Windows DLL: built offline like the Linux
# one, it holds the DLL inside the package, is tagged for Windows on x64 and
# any Python 3, and is not pure Python.
#   windows_wheel_test.sh SOURCE DLL OUTDIR
set -eu
source=$1
dll=$2
out=$3
rm -rf "$out"
bash "$source/scripts/build-wheel.sh" "$dll" "$out" win_amd64 >/dev/null
/usr/bin/python3 - "$out"/ambrel-*-py3-none-win_amd64.whl <<'PY'
import sys, zipfile
wheel = zipfile.ZipFile(sys.argv[1])
names = set(wheel.namelist())
for name in ("ambrel/__init__.py", "ambrel/__main__.py", "ambrel/py.typed", "ambrel/ambrel.dll"):
    assert name in names, f"the wheel lacks {name}: {sorted(names)}"
assert not any(n.endswith(".so.1") for n in names), sorted(names)
info = wheel.read("ambrel-1.1.0.dist-info/WHEEL").decode()
assert "Tag: py3-none-win_amd64" in info and "Root-Is-Purelib: false" in info, info
print(f"{sys.argv[1]}: {sorted(names)}")
PY

#!/usr/bin/env bash
# Builds the Python wheel around a built library, offline, with Debian's
# setuptools: build-wheel.sh LIBRARY OUTDIR [PLATFORM]. LIBRARY is
# libambrel.so.1 (the wheel is for this machine's platform) or ambrel.dll
# (give PLATFORM win_amd64).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
library=$1
outdir=$2
platform=${3:-}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp -r "$top/bindings/python/." "$stage/"
rm -rf "$stage/ambrel/__pycache__"
cp "$library" "$stage/ambrel/"
cp "$top/LICENSE" "$stage/LICENSE"
yyjson_licence=$(ls "$top"/deps/yyjson-*/LICENSE 2>/dev/null | head -n 1)
[ -n "$yyjson_licence" ] && cp "$yyjson_licence" "$stage/LICENSE.yyjson"   # compiled into the library
mkdir -p "$outdir"
outdir=$(cd "$outdir" && pwd)
(cd "$stage" && AMBREL_WHEEL_PLATFORM="$platform" /usr/bin/python3 -m build --no-isolation --wheel \
  --outdir "$outdir" >"$stage/build.log" 2>&1) || { cat "$stage/build.log"; exit 1; }
ls "$outdir"/ambrel-*.whl

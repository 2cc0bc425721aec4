#!/usr/bin/env bash
# Builds the Debian packages the Debian way (dpkg-buildpackage with debhelper)
# from a copy of this tree, so that the checkout stays clean, and checks them
# with lintian: build/debian/{libambrel1,libambrel-dev,ambrel-tools}_*.deb.
# In the tree itself, `dpkg-buildpackage -us -uc -b` does the same and puts
# the packages in the parent folder.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out="$top/build/debian"
version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
source="$out/ambrel-$version"

bash "$top/scripts/setup.sh" debian
rm -rf "$out"
mkdir -p "$source"
# The tracked files, and yyjson's source, which setup.sh put in deps/.
(cd "$top" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$source")
cp -r "$top/deps" "$source/deps"
(cd "$source" && dpkg-buildpackage -us -uc -b >"$out/build.log" 2>&1) ||
  { tail -n 40 "$out/build.log"; exit 1; }
# Errors, warnings and overrides without a reason fail the build.
lintian --fail-on error,warning "$out"/ambrel_"${version}"_*.changes
ls "$out"/*.deb

#!/bin/sh
# The Debian packages scripts/build-debs.sh built (and lintian passed): what
# each holds and depends on, the library's symbols and ldconfig trigger, a
# program's dependencies as dpkg-shlibdeps reads them, and, installed with
# dpkg into a root of its own, programs built with find_package(ambrel) and
# with pkg-config, ambrel-status, its manual page, its completion and its
# systemd units.
#   debian_packages_test.sh BUILD_DEBIAN SOURCE
set -eu
out=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../support/check.sh"
version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=usr/lib/$multiarch
deb() { echo "$out/${1}_${version}_$arch.deb"; }
field() { dpkg-deb -f "$(deb "$1")" "$2"; }
names() { tr ',' '\n' | sed 's/^ *//; s/ *$//' | sort | tr '\n' ';'; }

# --- What each package is ---------------------------------------------------------------
for package in libambrel1 libambrel-dev ambrel-tools; do
  check "$package is built" [ -f "$(deb "$package")" ]
  dpkg-deb -c "$(deb "$package")" | awk '{ print $6 $7 $8 }' | sed 's|^\./||; s|/$||' >"$work/$package.files"
done
holds() {
  for file in "$@"; do check "$package holds $file" grep -qxF "$file" "$work/$package.files"; done
}
package=libambrel1
holds "$lib/libambrel.so.1.1.0" "$lib/libambrel.so.1->libambrel.so.1.1.0" usr/share/doc/libambrel1/copyright
check "libambrel1 is Multi-Arch: same" [ "$(field libambrel1 Multi-Arch)" = same ]
check "libambrel1 holds nothing a development package should" sh -c '! grep -qE "(\.h|\.so|\.pc|cmake)$" "$1"' sh "$work/libambrel1.files"
package=libambrel-dev
holds usr/include/ambrel.h "$lib/libambrel.so->libambrel.so.1" "$lib/pkgconfig/ambrel.pc" \
  "$lib/cmake/ambrel/ambrel-config.cmake" "$lib/cmake/ambrel/ambrel-config-version.cmake" \
  "$lib/cmake/ambrel/ambrel-targets.cmake"
check "libambrel-dev depends on this very libambrel1" \
  [ "$(field libambrel-dev Depends)" = "libambrel1 (= $version)" ]
package=ambrel-tools
holds usr/bin/ambrel-status usr/share/man/man1/ambrel-status.1.gz \
  usr/share/bash-completion/completions/ambrel-status lib/systemd/system/ambrel-metrics.service \
  lib/systemd/system/ambrel-metrics.timer lib/systemd/system/ambrel-metrics-watch.service
depends=$(field ambrel-tools Depends | sed 's/ ([^)]*)//g' | names)
check "ambrel-tools depends on the library and the C and C++ runtimes (it says: $depends)" \
  [ "$depends" = "libambrel1;libc6;libgcc-s1;libstdc++6;" ]
check "ambrel-tools depends on this very libambrel1" sh -c 'dpkg-deb -f "$1" Depends | grep -qF "libambrel1 (= $2)"' \
  sh "$(deb ambrel-tools)" "$version"

# --- The library's symbols ----------------------------------------------------------------
dpkg-deb -e "$(deb libambrel1)" "$work/control"
check "the ldconfig trigger is there" grep -qx "activate-noawait ldconfig" "$work/control/triggers"
sed -n 's/^ \([a-z_]*\)@Base .*/\1/p' "$work/control/symbols" | sort >"$work/symbols"
dpkg-deb -x "$(deb libambrel1)" "$work/lib"
nm -D --defined-only "$work/lib/$lib/libambrel.so.1.1.0" | awk '$2 == "T" { print $3 }' | sort >"$work/exported"
check "the symbols file lists exactly the eight exported functions" \
  sh -c 'cmp -s "$1" "$2" && [ "$(wc -l <"$1")" -eq 8 ]' sh "$work/symbols" "$work/exported"
cc -o "$work/consumer" "$source/tests/packaging/consumer/consumer.c" -I"$source/include" -L"$work/lib/$lib" -l:libambrel.so.1
shlibs=$(cd "$out/ambrel-$version" && dpkg-shlibdeps -O -Sdebian/libambrel1 "$work/consumer" 2>/dev/null)
check "dpkg-shlibdeps makes a program linking it depend on libambrel1 (it says: $shlibs)" \
  sh -c 'echo "$1" | grep -qF "libambrel1 (>= $2)"' sh "$shlibs" "$version"

# --- Installed for real, into a root with a dpkg database of its own ------------------
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
check "dpkg installs the three packages" \
  sh -c 'dpkg --root="$1" --force-depends --force-script-chrootless -i "$2" "$3" "$4" >"$1/dpkg.log" 2>&1' \
  sh "$root" "$(deb libambrel1)" "$(deb libambrel-dev)" "$(deb ambrel-tools)"
check "the library's SONAME is what its link names" \
  [ "$(objdump -p "$root/$lib/libambrel.so.1.1.0" | awk '$1 == "SONAME" { print $2 }')" = libambrel.so.1 ]
check "ambrel-status has no run path of its own" sh -c '! objdump -p "$1" | grep -qE "RUNPATH|RPATH"' \
  sh "$root/usr/bin/ambrel-status"

cmake -S "$source/tests/packaging/consumer" -B "$work/find_package" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$work/find_package" >/dev/null
check "a program built with find_package(ambrel) runs" \
  sh -c 'LD_LIBRARY_PATH="$1" "$2" | grep -q "^{"' sh "$root/$lib" "$work/find_package/consumer"
flags=$(PKG_CONFIG_SYSROOT_DIR="$root" PKG_CONFIG_LIBDIR="$root/$lib/pkgconfig" pkg-config --cflags --libs ambrel | sed "s/ *$//")
check "pkg-config finds it (it says: $flags)" [ "$flags" = "-I$root/usr/include -L$root/$lib -lambrel" ]
# shellcheck disable=SC2086
cc -o "$work/pc-consumer" "$source/tests/packaging/consumer/consumer.c" $flags
check "a program built with pkg-config's flags runs" \
  sh -c 'LD_LIBRARY_PATH="$1" "$2" | grep -q "^{"' sh "$root/$lib" "$work/pc-consumer"
check "ambrel-status from the package runs" \
  sh -c 'LD_LIBRARY_PATH="$1" "$2" --all | grep -q "^{\"ac_online\":"' sh "$root/$lib" "$root/usr/bin/ambrel-status"
check "the manual page renders without a warning" \
  sh -c 'man --warnings -l "$1" >/dev/null 2>"$2" && [ ! -s "$2" ]' sh "$root/usr/share/man/man1/ambrel-status.1.gz" "$work/man.err"
check "the completion is the tree's" cmp -s "$source/contrib/bash-completion/ambrel-status" \
  "$root/usr/share/bash-completion/completions/ambrel-status"
# systemd reads every unit without a complaint, but for the command, which is
# in the scratch root and not at /usr/bin.
systemd-analyze verify --man=no "$root"/lib/systemd/system/ambrel-metrics* 2>&1 |
  grep -v "Command /usr/bin/ambrel-status is not executable" >"$work/units" || true
check "systemd reads the units without a complaint" [ ! -s "$work/units" ]
check "no unit is enabled by installing" [ ! -e "$root/etc/systemd/system/timers.target.wants/ambrel-metrics.timer" ]
exit $fail

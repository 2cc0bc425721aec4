#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test: the Linux
# library natively (with the Python wheel, the manual page and completion,
# and the fleet rules), again under AddressSanitizer and
# UndefinedBehaviorSanitizer, the logic and Linux tests again on a big-endian
# processor without SSE2 (s390x under qemu), the Debian packages, the Windows DLL cross-compiled and tested under Wine, the
# benchmarks built, and both fuzz targets for a bounded time (FUZZ_SECONDS,
# default 60).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

bash "$top/scripts/setup.sh" windows hardening bigendian bench clients debian

configure() {
  local build=$1
  shift
  cmake -S "$top" -B "$build" -G Ninja -DAMBREL_BUILD_TESTS=ON -DAMBREL_WARNINGS_AS_ERRORS=ON "$@" >/dev/null
  cmake --build "$build"
}

echo "== Linux =="
configure "$top/build/test" -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir "$top/build/test" --output-on-failure -j "$(nproc)"

echo "== Linux, with AddressSanitizer and UndefinedBehaviorSanitizer =="
configure "$top/build/sanitize" -DCMAKE_BUILD_TYPE=Debug -DAMBREL_SANITIZE=address,undefined
# Programs not built with the sanitizers cannot load the library (python, the
# installed consumer), and valgrind and strace do not mix with them. The sanitizer
# runtime's dlopen does not see the host's run path, hence LD_LIBRARY_PATH.
LD_LIBRARY_PATH="$top/build/sanitize" ASAN_OPTIONS=detect_leaks=1 \
  ctest --test-dir "$top/build/sanitize" --output-on-failure -j "$(nproc)" \
        -E 'python_binding|python_wheel|install_and_find_package|csharp_binding' -LE 'valgrind|ptrace'

echo "== Linux on a big-endian processor without SSE2 (s390x, under qemu): the portable code paths =="
cmake -S "$top" -B "$top/build/s390x" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAMBREL_BUILD_TESTS=ON \
      -DAMBREL_WARNINGS_AS_ERRORS=ON -DCMAKE_TOOLCHAIN_FILE="$top/cmake/s390x-linux-gnu.cmake" >/dev/null
cmake --build "$top/build/s390x" --target ambrel_logic_tests ambrel_linux_tests
for tests in ambrel_logic_tests ambrel_linux_tests; do
  qemu-s390x -L /usr/s390x-linux-gnu "$top/build/s390x/tests/$tests" --gtest_brief=1
done

echo "== Debian packages =="
bash "$top/scripts/build-debs.sh"
sh "$top/tests/packaging/debian_packages_test.sh" "$top/build/debian" "$top"

echo "== Windows, under Wine =="
configure "$top/build/windows" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake"
ctest --test-dir "$top/build/windows" --output-on-failure

echo "== Benchmarks build, and a short run of the library alone =="
cmake -S "$top" -B "$top/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAMBREL_BUILD_BENCH=ON \
      -DAMBREL_BUILD_TESTS=OFF -DAMBREL_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$top/build/bench"
"$top/build/bench/bench/bench_library" --benchmark_min_time=0.05

echo "== Fuzzing =="
bash "$top/scripts/fuzz.sh" "${FUZZ_SECONDS:-60}"

#!/usr/bin/env bash
# Builds the project and runs the whole test suite in several builds: a normal
# build, one with AddressSanitizer and UndefinedBehaviorSanitizer, the
# threaded tests with ThreadSanitizer, 32-bit x86,
# x86-64-v3, clang and ARM64 (under qemu-user); then fuzzes. Exits non-zero
# on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

./scripts/setup.sh

jobs=${JOBS:-2}
run_suite() {
  local dir=$1; shift
  echo "== configure $dir" >&2
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  echo "== build $dir" >&2
  cmake --build "$dir" -j "$jobs"
  echo "== test $dir" >&2
  (cd "$dir" && ctest -j "$jobs" --output-on-failure --no-tests=error)
}

run_suite build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
run_suite build/sanitize -DCMAKE_BUILD_TYPE=Debug -DZ3AZ_SANITIZE=ON

# ThreadSanitizer: saves of every file type, loads, conversions and the
# first-use initialisation on several threads at once (tests/api/threads_test),
# the API's and saver's own tests, and the tool's work split over threads
# (batches, cube faces, bands of rows; tests/cli/parallel_*). Only those
# programs are built; any data race fails the run.
tsan_tests=(api_threads_test api_image_save_test save_image_saver_test cli_parallel_convert_test cli_parallel_tool_test z3az_tool)
echo "== configure build/tsan" >&2
cmake -S "$root" -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZ3AZ_TSAN=ON -DZ3AZ_GUI=OFF >/dev/null
echo "== build build/tsan" >&2
cmake --build build/tsan -j "$jobs" --target "${tsan_tests[@]}"
echo "== test build/tsan" >&2
tsan_regex="^($(IFS='|'; echo "${tsan_tests[*]}"))\$"
(cd build/tsan && TSAN_OPTIONS=halt_on_error=1:abort_on_error=1 \
  ctest -j "$jobs" --output-on-failure --no-tests=error -R "$tsan_regex")

# 32-bit x86, without the window capture and dialogs (no GTK 3 for i386 here).
run_suite build/i386 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i386.cmake" -DZ3AZ_GUI=OFF

# --- Same bytes on every compiler and processor ------------------------------
# Three more builds, each running the whole suite and the golden manifest
# (tests/golden). Only what the tests need is built: no benchmarks, no fuzz
# targets. Times per build are printed at the end of the block.
exact_times=()
timed_suite() {
  local started=$SECONDS
  run_suite "$@"
  exact_times+=("$1 $((SECONDS - started)) s")
}

# x86-64-v3 (AVX2, FMA): the compiler may not fuse multiplications and
# additions (-ffp-contract=off in CMakeLists.txt). On a processor without
# AVX2 and FMA the tests run under qemu-x86_64 instead.
v3_options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS=-march=x86-64-v3 -DCMAKE_CXX_FLAGS=-march=x86-64-v3)
if ! grep -qw avx2 /proc/cpuinfo || ! grep -qw fma /proc/cpuinfo; then
  echo "== this processor has no AVX2/FMA: the x86-64-v3 tests run under qemu-x86_64" >&2
  v3_options+=("-DCMAKE_CROSSCOMPILING_EMULATOR=qemu-x86_64;-cpu;max")
fi
timed_suite build/x86-64-v3 "${v3_options[@]}"

# clang instead of GCC.
timed_suite build/clang -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

# ARM64 with Debian's cross compiler, run under qemu-user (cmake/aarch64.cmake),
# without the window capture and dialogs (no GTK 3 for arm64 here), as the
# 32-bit build.
timed_suite build/aarch64 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64.cmake" -DZ3AZ_GUI=OFF
printf '== exact builds: %s\n' "${exact_times[@]}" >&2
# --- end of the same-bytes builds -------------------------------------------

# Each fuzz target for a bounded time (FUZZ_SECONDS); any finding fails.
./scripts/fuzz.sh

echo "all tests passed" >&2

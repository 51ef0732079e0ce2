#!/usr/bin/env bash
# Installs what is missing, builds Nuvarel and runs the whole test suite: the tests in an
# optimised build and again under AddressSanitizer and UndefinedBehaviorSanitizer, a bounded
# run of each file reader's fuzzer, and the benchmarks. Warnings fail the build.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
export QT_QPA_PLATFORM=offscreen
jobs="$(nproc)"
results="$PWD/build/test-results"
rm -rf "$results"

echo "== Release build: tests and benchmarks"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DNUVAREL_TESTS=ON -DNUVAREL_BENCHMARKS=ON \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON > /dev/null
cmake --build build/release -j"$jobs"
GTEST_OUTPUT="xml:$results/release/" ctest --test-dir build/release --output-on-failure

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build: tests"
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DNUVAREL_TESTS=ON -DNUVAREL_SANITIZE=ON \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON > /dev/null
cmake --build build/sanitize -j"$jobs"
GTEST_OUTPUT="xml:$results/sanitize/" ctest --test-dir build/sanitize --output-on-failure

echo "== Fuzzers: a bounded run of each reader's"
fuzz/run.sh

echo "== Benchmarks (short runs; the figures to compare stand side by side)"
build/release/bench/nuvarel_bench --benchmark_min_time=0.2
build/release/bench/nuvarel_indi_bench --benchmark_min_time=0.2

# Every test case of both builds, counted from the test binaries' reports.
count() { grep -ho "<testsuites tests=\"[0-9]*\" failures=\"[0-9]*\"" "$results"/*/*.xml |
    sed -E 's/.*tests="([0-9]+)" failures="([0-9]+)"/\1 \2/'; }
count | awk '{ tests += $1; failed += $2 } END { print "Summary: " tests - failed " passed, " failed " failed" }'

#!/usr/bin/env bash
# Installs what is missing, builds Nuvarel and runs the whole test suite: the tests in an
# optimised build and again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
export QT_QPA_PLATFORM=offscreen
jobs="$(nproc)"

echo "== Release build: tests and benchmarks"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DNUVAREL_BENCHMARKS=ON > /dev/null
cmake --build build/release -j"$jobs"
ctest --test-dir build/release --output-on-failure

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build: tests"
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DNUVAREL_SANITIZE=ON > /dev/null
cmake --build build/sanitize -j"$jobs"
ctest --test-dir build/sanitize --output-on-failure

echo "== Benchmarks (short runs; the figures to compare stand side by side)"
build/release/bench/nuvarel_bench --benchmark_min_time=0.2

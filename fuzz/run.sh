#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each reader's fuzzer for a bounded time on a copy
# of its seed corpus (about two minutes in all). A crash, a sanitizer report, a leak, a run
# over 10 s on one input or an allocation over 1200 MB fails the script; the input that
# did it is kept in build/fuzz/artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh

build=build/fuzz
CXX=clang++ cmake -S . -B "$build" -DNUVAREL_FUZZERS=ON -DNUVAREL_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_bmp fuzz_icon fuzz_metafile fuzz_fits fuzz_indi_xml

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
artifacts="$build/artifacts"
mkdir -p "$artifacts"
export QT_QPA_PLATFORM=offscreen
export LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan-suppressions.txt:print_suppressions=0"

failed=0
run() {
    local target=$1 seeds=$2 seconds=$3
    local corpus="$scratch/$seeds" log="$scratch/$target.log"
    mkdir -p "$corpus"
    cp fuzz/corpus/"$seeds"/* "$corpus"/
    echo "== $target: $seconds s on fuzz/corpus/$seeds"
    if "$build/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=2048 \
        -malloc_limit_mb=1200 -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$artifacts/$target-" "$corpus" > "$log" 2>&1; then
        grep -E '^#[0-9]+' "$log" | tail -n 1 || true
        grep -E '^stat::number_of_executed_units' "$log" || true
    else
        echo "$target FAILED; its log ends:"
        tail -n 60 "$log"
        failed=1
    fi
}

run fuzz_bmp bmp 30
run fuzz_icon icon 15
run fuzz_metafile metafile 15
run fuzz_fits fits 30
# LilXML leaks the element it is inside when the input stops (a libindi fault, suppressed in
# the fuzzer); one process reaches the memory limit after about 160 s, so runs stay short.
run fuzz_indi_xml indi_xml 15

if [ "$failed" -ne 0 ]; then
    echo "fuzzing found a fault; the inputs are in $artifacts"
    exit 1
fi
echo "fuzzing: no fault found"

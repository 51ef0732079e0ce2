#!/usr/bin/env bash
# Runs the benchmarks once and prints each figure as a ratio to what bounds it, all from
# that one run: per frame the load and the frame to screen beside the floor, Qt and
# stb_image; the timer ticks and the scroll step beside their frame's floor; the search
# beside one pass over the same bytes. Ratios are of CPU time, which another program's load
# on the machine disturbs less than wall time.
#
#   bench/ratios.sh [path/to/nuvarel_bench] [extra benchmark options]
set -euo pipefail
bench="${1:-build/dev/bench/nuvarel_bench}"
shift || true

"$bench" --benchmark_format=csv "$@" 2>/dev/null | awk -F, '
    /^"BM_/ {
        name = $1; gsub(/"/, "", name)
        ms = $4
        if ($5 == "us") ms /= 1000
        if ($5 == "ns") ms /= 1000000
        t[name] = ms
    }
    function ratio(a, b) { return (a in t) && (b in t) && t[b] > 0 ? sprintf("%.2f", t[a] / t[b]) : "-" }
    END {
        printf "%-9s %9s %9s %9s %9s %9s | %11s %11s %11s %11s\n", "frame", "floor ms",
            "load ms", "screen ms", "Qt ms", "stb ms", "load/floor", "screen/floor",
            "screen/Qt", "screen/stb"
        split("1080p_8 1080p_24 1080p_32 4096_24", frames, " ")
        for (i = 1; i <= 4; ++i) {
            f = frames[i]
            printf "%-9s %9.3f %9.3f %9.3f %9.3f %9.3f | %11s %11s %11s %11s\n", f,
                t["BM_Floor/" f], t["BM_Load/" f], t["BM_FrameToScreen/" f], t["BM_QtLoad/" f],
                t["BM_StbLoad/" f], ratio("BM_Load/" f, "BM_Floor/" f),
                ratio("BM_FrameToScreen/" f, "BM_Floor/" f),
                ratio("BM_FrameToScreen/" f, "BM_QtLoad/" f),
                ratio("BM_FrameToScreen/" f, "BM_StbLoad/" f)
        }
        printf "\n%-32s %9.3f ms  %6s x floor 1080p_24\n", "changed tick (1080p_24)",
            t["BM_TickChanged"], ratio("BM_TickChanged", "BM_Floor/1080p_24")
        printf "%-32s %9.3f ms  %6s x floor 1080p_24\n", "unchanged tick (1080p_24)",
            t["BM_TickUnchanged"], ratio("BM_TickUnchanged", "BM_Floor/1080p_24")
        printf "%-32s %9.3f ms  %6s x floor 4096_24\n", "scroll-bar step (4096_24)",
            t["BM_ScrollStep"], ratio("BM_ScrollStep", "BM_Floor/4096_24")
        printf "%-32s %9.3f ms  %6s x one pass (%.3f ms)\n", "search (4096_24)",
            t["BM_FindBrightest"], ratio("BM_FindBrightest", "BM_BandwidthPass"),
            t["BM_BandwidthPass"]
    }'

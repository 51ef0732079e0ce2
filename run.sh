#!/usr/bin/env bash
# Installs what is missing, builds Nuvarel and starts it beside the capture simulator, which
# keeps writing a live star frame to demo/frame.bmp: "Open Bitmap" shows it at once.
#
#   ./run.sh             the demo
#   ./run.sh --alone     Nuvarel alone, for use with a real capture program
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
cmake -S . -B build/app -DCMAKE_BUILD_TYPE=Release -DNUVAREL_TESTS=OFF > /dev/null
cmake --build build/app -j"$(nproc)" --target nuvarel nuvarel-capture-sim

if [ "${1:-}" = "--alone" ]; then
    exec build/app/nuvarel
fi

mkdir -p demo
rm -f demo/frame.bmp
cd demo
# Nuvarel starts in the demo folder, so its file dialog opens there.
../build/app/nuvarel &
nuvarel_pid=$!
# In the foreground, so that + and - in this terminal turn the simulated focuser; it stops
# when Nuvarel closes.
exec ../build/app/tools/nuvarel-capture-sim --output frame.bmp --brightness 2000 \
    --depth 24 --interval 200 --exit-with-pid "$nuvarel_pid"

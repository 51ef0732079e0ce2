#!/usr/bin/env bash
# Makes the README's screenshots from the real program and the capture simulator under a
# virtual X server: the window after "Look for Bright Stars", the timer's profiles, and the
# focus read-out during a focus run, and the same with a Bahtinov mask.
# Needs xvfb, xdotool and imagemagick (apt-get install xvfb xdotool imagemagick).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/app}
out=docs
work=$(mktemp -d)
mkdir -p "$out"

if [ -z "${DISPLAY_READY:-}" ]; then
    exec env DISPLAY_READY=1 xvfb-run -a -s "-screen 0 1200x800x24" "$0" "$@"
fi

"$build/tools/nuvarel-capture-sim" --output "$work/frame.bmp" --brightness 2000 \
    --interval 250 --focus-period 12 --focus 0.5 --depth 24 --width 520 --height 400 --quiet &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null; rm -rf "$work"' EXIT
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep "${3:-0.5}"; }
press() { xdotool key "$1"; sleep 0.4; }
stop() { kill "$1"; wait "$1" 2>/dev/null || true; }
# Starts Nuvarel in the simulator's folder, opens its frame and looks for the brightest star
# (closing the three boxes of value, row and column).
start_on_frame() {
    sleep 1
    (cd "$work" && exec "$OLDPWD/$build/nuvarel") &
    app=$!
    sleep 2
    window=$(xdotool search --sync --name '^Nuvarel $' | head -1)
    click 828 444 1.5          # Open Bitmap
    xdotool type --delay 30 "frame.bmp"
    press Return
    sleep 1
    click 828 492 1            # Look for Bright Stars
    press Return; press Return; press Return
}

start_on_frame
sleep 0.5
import -window "$window" "$out/window.png"

click 828 396              # Scan Intensity Diagramm
click 828 668 0.1          # Timerrefresh
# Keep the first shot whose diagram holds a black profile: red, green and black over blue.
for attempt in $(seq 40); do
    import -window "$window" "$work/shot.png"
    white=$(convert "$work/shot.png" -crop 300x256+768+112 -fill white +opaque black \
        -format "%[fx:mean]" info:)
    if awk "BEGIN { exit !($white < 0.97) }"; then
        cp "$work/shot.png" "$out/timer-profiles.png"
        break
    fi
    sleep 0.1
done
# The focus read-out during a focus run, in a fresh window: a star that stays below the top
# at best focus, the scan point put on it while the focuser stands still at best focus, then
# the focuser drifting out to one side, back through best focus and out to the other.
stop $app
still() { "$build/tools/nuvarel-capture-sim" --output "$work/frame.bmp" --brightness 240 \
    --interval 250 --focus 0 --depth 24 --width 520 --height 400 --quiet "$@" & sim=$!; }
stop $sim
still --focus-period 0
start_on_frame
click 828 396              # Scan Intensity Diagramm: the first point of the trend
stop $sim
still --focus-period 8
click 828 668 0.1          # Timerrefresh
sleep 5
import -window "$window" "$out/focus-readout.png"
stop $app

# The Bahtinov read-out: a sky with a mask on the telescope, the scan point put on its bright
# star while the focuser stands a little outside the focus, then the focuser drifting in
# through best focus and out to the other side. Seed 3 clips only that star's core, so
# "Look for Bright Stars" cannot land on another one.
masked() { "$build/tools/nuvarel-capture-sim" --output "$work/frame.bmp" --brightness 2000 \
    --interval 250 --depth 24 --width 520 --height 400 --seed 3 --bahtinov --quiet "$@" &
    sim=$!; }
stop $sim
masked --focus 0.4 --focus-period 0
start_on_frame
click 828 396              # Scan Intensity Diagramm
stop $sim
masked --focus 0.4 --focus-period 20
click 828 668 0.1          # Timerrefresh
sleep 4
import -window "$window" "$out/bahtinov-readout.png"
kill $app

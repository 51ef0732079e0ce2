#!/usr/bin/env bash
# Makes the README's pictures of the focus window: during an automatic focus by the V-curve
# with INDI's camera and focuser simulators (docs/focus-window.png), or with --bahtinov after
# one through a Bahtinov mask with our own simulator, indi_nuvarel_sim
# (docs/focus-window-bahtinov.png); under indiserver, the real program beside them, a virtual
# X server. Needs indi-bin, xvfb, xdotool and imagemagick; the program built in build/app
# (./run.sh), or in the folder given first.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/app}
bahtinov=false
[ "${2:-}" = --bahtinov ] && bahtinov=true
if [ -z "${DISPLAY_READY:-}" ]; then
    exec env DISPLAY_READY=1 xvfb-run -a -s "-screen 0 1560x800x24" "$0" "$@"
fi
work=$(mktemp -d)
export HOME=$work
mkdir -p "$work/bin"
# The camera simulator asks a program named gsc for the stars around where it points; this
# one answers with one star in the middle of its 1280 x 1024 frame (5.2 um pixels, 1000 mm).
cat > "$work/bin/gsc" <<'GSC'
#!/bin/sh
awk -v ra0="$2" -v dec0="$3" 'BEGIN {
  d = atan2(1, 1) / 45; f = 1000 / 0.0052
  xi = (512.7 - 512) / f; eta = -(640.3 - 640) / f
  a0 = ra0 * d; d0 = dec0 * d; den = cos(d0) - eta * sin(d0)
  ra = a0 + atan2(xi, den); dec = atan2(sin(d0) + eta * cos(d0), sqrt(xi * xi + den * den))
  printf "N000000001 %.9f %.9f 0.2 7.00 0.2 0 0 0001 00 0.1 0\n", ra / d, dec / d
}'
GSC
chmod +x "$work/bin/gsc"
export PATH=$work/bin:$PATH
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
set_prop() { indi_setprop -p "$port" "$1"; sleep 0.3; }
if [ "$bahtinov" = true ]; then
    PATH="$PWD/$build/tools/indi_nuvarel_sim:$PATH" \
        indiserver -p "$port" -u "$work/socket" indi_nuvarel_sim > "$work/server.log" 2>&1 &
    server=$!
    trap 'kill $server ${app:-} 2>/dev/null; rm -rf "$work"' EXIT
    sleep 2
    set_prop "Nuvarel Simulator.CONNECTION.CONNECT=On"
    sleep 1
    set_prop "Nuvarel Simulator.SIM_MASK.MASK_ON=On"
    set_prop "Nuvarel Simulator.ABS_FOCUS_POSITION.FOCUS_ABSOLUTE_POSITION=60000"
    shot=docs/focus-window-bahtinov.png
    wait_run=8
else
    indiserver -p "$port" -u "$work/socket" indi_simulator_ccd indi_simulator_focus > "$work/server.log" 2>&1 &
    server=$!
    trap 'kill $server ${app:-} 2>/dev/null; rm -rf "$work"' EXIT
    sleep 2
    set_prop "CCD Simulator.CONNECTION.CONNECT=On"
    set_prop "Focuser Simulator.CONNECTION.CONNECT=On"
    sleep 1
    set_prop "CCD Simulator.SCOPE_INFO.FOCAL_LENGTH;APERTURE=1000;100"
    set_prop "CCD Simulator.POLLING_PERIOD.PERIOD_MS=100"
    set_prop "CCD Simulator.SIM_FOCUSING.SIM_FOCUS_POSITION;SIM_FOCUS_MAX;SIM_SEEING=36000;60000;3.5"
    set_prop "Focuser Simulator.DELAY.DELAY_VALUE=0"
    set_prop "Focuser Simulator.ABS_FOCUS_POSITION.FOCUS_ABSOLUTE_POSITION=48000"
    shot=docs/focus-window.png
    wait_run=3
fi
sleep 2

(cd "$work" && exec "$OLDPWD/$build/nuvarel" --indi "localhost:$port") &
app=$!
sleep 4
main=$(xdotool search --sync --name '^Nuvarel $' | head -1)
focus=$(xdotool search --sync --name '^Nuvarel focus$' | head -1)
xdotool windowmove "$focus" 0 0 windowmove "$main" 470 0
sleep 0.5
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; sleep "${4:-0.4}"; }
click "$focus" 250 101; xdotool key ctrl+a; xdotool type "0.5"; xdotool key Tab   # exposure
click "$focus" 265 181 4                  # Start: frames reach the main window
click "$main" 828 492 1                   # Look for Bright Stars
for _ in 1 2 3; do xdotool key Return; sleep 0.3; done
click "$main" 828 396 1                   # Scan Intensity Diagramm
click "$focus" 405 389 "$wait_run"        # Autofocus, and a few exposures into the run
import -window root -crop 1560x620+0+0 "$shot"
[ -n "${FULL_SHOT:-}" ] && sleep 8 && import -window root "$FULL_SHOT"
true

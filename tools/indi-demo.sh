#!/usr/bin/env bash
# The INDI demo that ./run.sh --indi starts: indiserver on a free port with the Nuvarel
# simulator (our simulated sky as a camera and a focuser), the focuser 10000 steps out of
# focus, and Nuvarel with the focus window connected to it. The argument `true` puts a
# Bahtinov mask on the telescope. Expects the build in build/app, or in $NUVAREL_BUILD.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${NUVAREL_BUILD:-build/app}
bahtinov=${1:-false}
device="Nuvarel Simulator"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# A home of its own: the driver starts from its defaults, and the local socket is ours.
home=$(mktemp -d)
PATH="$PWD/$build/tools/indi_nuvarel_sim:$PATH" HOME="$home" \
    indiserver -p "$port" -u "$home/indiserver" indi_nuvarel_sim > "$home/indiserver.log" 2>&1 &
server=$!
trap 'kill "$server" 2> /dev/null; rm -rf "$home"' EXIT

# Waits until the server answers for property $1, or gives up after 20 s.
await() {
    for _ in $(seq 100); do
        indi_getprop -p "$port" -t 1 "$device.$1" > /dev/null 2>&1 && return 0
        sleep 0.2
    done
    echo "indi-demo: the simulator did not come up; its log: $home/indiserver.log" >&2
    cat "$home/indiserver.log" >&2
    exit 1
}
await "CONNECTION.CONNECT"
indi_setprop -p "$port" "$device.CONNECTION.CONNECT=On"
await "SIM_MASK.MASK_ON"
if [ "$bahtinov" = true ]; then
    indi_setprop -p "$port" "$device.SIM_MASK.MASK_ON=On"
fi
best=$(indi_getprop -p "$port" -1 "$device.SIM_FOCUS.BEST_POSITION")
indi_setprop -p "$port" "$device.ABS_FOCUS_POSITION.FOCUS_ABSOLUTE_POSITION=$((${best%.*} + 10000))"

echo "INDI server on localhost:$port with \"$device\"; press Autofocus in the focus window."
"$build/nuvarel" --indi "localhost:$port"

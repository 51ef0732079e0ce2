#!/usr/bin/env bash
# Installs what is missing, builds Nuvarel and starts it on a live frame, demo/frame.bmp,
# which Nuvarel opens at once.
#
#   ./run.sh                     the demo: the capture simulator writes the frame
#   ./run.sh --webcam [DEVICE]   a real webcam (default /dev/video0), read by ffmpeg; more
#                                options: ./run.sh --webcam --help (e.g. --rate 5 --size 1280x720)
#   ./run.sh --alone             Nuvarel alone, for use with another capture program
#   ./run.sh --indi [--bahtinov] the simulated sky as an INDI camera and focuser, 10000 steps
#                                out of focus, with the focus window on it: press Autofocus;
#                                --bahtinov puts a Bahtinov mask on the telescope
set -euo pipefail
cd "$(dirname "$0")"

mode=${1:-}
bahtinov=false
case "$mode" in
"" | --alone) ;;
--indi)
    case "${2:-}" in
    "") ;;
    --bahtinov) bahtinov=true ;;
    *)
        sed -n '2,11s/^# \{0,1\}//p' "$0" >&2
        exit 2
        ;;
    esac
    ;;
--webcam)
    shift
    for option in "$@"; do
        case "$option" in -h | --help) exec tools/webcam.sh --help ;; esac
    done
    # The options and the camera are checked before anything is installed or built.
    tools/webcam.sh --check "$@"
    ;;
*)
    sed -n '2,11s/^# \{0,1\}//p' "$0" >&2
    exit 2
    ;;
esac

tools/install-deps.sh
cmake -S . -B build/app -DCMAKE_BUILD_TYPE=Release -DNUVAREL_TESTS=OFF > /dev/null
cmake --build build/app -j"$(nproc)" --target nuvarel nuvarel-capture-sim indi_nuvarel_sim

case "$mode" in
--alone) exec build/app/nuvarel ;;
--webcam) exec tools/webcam.sh --folder demo --nuvarel build/app/nuvarel "$@" ;;
--indi) exec tools/indi-demo.sh "$bahtinov" ;;
esac

mkdir -p demo
cd demo
sim=(../build/app/tools/nuvarel-capture-sim --output frame.bmp --brightness 2000 --depth 24
    --interval 200)
# The first frame is there before Nuvarel opens it; the live simulator starts again from
# that same frame.
rm -f frame.bmp
"${sim[@]}" --frames 1 --quiet
../build/app/nuvarel frame.bmp &
nuvarel_pid=$!
# In the foreground, so that + and - in this terminal turn the simulated focuser; it stops
# when Nuvarel closes.
exec "${sim[@]}" --exit-with-pid "$nuvarel_pid"

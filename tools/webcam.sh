#!/usr/bin/env bash
# Starts ffmpeg writing a webcam's newest frame to FOLDER/frame.bmp (24-bit BGR, rewritten in
# place with -update 1) and Nuvarel on that frame; ffmpeg stops when Nuvarel closes.
# ./run.sh --webcam installs ffmpeg and builds Nuvarel, then runs this; Nuvarel's install
# puts it beside the program as nuvarel-webcam.
set -euo pipefail

usage() {
    cat <<'EOF'
Usage: ./run.sh --webcam [DEVICE] [options]
       nuvarel-webcam [DEVICE] [options]       (this script, installed with Nuvarel)

Starts ffmpeg reading the webcam DEVICE (default /dev/video0) and writing its newest
frame to frame.bmp, and Nuvarel on that file. Closing Nuvarel stops ffmpeg.

  --rate N          frames written a second (default 10); the camera keeps its own rate
  --size WxH        ask the camera for this frame size, e.g. 1280x720 (default: its own)
  --test-pattern    ffmpeg's moving test picture in place of a camera, to try the chain
  --folder DIR      where frame.bmp is written and Nuvarel starts (default .)
  --nuvarel PATH    the Nuvarel program (default: the one beside this script, or nuvarel)
  --check           only check the options and the camera's device, then end
EOF
}

device=/dev/video0
rate=10
size=
folder=.
# Installed, the program lies beside this script.
nuvarel=nuvarel
[ -x "$(dirname "$0")/nuvarel" ] && nuvarel="$(dirname "$0")/nuvarel"
test_pattern=
check_only=

while [ $# -gt 0 ]; do
    case "$1" in
    --rate | --size | --folder | --nuvarel)
        if [ $# -lt 2 ]; then
            echo "webcam: $1 needs a value" >&2
            usage >&2
            exit 2
        fi
        case "$1" in
        --rate) rate=$2 ;;
        --size) size=$2 ;;
        --folder) folder=$2 ;;
        --nuvarel) nuvarel=$2 ;;
        esac
        shift 2
        ;;
    --test-pattern) test_pattern=1 && shift ;;
    --check) check_only=1 && shift ;;
    -h | --help) usage && exit 0 ;;
    -*) echo "webcam: unknown option $1" >&2 && usage >&2 && exit 2 ;;
    *) device=$1 && shift ;;
    esac
done

if ! [[ "$rate" =~ ^[0-9]+([.][0-9]+)?$ ]] || [[ "$rate" =~ ^[0.]+$ ]]; then
    echo "webcam: --rate takes frames a second above 0, such as 10 or 0.5, not '$rate'" >&2
    exit 2
fi
if [ -n "$size" ] && ! [[ "$size" =~ ^[1-9][0-9]*x[1-9][0-9]*$ ]]; then
    echo "webcam: --size takes WIDTHxHEIGHT, such as 1280x720, not '$size'" >&2
    exit 2
fi

# What the user can check, for each way a camera can fail to deliver.
explain_missing() {
    cat >&2 <<EOF
No camera at $device.
Check that the webcam is plugged in and which device it is: ls /dev/video* lists the
video devices (v4l2-ctl --list-devices from the v4l-utils package names them). Pass
another one as in: ./run.sh --webcam /dev/video1
EOF
}
explain_permission() {
    cat >&2 <<EOF
You may not open the camera $device (owner $(stat -c %U:%G "$device" 2>/dev/null || echo unknown)).
Check the device's permissions (ls -l $device); usually it belongs to the group 'video':
add yourself with  sudo usermod -aG video "\$USER"  and log out and in again.
EOF
}
explain_busy() {
    cat >&2 <<EOF
The camera $device is busy: another program holds it (a video call, a browser, another
capture program). Close that program and try again; fuser -v $device names it.
EOF
}
explain_unreadable() {
    cat >&2 <<EOF
ffmpeg could not read pictures from $device:
$(tail -n 5 "$1" | sed 's/^/  /')
Check that $device is a camera (v4l2-ctl --list-devices), that no other program holds it,
and that it offers the size you asked for (ffmpeg -f v4l2 -list_formats all -i $device).
EOF
}

if [ -z "$test_pattern" ]; then
    if [ ! -e "$device" ]; then
        explain_missing
        exit 1
    fi
    if [ ! -c "$device" ]; then
        echo "$device is not a camera (not a character device); ls /dev/video* lists the cameras." >&2
        exit 1
    fi
    if [ ! -r "$device" ] || [ ! -w "$device" ]; then
        explain_permission
        exit 1
    fi
fi
[ -n "$check_only" ] && exit 0

if ! command -v ffmpeg > /dev/null; then
    echo "ffmpeg is not installed: sudo apt-get install ffmpeg (./run.sh --webcam does it)." >&2
    exit 1
fi
case "$nuvarel" in
*/*) nuvarel="$(cd "$(dirname "$nuvarel")" && pwd)/$(basename "$nuvarel")" ;;
esac

if [ -n "$test_pattern" ]; then
    # In real time: a synthetic source would otherwise run as fast as it can.
    input=(-re -f lavfi -i "testsrc2=size=${size:-640x480}:rate=$rate")
else
    input=(-f v4l2 ${size:+-video_size "$size"} -i "$device")
fi

mkdir -p "$folder"
cd "$folder"
# A frame of an earlier run would hide a camera that delivers nothing.
rm -f frame.bmp
log=$(mktemp)
# The fps filter sets the written rate whatever rate the camera runs at.
ffmpeg -nostdin -hide_banner -loglevel error "${input[@]}" -vf "fps=$rate" -pix_fmt bgr24 \
    -f image2 -update 1 -y frame.bmp 2> "$log" &
ffmpeg_pid=$!
stop_ffmpeg() {
    if kill -0 "$ffmpeg_pid" 2> /dev/null; then
        kill "$ffmpeg_pid" 2> /dev/null || true
        wait "$ffmpeg_pid" 2> /dev/null || true
    elif [ -s "$log" ] && [ -n "${nuvarel_started:-}" ]; then
        echo "ffmpeg stopped while Nuvarel ran:" >&2
        tail -n 5 "$log" >&2
    fi
    rm -f "$log"
}
trap stop_ffmpeg EXIT

# Nuvarel starts only on a frame that has come: a camera that delivers nothing is
# reported here. Cameras may take a few seconds to start.
waited=0
until [ -s frame.bmp ]; do
    if ! kill -0 "$ffmpeg_pid" 2> /dev/null; then
        wait "$ffmpeg_pid" 2> /dev/null || true
        if grep -qi "busy" "$log"; then
            explain_busy
        elif grep -qi "permission denied" "$log"; then
            explain_permission
        elif grep -qi "no such file or directory" "$log"; then
            explain_missing
        else
            explain_unreadable "$log"
        fi
        exit 1
    fi
    if [ "$waited" -ge 300 ]; then
        echo "No picture came from $device in 30 seconds." >&2
        explain_unreadable "$log"
        exit 1
    fi
    sleep 0.1
    waited=$((waited + 1))
done

nuvarel_started=1
"$nuvarel" frame.bmp

#!/usr/bin/env bash
# Sets up, builds and starts the standalone program.
#
# By default the program runs inside a private network namespace together with a simulated unit,
# because the program broadcasts on every interface once its editor opens. Without a display it
# runs under a virtual X server and saves a screenshot.
#
#   tools/scripts/run.sh                  private network, simulated unit on 10.77.0.2
#   tools/scripts/run.sh --real-network   the machine's own network, for use with real units
#   options: --seconds N (stop after N seconds; default: until the window closes or Ctrl-C)
#            --screenshot FILE (default out/standalone.png, taken without a display)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

real_network=0 seconds=0 screenshot="$root/out/standalone.png"
while [ $# -gt 0 ]; do
    case "$1" in
        --real-network) real_network=1 ;;
        --seconds) seconds=$2; shift ;;
        --screenshot) screenshot=$2; shift ;;
        --inside) inside=1 ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
    shift
done

if [ "${inside:-0}" = 0 ]; then
    echo "=== packages: checking what the build needs (tools/scripts/setup-debian.sh)"
    bash tools/scripts/setup-debian.sh
    echo "=== build/release: configure and build the standalone program and the simulated unit"
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_TESTS=OFF
    cmake --build build/release -j "$(nproc)" --target VelmoRCv2_Standalone simulated-unit
    mkdir -p "$(dirname "$screenshot")"

    args=(--seconds "$seconds" --screenshot "$screenshot" --inside)
    if [ $real_network = 1 ]; then
        exec "$0" "${args[@]}" --real-network
    fi
    # A private namespace with loopback and two test subnets; nothing else is reachable.
    echo "=== entering a private network namespace (tests/run-in-netns.sh)"
    exec tests/run-in-netns.sh "$0" "${args[@]}"
fi

app="$root/build/release/targets/VelmoRCv2_artefacts/Release/Standalone/VelmoRCv2"
sim="$root/build/release/tools/simunit/simulated-unit"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT INT TERM

# The editor keeps its last scale in a folder of the demo's own, never in the file for all users
# of the machine (/var/.VELMORC, writable when this runs as root) or the user's.
export ORV_EDITOR_SETTINGS_FOLDER="$root/out/settings"
mkdir -p "$ORV_EDITOR_SETTINGS_FOLDER"

if [ $real_network = 0 ]; then
    echo "=== simulated unit on 10.77.0.2 (serial VLM0000001)"
    "$sim" --address 10.77.0.2 --serial VLM0000001 --discovery &
    pids+=($!)
fi

headless=0
if [ -z "${DISPLAY:-}" ] || [ $real_network = 0 -a ! -S "/tmp/.X11-unix/X${DISPLAY#*:}" ]; then
    headless=1
    export DISPLAY=:97
    echo "=== no display: virtual X server on $DISPLAY"
    # Wide enough for the front plate at its native 2465 x 450 (a smaller screen would shrink it),
    # at the resolution the framework draws at scale 1 (other resolutions scale the window).
    Xvfb "$DISPLAY" -screen 0 2560x1200x24 -dpi 96 -nolisten tcp &
    pids+=($!)
    for _ in $(seq 50); do [ -S /tmp/.X11-unix/X97 ] && break; sleep 0.1; done
fi

echo "=== starting $app"
"$app" &
app_pid=$!
pids+=($app_pid)

if [ $headless = 1 ]; then
    sleep 8
    import -display "$DISPLAY" -window root "$screenshot" && echo "screenshot saved: $screenshot"
fi

if [ "$seconds" -gt 0 ]; then
    sleep "$seconds"
else
    wait "$app_pid"
fi

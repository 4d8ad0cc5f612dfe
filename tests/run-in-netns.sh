#!/usr/bin/env bash
# Runs a command inside a fresh private network namespace that has loopback and two veth pairs on
# the test subnets 10.77.0.0/24 and 10.77.1.0/24. Nothing inside can reach a real network.
#   tests/run-in-netns.sh <command> [args...]
set -euo pipefail

if [ "${1:-}" != "--inside-test-netns" ]; then
    if [ "$(id -u)" = "0" ]; then
        exec unshare --net -- "$0" --inside-test-netns "$@"
    else
        exec unshare --map-root-user --net -- "$0" --inside-test-netns "$@"
    fi
fi
shift

# One ip process does it all: every test process starts here, and eleven ip processes cost each
# of them about a second on a busy machine. A failed line stops the batch and this script.
ip -batch - <<'EOF'
link set lo up
link add orvt0 type veth peer name orvt1
link add orvt2 type veth peer name orvt3
addr add 10.77.0.1/24 broadcast 10.77.0.255 dev orvt0
addr add 10.77.0.2/24 broadcast 10.77.0.255 dev orvt1
addr add 10.77.1.1/24 broadcast 10.77.1.255 dev orvt2
addr add 10.77.1.2/24 broadcast 10.77.1.255 dev orvt3
link set orvt0 up
link set orvt1 up
link set orvt2 up
link set orvt3 up
EOF

exec "$@"

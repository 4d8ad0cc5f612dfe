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

ip link set lo up
ip link add orvt0 type veth peer name orvt1
ip link add orvt2 type veth peer name orvt3
ip addr add 10.77.0.1/24 broadcast 10.77.0.255 dev orvt0
ip addr add 10.77.0.2/24 broadcast 10.77.0.255 dev orvt1
ip addr add 10.77.1.1/24 broadcast 10.77.1.255 dev orvt2
ip addr add 10.77.1.2/24 broadcast 10.77.1.255 dev orvt3
for dev in orvt0 orvt1 orvt2 orvt3; do ip link set "$dev" up; done

exec "$@"

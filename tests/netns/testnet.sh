#!/usr/bin/env bash
# testnet.sh SIMCOUNT -- COMMAND [ARGS...]
#
# Builds a private test network of network namespaces, runs COMMAND in its tool
# namespace and tears everything down afterwards, whatever the outcome. Nothing
# of it exists in the machine's own namespace, so nothing sent inside it (the
# discovery broadcast included) can reach a real network.
#
#   <prefix>-br     the bridge "br0"; every other namespace has one veth port on it
#   <prefix>-tool   eth0 10.77.0.1/24, with a route for 255.255.255.255 out of eth0;
#                   COMMAND runs here
#   <prefix>-s<k>   eth0 10.77.0.(10+k)/24, k = 1..SIMCOUNT, one simulated converter each
#
# <prefix> is "odm<pid of this script>", unique per run. Every namespace has lo up.
#
# COMMAND sees:
#   OSTRIK_TESTNET=1
#   OSTRIK_TESTNET_TOOL_IP=10.77.0.1
#   OSTRIK_TESTNET_SIMS="<prefix>-s1=10.77.0.11 <prefix>-s2=10.77.0.12 ..."
#   OSTRIK_TESTNET_PREFIX=<prefix>
#   OSTRIK_TESTNET_DEVICE=eth0 (the link of every tool and simulator namespace)
#   OSTRIK_TESTNET_SILENCE=<absolute path of silence.sh>
#
# Start a simulator in a simulator namespace with
#   ip netns exec <prefix>-s1 ostrik-sim --name A ...
# Make one "silent" (TCP connection attempts to port 9760 go unanswered) with
#   bash "$OSTRIK_TESTNET_SILENCE" <prefix>-s1          (undo: add --undo before the name)
#
# Exit code: COMMAND's; 2 on a usage error, 3 when the network cannot be built.
# Namespaces left behind by a run that was killed outright (SIGKILL) are removed
# by the next run.
set -euo pipefail

readonly Subnet=10.77.0
readonly ToolIp=$Subnet.1
readonly Device=eth0
readonly Here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

fail() {
    local code=$1
    shift
    echo "testnet.sh: $*" >&2
    exit "$code"
}

usage() {
    fail 2 "usage: testnet.sh SIMCOUNT -- COMMAND [ARGS...]${1:+ ($1)}"
}

(($# >= 3)) || usage
sim_count=$1
[[ $sim_count =~ ^[0-9]+$ ]] && ((sim_count <= 200)) || usage "SIMCOUNT must be a number from 0 to 200"
[[ $2 == -- ]] || usage "missing --"
shift 2

[[ $(id -u) == 0 ]] || fail 3 "must run as root: it builds network namespaces"
command -v ip >/dev/null || fail 3 "the ip command (iproute2) is missing"

prefix=odm$$
bridge_ns=$prefix-br
tool_ns=$prefix-tool
created=()

# Ends the processes still running inside one of our namespaces, by PID.
stop_processes_in() {
    local ns=$1 pids attempt
    pids=$(ip netns pids "$ns" 2>/dev/null || true)
    [[ -n $pids ]] || return 0
    kill -TERM $pids 2>/dev/null || true
    for attempt in {1..20}; do
        pids=$(ip netns pids "$ns" 2>/dev/null || true)
        [[ -n $pids ]] || return 0
        sleep 0.1
    done
    kill -KILL $pids 2>/dev/null || true
}

remove_namespace() {
    stop_processes_in "$1"
    ip netns delete "$1" 2>/dev/null || true
}

teardown() {
    local status=$? ns
    trap - EXIT INT TERM
    for ns in "${created[@]}"; do
        stop_processes_in "$ns"
    done
    for ns in "${created[@]}"; do
        ip netns delete "$ns" 2>/dev/null || true
    done
    exit "$status"
}

remove_stale_namespaces() {
    local ns owner
    for ns in $(ip netns list 2>/dev/null | awk '{print $1}'); do
        [[ $ns =~ ^odm([0-9]+)-(br|tool|s[0-9]+)$ ]] || continue
        owner=${BASH_REMATCH[1]}
        kill -0 "$owner" 2>/dev/null && continue
        echo "testnet.sh: removing $ns, left behind by an earlier run" >&2
        remove_namespace "$ns"
    done
}

add_namespace() {
    ip netns add "$1" || fail 3 "cannot create network namespace $1 (needs CAP_SYS_ADMIN and ip netns support)"
    created+=("$1")
    ip -n "$1" link set lo up
}

# A veth from the bridge to the leaf namespace, where it is called eth0.
attach() {
    local leaf=$1 port=$2 address=$3
    ip -n "$bridge_ns" link add "$port" type veth peer name "$Device" netns "$leaf" ||
        fail 3 "cannot create a veth pair (is the veth driver available?)"
    ip -n "$bridge_ns" link set "$port" master br0 up
    ip -n "$leaf" addr add "$address/24" brd + dev "$Device"
    ip -n "$leaf" link set "$Device" up
}

build_network() {
    add_namespace "$bridge_ns"
    ip -n "$bridge_ns" link add br0 type bridge || fail 3 "cannot create a bridge (is the bridge driver available?)"
    ip -n "$bridge_ns" link set br0 up

    add_namespace "$tool_ns"
    attach "$tool_ns" tool "$ToolIp"
    # The limited broadcast needs a route even when the socket is bound to any address.
    ip -n "$tool_ns" route add 255.255.255.255/32 dev "$Device"

    sims=()
    local k ns
    for ((k = 1; k <= sim_count; k++)); do
        ns=$prefix-s$k
        add_namespace "$ns"
        attach "$ns" "s$k" "$Subnet.$((10 + k))"
        sims+=("$ns=$Subnet.$((10 + k))")
    done
}

trap teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

remove_stale_namespaces
build_network

export OSTRIK_TESTNET=1
export OSTRIK_TESTNET_TOOL_IP=$ToolIp
export OSTRIK_TESTNET_SIMS="${sims[*]}"
export OSTRIK_TESTNET_PREFIX=$prefix
export OSTRIK_TESTNET_DEVICE=$Device
export OSTRIK_TESTNET_SILENCE=$Here/silence.sh

# In the background so that a signal reaches the traps at once; stdin passed on explicitly.
ip netns exec "$tool_ns" "$@" <&0 &
command_pid=$!
status=0
wait "$command_pid" || status=$?
exit "$status"

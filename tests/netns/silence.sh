#!/usr/bin/env bash
# silence.sh [--undo] NAMESPACE [PORT]
#
# Makes a simulated converter of a private test network (testnet.sh) silent:
# TCP packets arriving on its eth0 for PORT (default 9760) are dropped before
# its own stack sees them, so a connection attempt gets neither an answer nor
# a refusal. Its discovery port keeps working. --undo lifts the silence.
#
# The packets are redirected to a veth whose peer is down, which discards them;
# this needs only the u32 classifier and the mirred action, as some kernels
# lack the plain "drop" action.
set -euo pipefail

readonly Device=eth0
readonly Sink=odmsink

fail() {
    echo "silence.sh: $*" >&2
    exit 2
}

undo=0
if [[ ${1:-} == --undo ]]; then
    undo=1
    shift
fi
(($# == 1 || $# == 2)) || fail "usage: silence.sh [--undo] NAMESPACE [PORT]"
ns=$1
port=${2:-9760}
# Only the simulator namespaces that testnet.sh builds, never the machine's own.
[[ $ns =~ ^odm[0-9]+-s[0-9]+$ ]] || fail "$ns is not a simulator namespace of testnet.sh"
[[ $port =~ ^[0-9]+$ ]] && ((port > 0 && port < 65536)) || fail "bad port $port"
[[ $(id -u) == 0 ]] || fail "must run as root"

if ((undo)); then
    ip netns exec "$ns" tc qdisc del dev "$Device" ingress 2>/dev/null || true
    ip -n "$ns" link del "$Sink" 2>/dev/null || true
    exit 0
fi

if ! ip -n "$ns" link show "$Sink" >/dev/null 2>&1; then
    ip -n "$ns" link add "$Sink" type veth peer name "$Sink-peer"
    ip -n "$ns" link set "$Sink" up
fi
ip netns exec "$ns" tc qdisc replace dev "$Device" ingress
ip netns exec "$ns" tc filter add dev "$Device" parent ffff: protocol ip \
    u32 match ip protocol 6 0xff match ip dport "$port" 0xffff \
    action mirred egress redirect dev "$Sink"

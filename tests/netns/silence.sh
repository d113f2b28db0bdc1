#!/usr/bin/env bash
# silence.sh [--undo] NAMESPACE [PORT [ADDRESS...]]
#
# Makes simulated converters of a private test network (testnet.sh) silent: TCP
# packets arriving on the namespace's eth0 for PORT (default 9760) are dropped
# before its own stack sees them, so a connection attempt gets neither an answer
# nor a refusal. Without addresses the whole namespace goes silent; with them,
# only connections to those addresses of a multi-address namespace (a site).
# Its discovery port keeps working. Called again, it adds to the silence.
# --undo lifts all of it.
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
(($# >= 1)) || fail "usage: silence.sh [--undo] NAMESPACE [PORT [ADDRESS...]]"
ns=$1
port=${2:-9760}
addresses=("${@:3}")
# Only the converter namespaces that testnet.sh builds, never the machine's own.
[[ $ns =~ ^odm[0-9]+-(s[0-9]+|site|r[0-9]+|rsite|t[0-9]+)$ ]] || fail "$ns is not a converter namespace of testnet.sh"
[[ $port =~ ^[0-9]+$ ]] && ((port > 0 && port < 65536)) || fail "bad port $port"
for address in "${addresses[@]}"; do
    [[ $address =~ ^([0-9]{1,3}\.){3}[0-9]{1,3}$ ]] || fail "bad address $address"
done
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
if ! ip netns exec "$ns" tc qdisc show dev "$Device" | grep -q "^qdisc ingress"; then
    ip netns exec "$ns" tc qdisc add dev "$Device" ingress
fi

filter="filter add dev $Device parent ffff: protocol ip u32 match ip protocol 6 0xff match ip dport $port 0xffff"
action="action mirred egress redirect dev $Sink"
if ((${#addresses[@]} == 0)); then
    echo "$filter $action"
else
    for address in "${addresses[@]}"; do
        echo "$filter match ip dst $address/32 $action"
    done
fi | ip netns exec "$ns" tc -batch -

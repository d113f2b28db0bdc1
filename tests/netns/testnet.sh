#!/usr/bin/env bash
# testnet.sh [--site COUNT] [--routed COUNT] [--routed-site COUNT] [--second-segment COUNT]
#            SIMCOUNT -- COMMAND [ARGS...]
#
# Builds a private test network of network namespaces, runs COMMAND in its tool
# namespace and tears everything down afterwards, whatever the outcome. Nothing
# of it exists in the machine's own namespace, so nothing sent inside it (the
# discovery broadcast included) can reach a real network.
#
#   <prefix>-br     the bridges: "br0" for the tool's segment and, with a routed layout,
#                   "br1" behind the router; every other namespace has a veth port on one
#   <prefix>-tool   eth0 10.77.0.1/24, with a route for 255.255.255.255 out of eth0;
#                   COMMAND runs here
#   <prefix>-s<k>   eth0 10.77.0.(10+k)/24, k = 1..SIMCOUNT (at most 200), one simulated
#                   converter each
#
# Layouts beyond that, by option (or by the same words in OSTRIK_TESTNET_LAYOUT, which
# are read first: for callers that can pass SIMCOUNT only, such as the CTest entries):
#
#   --site COUNT         <prefix>-site on br0, the tool's segment, in a subnet of its own:
#                        COUNT addresses (at most 1022) 10.77.4.1, 10.77.4.2, ... of
#                        10.77.4.0/22 (broadcast 10.77.7.255) on its eth0, for one
#                        multi-address simulator:
#                          ostrik-sim --first-address 10.77.4.1 --count COUNT ...
#                        It reaches 10.77.0.0/24 on the link; the tool reaches 10.77.4.0/22
#                        on the link too, with a fixed neighbour entry for every host
#                        address of the /22 (no ARP storm, no neighbour table overflow,
#                        even for a sweep of the whole range). A broadcast from the tool
#                        reaches it; so do unicast datagrams and connections.
#   --routed COUNT       <prefix>-router: eth0 10.77.0.254/24 on br0, eth1 10.78.0.1/24 on
#                        br1; it forwards unicast (ip_forward=1) and no broadcast (Linux
#                        never forwards 255.255.255.255; directed-broadcast forwarding is
#                        off). <prefix>-r<k>, k = 1..COUNT (at most 200): eth0
#                        10.78.0.(10+k)/24 on br1, default route via 10.78.0.1. The tool
#                        routes 10.78.0.0/16 via 10.77.0.254.
#   --routed-site COUNT  <prefix>-rsite on br1 (builds the router too): COUNT addresses
#                        (at most 1022) from 10.78.4.1 of 10.78.4.0/22, default route via
#                        10.78.0.1; the router reaches them on eth1 with fixed neighbour
#                        entries for the whole /22.
#   --second-segment COUNT
#                        a second segment for the tool, on bridge "br2": the tool namespace
#                        gets eth1 10.79.0.1/24 there, and <prefix>-t<k>, k = 1..COUNT (at
#                        most 200), eth0 10.79.0.(10+k)/24. Nothing routes between the two
#                        segments: the tool reaches each on its own interface.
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
# and, empty (counts 0) when that layout was not asked for:
#   OSTRIK_TESTNET_SITE_NS=<prefix>-site        OSTRIK_TESTNET_SITE_FIRST_IP=10.77.4.1
#   OSTRIK_TESTNET_SITE_COUNT=COUNT             OSTRIK_TESTNET_SITE_SUBNET=10.77.4.0/22
#   OSTRIK_TESTNET_ROUTER_NS=<prefix>-router    OSTRIK_TESTNET_ROUTER_IP=10.77.0.254
#   OSTRIK_TESTNET_ROUTER_FAR_IP=10.78.0.1      OSTRIK_TESTNET_ROUTED_SUBNET=10.78.0.0/24
#   OSTRIK_TESTNET_ROUTED_SIMS="<prefix>-r1=10.78.0.11 <prefix>-r2=10.78.0.12 ..."
#   OSTRIK_TESTNET_ROUTED_SITE_NS=<prefix>-rsite OSTRIK_TESTNET_ROUTED_SITE_FIRST_IP=10.78.4.1
#   OSTRIK_TESTNET_ROUTED_SITE_COUNT=COUNT      OSTRIK_TESTNET_ROUTED_SITE_SUBNET=10.78.4.0/22
#   OSTRIK_TESTNET_SECOND_IP=10.79.0.1          OSTRIK_TESTNET_SECOND_SUBNET=10.79.0.0/24
#   OSTRIK_TESTNET_SECOND_SIMS="<prefix>-t1=10.79.0.11 <prefix>-t2=10.79.0.12 ..."
#
# Start a simulator in a simulator namespace with
#   ip netns exec <prefix>-s1 ostrik-sim --name A ...
# Make one "silent" (TCP connection attempts to port 9760 go unanswered) with
#   bash "$OSTRIK_TESTNET_SILENCE" <prefix>-s1          (undo: add --undo before the name)
# or only some addresses of a site:
#   bash "$OSTRIK_TESTNET_SILENCE" <prefix>-site 9760 10.77.4.6 10.77.4.16 ...
#
# Exit code: COMMAND's; 2 on a usage error, 3 when the network cannot be built.
# Namespaces left behind by a run that was killed outright (SIGKILL) are removed
# by the next run.
set -euo pipefail

readonly Subnet=10.77.0
readonly ToolIp=$Subnet.1
readonly Device=eth0
readonly SiteFirstIp=10.77.4.1
readonly SiteSubnet=10.77.4.0/22
readonly RouterIp=10.77.0.254
readonly RouterFarIp=10.78.0.1
readonly RoutedSubnet=10.78.0.0/24
readonly RoutedPrefix=10.78.0
readonly RoutedSiteFirstIp=10.78.4.1
readonly RoutedSiteSubnet=10.78.4.0/22
readonly SecondPrefix=10.79.0
readonly SecondIp=$SecondPrefix.1
readonly SecondSubnet=$SecondPrefix.0/24
readonly MaxSiteCount=1022
readonly Here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

fail() {
    local code=$1
    shift
    echo "testnet.sh: $*" >&2
    exit "$code"
}

usage() {
    fail 2 "usage: testnet.sh [--site COUNT] [--routed COUNT] [--routed-site COUNT] [--second-segment COUNT] SIMCOUNT -- COMMAND [ARGS...]${1:+ ($1)}"
}

count_option() {
    local name=$1 value=$2 maximum=$3
    [[ $value =~ ^[0-9]+$ ]] && ((value <= maximum)) || usage "$name needs a number from 0 to $maximum"
}

site_count=0
routed_count=0
routed_site_count=0
second_count=0
read -r -a layout <<<"${OSTRIK_TESTNET_LAYOUT:-}"
set -- "${layout[@]}" "$@"
while (($# > 0)) && [[ $1 == --* && $1 != -- ]]; do
    (($# >= 2)) || usage "$1 needs a value"
    case $1 in
    --site) count_option "$1" "$2" "$MaxSiteCount" && site_count=$2 ;;
    --routed) count_option "$1" "$2" 200 && routed_count=$2 ;;
    --routed-site) count_option "$1" "$2" "$MaxSiteCount" && routed_site_count=$2 ;;
    --second-segment) count_option "$1" "$2" 200 && second_count=$2 ;;
    *) usage "unknown option $1" ;;
    esac
    shift 2
done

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
site_ns=$prefix-site
router_ns=$prefix-router
routed_site_ns=$prefix-rsite
created=()

# Waits up to TENTHS tenths of a second for the namespace to hold no process.
wait_for_no_processes() {
    local ns=$1 tenths=$2 attempt
    for ((attempt = 0; attempt < tenths; attempt++)); do
        [[ -z $(ip netns pids "$ns" 2>/dev/null || true) ]] && return 0
        sleep 0.1
    done
    return 1
}

# Ends the processes still running inside one of our namespaces, by PID.
stop_processes_in() {
    local ns=$1 pids
    pids=$(ip netns pids "$ns" 2>/dev/null || true)
    [[ -n $pids ]] || return 0
    kill -TERM $pids 2>/dev/null || true
    wait_for_no_processes "$ns" 20 && return 0
    pids=$(ip netns pids "$ns" 2>/dev/null || true)
    kill -KILL $pids 2>/dev/null || true
    # A killed process with much memory (a sanitizer build) takes a moment to go.
    wait_for_no_processes "$ns" 50 || true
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
        [[ $ns =~ ^odm([0-9]+)-(br|tool|s[0-9]+|site|router|r[0-9]+|rsite|t[0-9]+)$ ]] || continue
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

add_bridge() {
    ip -n "$bridge_ns" link add "$1" type bridge || fail 3 "cannot create a bridge (is the bridge driver available?)"
    ip -n "$bridge_ns" link set "$1" up
}

# A veth from a bridge to the leaf namespace, where it is called device (eth0 unless
# given); address (with its prefix length) is optional.
attach() {
    local leaf=$1 port=$2 address=${3:-} bridge=${4:-br0} device=${5:-$Device}
    ip -n "$bridge_ns" link add "$port" type veth peer name "$device" netns "$leaf" ||
        fail 3 "cannot create a veth pair (is the veth driver available?)"
    ip -n "$bridge_ns" link set "$port" master "$bridge" up
    [[ -z $address ]] || ip -n "$leaf" addr add "$address" brd + dev "$device"
    ip -n "$leaf" link set "$device" up
}

ip_to_number() {
    local a b c d
    IFS=. read -r a b c d <<<"$1"
    echo $(((a << 24) | (b << 16) | (c << 8) | d))
}

number_to_ip() {
    local n=$1
    echo "$(((n >> 24) & 255)).$(((n >> 16) & 255)).$(((n >> 8) & 255)).$((n & 255))"
}

# COUNT consecutive addresses from FIRST.
address_run() {
    local first count=$2 i
    first=$(ip_to_number "$1")
    for ((i = 0; i < count; i++)); do
        number_to_ip $((first + i))
    done
}

mac_of() {
    ip -n "$1" -o link show "$2" | sed -n 's/.*link\/ether \([0-9a-f:]*\).*/\1/p'
}

# A namespace with COUNT addresses from the first host address of a /22 on its
# eth0. The namespace and device that reach it get a fixed neighbour entry for
# every host address of the /22, held or not: a sweep of the whole range then
# makes no ARP traffic and no incomplete entries, which count against a
# neighbour table limit that all namespaces of the machine share.
add_site() {
    local ns=$1 port=$2 bridge=$3 first=$4 count=$5 neighbour_ns=$6 neighbour_device=$7 mac
    add_namespace "$ns"
    attach "$ns" "$port" "" "$bridge"
    address_run "$first" "$count" | sed "s|.*|addr add &/22 brd + dev $Device|" | ip -n "$ns" -batch - ||
        fail 3 "cannot add the addresses of $ns"
    mac=$(mac_of "$ns" "$Device")
    address_run "$first" "$MaxSiteCount" |
        sed "s|.*|neigh replace & lladdr $mac dev $neighbour_device nud permanent|" |
        ip -n "$neighbour_ns" -batch - || fail 3 "cannot add the neighbour entries for $ns"
}

build_router() {
    add_namespace "$router_ns"
    add_bridge br1
    attach "$router_ns" rt0 "$RouterIp/24" br0 eth0
    attach "$router_ns" rt1 "$RouterFarIp/24" br1 eth1
    # /proc/sys/net shows the settings of the namespace the writer runs in.
    ip netns exec "$router_ns" sh -c 'echo 1 > /proc/sys/net/ipv4/ip_forward' ||
        fail 3 "cannot switch forwarding on in $router_ns"
    # Off by default (and missing before Linux 5.3); said here because the layout depends on it.
    ip netns exec "$router_ns" sh -c 'echo 0 > /proc/sys/net/ipv4/conf/all/bc_forwarding' 2>/dev/null || true
    ip -n "$tool_ns" route add 10.78.0.0/16 via "$RouterIp"
}

build_network() {
    add_namespace "$bridge_ns"
    add_bridge br0

    add_namespace "$tool_ns"
    attach "$tool_ns" tool "$ToolIp/24"
    # The limited broadcast needs a route even when the socket is bound to any address.
    ip -n "$tool_ns" route add 255.255.255.255/32 dev "$Device"

    sims=()
    local k ns
    for ((k = 1; k <= sim_count; k++)); do
        ns=$prefix-s$k
        add_namespace "$ns"
        attach "$ns" "s$k" "$Subnet.$((10 + k))/24"
        sims+=("$ns=$Subnet.$((10 + k))")
    done

    if ((site_count > 0)); then
        add_site "$site_ns" site br0 "$SiteFirstIp" "$site_count" "$tool_ns" "$Device"
        ip -n "$site_ns" route add "$Subnet.0/24" dev "$Device"
        ip -n "$tool_ns" route add "$SiteSubnet" dev "$Device"
    fi

    routed_sims=()
    if ((routed_count > 0 || routed_site_count > 0)); then
        build_router
    fi
    for ((k = 1; k <= routed_count; k++)); do
        ns=$prefix-r$k
        add_namespace "$ns"
        attach "$ns" "r$k" "$RoutedPrefix.$((10 + k))/24" br1
        ip -n "$ns" route add default via "$RouterFarIp"
        routed_sims+=("$ns=$RoutedPrefix.$((10 + k))")
    done
    if ((routed_site_count > 0)); then
        add_site "$routed_site_ns" rsite br1 "$RoutedSiteFirstIp" "$routed_site_count" "$router_ns" eth1
        ip -n "$routed_site_ns" route add "$RoutedSubnet" dev "$Device"
        ip -n "$routed_site_ns" route add default via "$RouterFarIp"
        ip -n "$router_ns" route add "$RoutedSiteSubnet" dev eth1
    fi

    second_sims=()
    if ((second_count > 0)); then
        add_bridge br2
        attach "$tool_ns" tool2 "$SecondIp/24" br2 eth1
    fi
    for ((k = 1; k <= second_count; k++)); do
        ns=$prefix-t$k
        add_namespace "$ns"
        attach "$ns" "t$k" "$SecondPrefix.$((10 + k))/24" br2
        second_sims+=("$ns=$SecondPrefix.$((10 + k))")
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

site_built=$((site_count > 0))
router_built=$((routed_count > 0 || routed_site_count > 0))
routed_site_built=$((routed_site_count > 0))
only_if() { (($1)) && echo "$2" || true; }
export OSTRIK_TESTNET_SITE_NS=$(only_if $site_built "$site_ns")
export OSTRIK_TESTNET_SITE_FIRST_IP=$(only_if $site_built "$SiteFirstIp")
export OSTRIK_TESTNET_SITE_COUNT=$site_count
export OSTRIK_TESTNET_SITE_SUBNET=$(only_if $site_built "$SiteSubnet")
export OSTRIK_TESTNET_ROUTER_NS=$(only_if $router_built "$router_ns")
export OSTRIK_TESTNET_ROUTER_IP=$(only_if $router_built "$RouterIp")
export OSTRIK_TESTNET_ROUTER_FAR_IP=$(only_if $router_built "$RouterFarIp")
export OSTRIK_TESTNET_ROUTED_SUBNET=$(only_if $router_built "$RoutedSubnet")
export OSTRIK_TESTNET_ROUTED_SIMS="${routed_sims[*]}"
export OSTRIK_TESTNET_ROUTED_SITE_NS=$(only_if $routed_site_built "$routed_site_ns")
export OSTRIK_TESTNET_ROUTED_SITE_FIRST_IP=$(only_if $routed_site_built "$RoutedSiteFirstIp")
export OSTRIK_TESTNET_ROUTED_SITE_COUNT=$routed_site_count
export OSTRIK_TESTNET_ROUTED_SITE_SUBNET=$(only_if $routed_site_built "$RoutedSiteSubnet")
second_built=$((second_count > 0))
export OSTRIK_TESTNET_SECOND_IP=$(only_if $second_built "$SecondIp")
export OSTRIK_TESTNET_SECOND_SUBNET=$(only_if $second_built "$SecondSubnet")
export OSTRIK_TESTNET_SECOND_SIMS="${second_sims[*]}"

# In the background so that a signal reaches the traps at once; stdin passed on explicitly.
ip netns exec "$tool_ns" "$@" <&0 &
command_pid=$!
status=0
wait "$command_pid" || status=$?
exit "$status"

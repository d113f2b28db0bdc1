#!/usr/bin/env bash
# demo-inside.sh: the part of scripts/demo.sh that runs in the tool namespace of
# the private network that tests/netns/testnet.sh builds. Starts one simulated
# converter in each of the five simulator namespaces, then the tool in the
# registry folder, and returns when the tool's window is closed; testnet.sh
# then removes the network.
#
# Needs OSTRIK_DEMO_TOOL, OSTRIK_DEMO_SIMULATOR, OSTRIK_DEMO_DIR (set by demo.sh)
# and testnet.sh's OSTRIK_TESTNET_* variables.
set -euo pipefail

: "${OSTRIK_TESTNET_SIMS:?demo-inside.sh runs inside testnet.sh, started by demo.sh}"
tool=${OSTRIK_DEMO_TOOL:?}
simulator=${OSTRIK_DEMO_SIMULATOR:?}
folder=${OSTRIK_DEMO_DIR:?}

# One line per simulator namespace. Baud codes: 4 = 2400, 6 = 9600, 8 = 19200,
# 9 = 38400, 11 = 57600; parity codes: 1 = N, 2 = E, 3 = O.
readonly Converters=(
    "--name BOILER-HOUSE --mac 00-1A-2B-10-00-01 --baud 6 --data-bits 8 --parity 1 --stop-bits 1 --port 502 --dhcp 0"
    "--name PUMP-STATION --mac 00-1A-2B-10-00-02 --baud 8 --data-bits 8 --parity 2 --stop-bits 1 --port 502 --dhcp 1"
    "--name SUBSTATION-T1 --mac 00-1A-2B-10-00-03 --baud 9 --data-bits 8 --parity 1 --stop-bits 2 --port 4001 --dhcp 0"
    "--name CHILLER-ROOF --mac 00-1A-2B-10-00-04 --baud 11 --data-bits 7 --parity 3 --stop-bits 1 --port 503 --dhcp 1"
    "--name WAREHOUSE --mac 00-1A-2B-10-00-05 --baud 4 --data-bits 8 --parity 1 --stop-bits 1 --port 502 --tcp refuse"
)

logs=$(mktemp -d)
simulator_pids=()

stop_simulators() {
    if ((${#simulator_pids[@]})); then
        kill "${simulator_pids[@]}" 2>/dev/null || true
        wait "${simulator_pids[@]}" 2>/dev/null || true
    fi
    rm -rf "$logs"
}
trap stop_simulators EXIT

wait_until_ready() {
    local log=$1 attempt
    for attempt in $(seq 50); do
        grep -q '^ready' "$log" && return 0
        sleep 0.1
    done
    echo "demo-inside.sh: a simulator did not start:" >&2
    cat "$log" >&2
    return 1
}

start_simulators() {
    local k=0 entry ns log
    for entry in $OSTRIK_TESTNET_SIMS; do
        ns=${entry%%=*}
        log=$logs/$ns.log
        # shellcheck disable=SC2086 # each line holds several options
        ip netns exec "$ns" "$simulator" ${Converters[k]} >"$log" 2>&1 &
        simulator_pids+=($!)
        wait_until_ready "$log"
        k=$((k + 1))
    done
    ((k == ${#Converters[@]})) || {
        echo "demo-inside.sh: the network has $k simulator namespaces, the demo needs ${#Converters[@]}" >&2
        return 1
    }
}

start_simulators

cat <<EOF

The Ostrik Device Manager window opens on display $DISPLAY, inside a private network:
  the tool is $OSTRIK_TESTNET_TOOL_IP, the only address in its local address list;
  five simulated converters are at $(tr ' ' '\n' <<<"$OSTRIK_TESTNET_SIMS" | sed 's/.*=//' | paste -sd' ').
Press Scan: all five answer. Three seconds later press Get Config: four become
"Connected"; WAREHOUSE refuses the configuration read.
Registry file: $folder/Data.db
Close the window to end the demo.

EOF

cd "$folder"
# X is reached through its socket file; a Wayland or offscreen setting from the caller would not show the window here.
status=0
QT_QPA_PLATFORM=xcb "$tool" || status=$?
if ((status == 1)); then
    echo "demo-inside.sh: OstrikDM ended with exit code 1 (it could not bind UDP port 161 or reach the display)" >&2
fi
exit "$status"

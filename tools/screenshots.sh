#!/usr/bin/env bash
# Makes the README's pictures of the main window, drawn by a virtual X server (Xvfb):
#
#   docs/screenshots/converters.png, docs/screenshots/analyzers.png: both pages over a
#     sample registry of twenty converters and forty analyzers. The tool runs inside a
#     network namespace of its own (unshare -n), together with its X server, so its
#     datagram listener on UDP port 161 reaches nothing. Only the mouse is used: the
#     "Analyzers" tab, the "Selected Converter" filter and one converter row are clicked;
#     Scan and Get Config are never pressed, so the "Act." columns are empty, as after a
#     fresh start.
#   docs/screenshots/differences.png: the "Converters" page after Scan and Get Config,
#     over a registry whose registered values differ in places from what five simulated
#     converters report. This one runs inside the private test network that
#     tests/netns/testnet.sh builds (the tool's namespace, one namespace per simulator,
#     torn down afterwards), so the discovery broadcast and the configuration reads
#     never leave it. The mouse presses Scan, then Get Config. (A tooltip is not drawn:
#     without a compositor, Xvfb shows its translucent window as a black box.)
#   docs/screenshots/review.png: then the review of "Register Found Values..." (the
#     converter grid's menu opened by a right-click on the third row, the item taken
#     by the keyboard: the third from the end), with "Also replace registered values
#     that differ" checked, shot as a window of its own and cancelled, so nothing is
#     written.
#
#   bash tools/screenshots.sh [build-dir] [output-dir]     (as root)
#
# build-dir defaults to build/ (made by scripts/start.sh or scripts/test.sh).
set -euo pipefail

# Where the controls to click lie, from the window's top left corner.
readonly ANALYZERS_TAB="134 55"        # second tab of PageControl1
readonly SELECTED_FILTER="1060 617"    # rSelected "Selected Converter"
readonly THIRD_CONVERTER="120 134"     # DBGrid4, third row: a converter with four analyzers
readonly SCAN_BUTTON="184 620"         # bScanCon
readonly GET_CONFIG_BUTTON="265 620"   # bGetConfig
readonly CONVERTER_ROW="120 134"       # DBGrid3, third row (SUBSTATION-T1)
readonly OVERWRITE_BOX="18 20"         # the review's "Also replace registered values that differ"

# The simulated converters of the differences picture, one per simulator namespace:
# what each reports. Baud codes: 6 = 9600, 8 = 19200, 9 = 38400, 11 = 57600; parity
# codes: 1 = N, 2 = E, 3 = O.
readonly SIMULATED=(
    "--name BOILER-HOUSE --mac 00-1A-2B-10-00-01 --baud 6 --data-bits 8 --parity 1 --stop-bits 1 --port 502 --dhcp 0"
    "--name PUMP-STATION --mac 00-1A-2B-10-00-02 --baud 8 --data-bits 8 --parity 2 --stop-bits 1 --port 502 --dhcp 1"
    "--name SUBSTATION-T1 --mac 00-1A-2B-10-00-03 --baud 9 --data-bits 8 --parity 1 --stop-bits 2 --port 4001 --dhcp 0"
    "--name CHILLER-ROOF --mac 00-1A-2B-10-00-04 --baud 11 --data-bits 7 --parity 3 --stop-bits 1 --port 503 --dhcp 1"
    "--name WAREHOUSE --mac 00-1A-2B-10-00-05 --baud 6 --data-bits 8 --parity 1 --stop-bits 1 --port 502 --tcp refuse"
)

xvfb_pid=
tool_pid=
simulator_pids=()

stop_started() {
    local pid
    for pid in $tool_pid $xvfb_pid "${simulator_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}

# Starts Xvfb and the tool in the registry folder; sets window to the tool's window.
start_tool() {
    local program=$1 folder=$2
    cd "$folder"
    local display_file=$folder/display
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$display_file" 2>"$folder/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [[ -s $display_file ]] && break
        sleep 0.1
    done
    export DISPLAY=":$(head -n1 "$display_file")"

    QT_QPA_PLATFORM=xcb "$program" 2>"$folder/tool.log" &
    tool_pid=$!
    window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Ostrik Device Manager$' | head -n1)
    sleep 1
}

in_namespace() {
    local program=$1 folder=$2 out=$3
    trap stop_started EXIT
    # A local address for the address list: a pair of virtual interfaces that exist only
    # in this namespace and lead nowhere.
    ip link add odm0 type veth peer name odm1 &&
        ip addr add 192.168.10.5/24 dev odm0 &&
        ip link set odm0 up || true

    local window
    start_tool "$program" "$folder"
    shoot "$window" "$out/converters.png"

    click "$window" $ANALYZERS_TAB
    click "$window" $SELECTED_FILTER
    click "$window" $THIRD_CONVERTER
    shoot "$window" "$out/analyzers.png"
}

# Runs inside testnet.sh's tool namespace: one simulator in each simulator namespace,
# then the tool, Scan, Get Config, and the picture once every converter had its turn.
in_test_network() {
    local program=$1 simulator=$2 folder=$3 out=$4
    trap stop_started EXIT
    local k=0 entry ns log
    for entry in $OSTRIK_TESTNET_SIMS; do
        ns=${entry%%=*}
        log=$folder/$ns.log
        # shellcheck disable=SC2086 # each line holds several options
        ip netns exec "$ns" "$simulator" ${SIMULATED[k]} >"$log" 2>&1 &
        simulator_pids+=($!)
        for _ in $(seq 50); do
            grep -q '^ready' "$log" && break
            sleep 0.1
        done
        grep -q '^ready' "$log" || { echo "screenshots: a simulator did not start" >&2; cat "$log" >&2; return 1; }
        k=$((k + 1))
    done

    local window
    start_tool "$program" "$folder"
    click "$window" $SCAN_BUTTON
    sleep 3.5 # the scan window
    click "$window" $GET_CONFIG_BUTTON
    sleep $((${#SIMULATED[@]} * 2)) # about 1.4 s for each converter read
    shoot "$window" "$out/differences.png"

    xdotool mousemove --window "$window" $CONVERTER_ROW click 3
    sleep 0.5
    xdotool key Up Up Up Return
    local review
    review=$(timeout 20 xdotool search --sync --onlyvisible --name '^Register Found Values$' | head -n1)
    sleep 1
    click "$review" $OVERWRITE_BOX
    shoot "$review" "$out/review.png"
    xdotool key Escape
}

# The registry of the differences picture: the simulated converters registered with a
# few values that differ from what they report, and one that is not on the network.
registered_rows() {
    cat <<'SQL'
INSERT INTO converter (ID, MacAddress, DeviceNameReg, IPAddressReg, MODBUSParReg, PortReg) VALUES
    (1, '00-1A-2B-10-00-01', 'BOILER-HOUSE', '10.77.0.11', '9600,8,N,1', 502),
    (2, '00-1A-2B-10-00-02', 'PUMP-STN-2', '10.77.0.12', '19.200,8,E,1', 502),
    (3, '00-1A-2B-10-00-03', 'SUBSTATION-T1', '10.77.0.13', '38.400,8,N,2', 502),
    (4, '00-1A-2B-10-00-04', 'CHILLER-ROOF', '10.77.0.40', '57.600,8,N,1', 503),
    (5, '00-1A-2B-10-00-05', 'WAREHOUSE', '10.77.0.15', '9.600,8,N,1', 502),
    (6, '00-1A-2B-10-00-06', 'CANTEEN', '10.77.0.16', '9.600,8,N,1', 502);
SQL
}

# The window alone, as a palette PNG: a few dozen kilobytes instead of a hundred.
shoot() {
    local window=$1 file=$2
    import -window "$window" -strip -colors 256 "png8:$file"
}

click() {
    local window=$1 x=$2 y=$3
    xdotool mousemove --window "$window" "$x" "$y" click 1
    sleep 0.5
}

# The sample rows, added to a fresh registry file.
sample_rows() {
    local sites=(Boiler Chiller Pump Fan Compressor Kiln Dryer Press Mixer Oven
                 Conveyor Crusher Cooler Heater Mill Filter Tank Feeder Washer Lathe)
    local params=("9.600,8,N,1" "19.200,8,E,1" "9.600,8,N,2" "38.400,8,N,1")
    local ports=(502 4001 10001 502)
    echo "BEGIN;"
    for i in $(seq 1 20); do
        local site=${sites[i - 1]}
        printf "INSERT INTO converter (ID, MacAddress, DeviceNameReg, IPAddressReg, MODBUSParReg, PortReg) "
        printf "VALUES (%d, '00-04-A3-1C-%02X-%02X', '%s-%02d', '192.168.10.%d', '%s', %d);\n" \
            "$i" $((0x20 + i / 7)) $((i * 37 % 256)) "${site^^}" "$i" $((20 + i)) \
            "${params[i % 4]}" "${ports[i % 4]}"
    done
    # Forty analyzers on the first sixteen converters, numbered from 1 on each line;
    # the last four converters have none.
    local letters=(A B C D) ratios=(100/5 150/5 200/5 400/5)
    local id=0
    for converter in $(seq 1 16); do
        local site=${sites[converter - 1]}
        for number in $(seq 1 $(( converter % 4 + 1 ))); do
            id=$((id + 1))
            printf "INSERT INTO analyzer (ID, ConverterID, AnalyzerName, MODBUSNo, CTRFReg, CTRFAct, Description) "
            printf "VALUES (%d, %d, '%s %s', %d, '%s', NULL, '%s feeder %d');\n" \
                "$id" "$converter" "$site" "${letters[number - 1]}" "$number" "${ratios[number - 1]}" "$site" "$number"
        done
    done
    echo "COMMIT;"
}

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

if [[ ${1:-} == --in-namespace ]]; then
    shift
    in_namespace "$@"
    exit
fi
if [[ ${1:-} == --in-test-network ]]; then
    shift
    in_test_network "$@"
    exit
fi

build=$(realpath "${1:-$root/build}")
out=$(realpath -m "${2:-$root/docs/screenshots}")
program=$build/app/OstrikDM
if [[ ! -x $program ]]; then
    echo "screenshots: $program is missing; build the tool first" >&2
    exit 1
fi
missing=()
command -v Xvfb >/dev/null || missing+=(xvfb)
command -v xdotool >/dev/null || missing+=(xdotool)
command -v import >/dev/null || missing+=(imagemagick)
command -v sqlite3 >/dev/null || missing+=(sqlite3)
if ((${#missing[@]})); then
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}"
fi

simulator=$build/tools/ostrik-sim
if [[ ! -x $simulator ]]; then
    echo "screenshots: $simulator is missing; build the tool first" >&2
    exit 1
fi

registry_tool=$build/tools/ostrik-registry
if [[ ! -x $registry_tool ]]; then
    echo "screenshots: $registry_tool is missing; build the tool first" >&2
    exit 1
fi

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
mkdir -p "$folder/sample" "$folder/differences" "$out"
"$registry_tool" init "$folder/sample/Data.db"
sample_rows | sqlite3 -bail "$folder/sample/Data.db"
unshare -n -- bash "${BASH_SOURCE[0]}" --in-namespace "$program" "$folder/sample" "$out"

"$registry_tool" init "$folder/differences/Data.db"
registered_rows | sqlite3 -bail "$folder/differences/Data.db"
bash "$root/tests/netns/testnet.sh" ${#SIMULATED[@]} -- \
    bash "${BASH_SOURCE[0]}" --in-test-network "$program" "$simulator" "$folder/differences" "$out"
echo "screenshots: $out/converters.png $out/analyzers.png $out/differences.png $out/review.png"

#!/usr/bin/env bash
# Makes the README's pictures of the main window, docs/screenshots/converters.png and
# docs/screenshots/analyzers.png: both pages over a sample registry of twenty converters
# and forty analyzers, drawn by a virtual X server (Xvfb).
#
# The tool runs only inside a network namespace of its own (unshare -n), together with
# its X server, so its datagram listener on UDP port 161 reaches nothing. Only the mouse
# is used: the "Analyzers" tab, the "Selected Converter" filter and one converter row are
# clicked; no key is sent and Scan and Get Config are never pressed. The actual values
# are wiped at every start, so the "Act." columns are empty, as after a fresh start.
#
#   bash tools/screenshots.sh [build-dir] [output-dir]     (as root)
#
# build-dir defaults to build/ (made by scripts/start.sh or scripts/test.sh).
set -euo pipefail

# Where the controls to click lie, from the window's top left corner (Scan is at 184,620).
readonly ANALYZERS_TAB="134 55"        # second tab of PageControl1
readonly SELECTED_FILTER="1060 617"    # rSelected "Selected Converter"
readonly THIRD_CONVERTER="120 134"     # DBGrid4, third row: a converter with four analyzers

xvfb_pid=
tool_pid=

stop_started() {
    local pid
    for pid in $tool_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}

in_namespace() {
    local program=$1 folder=$2 out=$3
    cd "$folder"
    trap stop_started EXIT
    # A local address for the address list: a pair of virtual interfaces that exist only
    # in this namespace and lead nowhere.
    ip link add odm0 type veth peer name odm1 &&
        ip addr add 192.168.10.5/24 dev odm0 &&
        ip link set odm0 up || true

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
    local window
    window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Ostrik Device Manager$' | head -n1)
    sleep 1
    shoot "$window" "$out/converters.png"

    click "$window" $ANALYZERS_TAB
    click "$window" $SELECTED_FILTER
    click "$window" $THIRD_CONVERTER
    shoot "$window" "$out/analyzers.png"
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

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
bash "$root/scripts/make-registry.sh" "$folder/Data.db"
sample_rows | sqlite3 -bail "$folder/Data.db"
mkdir -p "$out"
unshare -n -- bash "${BASH_SOURCE[0]}" --in-namespace "$program" "$folder" "$out"
echo "screenshots: $out/converters.png $out/analyzers.png"

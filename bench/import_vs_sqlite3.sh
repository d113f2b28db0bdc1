#!/usr/bin/env bash
# An import of a site's register, 10,000 converters and 50,000 analyzers, measured from
# outside with /usr/bin/time: ostrik-registry import from CSV side by side with a user
# doing it by hand in the sqlite3 client (.import into staging tables, then
# INSERT ... SELECT in one transaction), each into a fresh registry, in paired runs;
# then the re-import of the same files (every row unchanged) and the same import from
# an .xlsx workbook (made by ostrik-registry export --format xlsx).
#
#   bash bench/import_vs_sqlite3.sh BUILD_DIR [RUNS]
set -euo pipefail

build=${1:?usage: import_vs_sqlite3.sh BUILD_DIR [RUNS]}
runs=${2:-3}
tool=$(realpath "$build/tools/ostrik-registry")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The two files as a spreadsheet saves them, names with commas quoted.
/usr/bin/python3 - <<'EOF'
with open("c.csv", "w", newline="") as c, open("a.csv", "w", newline="") as a:
    c.write("mac,ip,name,port,serial\r\n")
    a.write("converter_mac,modbus_no,name,ctrf,description\r\n")
    for n in range(10000):
        mac = "02-10-00-%02X-%02X-%02X" % (n >> 16, (n >> 8) & 0xff, n & 0xff)
        c.write('%s,10.1.%d.%d,"PUMP-%05d, hall %d",502,"9.600,8,N,1"\r\n' % (mac, n // 250, n % 250 + 1, n, n % 7))
        for k in range(1, 6):
            a.write("%s,%d,Analyzer %d-%d,100/5,feeder %d on the north side\r\n" % (mac, k, n, k, k))
EOF

# By hand: the files into staging tables, then into the registry's tables in one transaction.
cat > by-hand.sql <<'EOF'
.mode csv
.import c.csv staging_c
.import a.csv staging_a
BEGIN;
INSERT INTO converter (MacAddress, IPAddressReg, DeviceNameReg, PortReg, MODBUSParReg)
    SELECT mac, ip, name, port, serial FROM staging_c;
INSERT INTO analyzer (ConverterID, MODBUSNo, AnalyzerName, CTRFReg, Description)
    SELECT converter.ID, staging_a.modbus_no, staging_a.name, staging_a.ctrf, staging_a.description
    FROM staging_a JOIN converter ON converter.MacAddress = staging_a.converter_mac;
DROP TABLE staging_c;
DROP TABLE staging_a;
COMMIT;
EOF

# "seconds peak-kB cpu-seconds" of one command, its output discarded; the processor
# time (user + system) beside the elapsed time, which on a shared machine also holds
# the time spent waiting for a processor.
measure() {
    /usr/bin/time -f "%e %M %U %S" -o time.txt "$@" >/dev/null
    awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }' time.txt
}

fresh() {
    rm -f "$1"
    "$tool" init "$1"
}

echo "load before: $(cat /proc/loadavg)"
printf '%-4s %-30s %-30s %-6s %s\n' run "sqlite3 by hand (s, kB, cpu s)" "ostrik-registry (s, kB, cpu s)" ratio \
    "load"
for run in $(seq "$runs"); do
    fresh hand.db
    read -r hand_s hand_kb hand_cpu < <(measure sqlite3 hand.db -init by-hand.sql .quit)
    fresh tool.db
    read -r tool_s tool_kb tool_cpu < <(measure "$tool" import tool.db --converters c.csv --analyzers a.csv)
    printf '%-4s %-30s %-30s %-6s %s\n' "$run" "$hand_s $hand_kb $hand_cpu" "$tool_s $tool_kb $tool_cpu" \
        "$(awk -v t="$tool_s" -v h="$hand_s" 'BEGIN { printf "%.2f", t / h }')" "$(cut -d' ' -f1-3 /proc/loadavg)"
done
[ "$(sqlite3 hand.db 'select count(*) from analyzer')" = "$(sqlite3 tool.db 'select count(*) from analyzer')" ]

for run in $(seq "$runs"); do
    read -r again_s again_kb again_cpu < <(measure "$tool" import tool.db --converters c.csv --analyzers a.csv)
    echo "re-import (all unchanged) run $run: $again_s s, $again_kb kB, cpu $again_cpu s (load $(cut -d' ' -f1-3 /proc/loadavg))"
done

"$tool" export tool.db --converters --analyzers --format xlsx --output site.xlsx
for run in $(seq "$runs"); do
    fresh xlsx.db
    read -r csv_s csv_kb csv_cpu < <(measure "$tool" import xlsx.db --converters c.csv --analyzers a.csv)
    fresh xlsx.db
    read -r xlsx_s xlsx_kb xlsx_cpu < <(measure "$tool" import xlsx.db --converters site.xlsx --analyzers site.xlsx)
    echo "xlsx import run $run: $xlsx_s s, $xlsx_kb kB, cpu $xlsx_cpu s (CSV $csv_s s, cpu $csv_cpu s): ratio" \
        "$(awk -v x="$xlsx_s" -v c="$csv_s" 'BEGIN { printf "%.2f", x / c }') (load $(cut -d' ' -f1-3 /proc/loadavg))"
done
echo "load after: $(cat /proc/loadavg)"

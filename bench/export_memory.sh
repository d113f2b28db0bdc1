#!/usr/bin/env bash
# Peak memory of exports of a large site's register, 50,000 converters and 250,000
# analyzers, measured from outside with /usr/bin/time: ostrik-registry export of both
# tables as one .xlsx workbook and of each table as CSV, each into a file and into a
# pipe. The goal is at most 64 MB resident for each, whatever the table's length: the
# rows are written as they are read.
#
#   bash bench/export_memory.sh BUILD_DIR [RUNS] [CONVERTERS]
#
# CONVERTERS (default 50000, 5 analyzers each) shows that the memory stays flat as the
# table grows.
set -euo pipefail

build=${1:?usage: export_memory.sh BUILD_DIR [RUNS]}
runs=${2:-1}
converters=${3:-50000}
tool=$(realpath "$build/tools/ostrik-registry")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$tool" init site.db
sqlite3 site.db <<SQL
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $converters)
INSERT INTO converter (ID, MacAddress, IPAddressReg, DeviceNameReg, PortReg, MODBUSParReg)
    SELECT i, printf('02-10-00-%02X-%02X-%02X', i >> 16, (i >> 8) & 255, i & 255),
           printf('10.%d.%d.%d', i >> 16, (i >> 8) & 255, i & 255), printf('PUMP-%05d, hall %d', i, i % 7), 502,
           '9600,8,N,1'
    FROM n;
WITH RECURSIVE k(j) AS (SELECT 1 UNION ALL SELECT j + 1 FROM k WHERE j < 5)
INSERT INTO analyzer (ConverterID, MODBUSNo, AnalyzerName, CTRFReg, Description)
    SELECT converter.ID, j, printf('Analyzer %d-%d', converter.ID, j), '100/5', printf('feeder %d on the north side', j)
    FROM converter, k ORDER BY converter.ID, j;
COMMIT;
SQL

# "peak-kB seconds" of the export, its output into the file given or, for "-", a pipe.
measure() {
    local out=$1
    shift
    if [ "$out" = - ]; then
        /usr/bin/time -f "%M %e" -o time.txt "$tool" export site.db "$@" | cat >/dev/null
    else
        /usr/bin/time -f "%M %e" -o time.txt "$tool" export site.db "$@" --output "$out"
    fi
    cat time.txt
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); $(sqlite3 site.db 'select count(*) from converter') converters," \
    "$(sqlite3 site.db 'select count(*) from analyzer') analyzers"
printf '%-4s %-44s %-10s %-8s %s\n' run export "peak kB" seconds load
for run in $(seq "$runs"); do
    while read -r label out args; do
        # shellcheck disable=SC2086 # the arguments are words
        read -r kb seconds < <(measure "$out" $args)
        printf '%-4s %-44s %-10s %-8s %s\n' "$run" "$label" "$kb" "$seconds" "$(cut -d' ' -f1-3 /proc/loadavg)"
    done <<'RUNS'
xlsx-both-tables-to-a-file site.xlsx --converters --analyzers --format xlsx
xlsx-both-tables-into-a-pipe - --converters --analyzers --format xlsx
csv-analyzers-to-a-file a.csv --analyzers
csv-analyzers-into-a-pipe - --analyzers
csv-converters-to-a-file c.csv --converters
csv-converters-into-a-pipe - --converters
RUNS
done
# The files are whole: every row of both tables is in them.
[ "$(($(wc -l <a.csv) - 1))" = $((5 * converters)) ]
[ "$(($(wc -l <c.csv) - 1))" = "$converters" ]

#!/usr/bin/env bash
# The memory an import takes is bounded by its work, not by its file: ostrik-registry
# import --dry-run of two small workbooks that hold a great deal of text once unpacked,
# measured from outside with /usr/bin/time (elapsed time, peak resident memory, exit
# status). Each must be refused or imported within 5 s, in at most 64 MB:
#   one-string.xlsx   one shared string of 1 GiB (about 1 MB on disk);
#   many-strings.xlsx 30,000,000 shared strings (about 1.5 MB on disk).
#
#   bash bench/import_memory.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: import_memory.sh BUILD_DIR}
tool=$(realpath "$build/tools/ostrik-registry")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Workbooks of one sheet "converters" whose cell B2 names the first shared string;
# the shared strings written as a stream, never held whole here either.
/usr/bin/python3 - <<'PYTHON'
import zipfile

SHEET_ML = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
RELS = "http://schemas.openxmlformats.org/package/2006/relationships"
DOC_RELS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"

def workbook(path, write_strings):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Override PartName="/xl/workbook.xml" ContentType="application/'
                   'vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/></Types>')
        z.writestr("_rels/.rels", f'<Relationships xmlns="{RELS}"><Relationship Id="rId1" '
                   f'Type="{DOC_RELS}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/workbook.xml", f'<workbook xmlns="{SHEET_ML}" xmlns:r="{DOC_RELS}"><sheets>'
                   '<sheet name="converters" sheetId="1" r:id="rId1"/></sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels", f'<Relationships xmlns="{RELS}">'
                   f'<Relationship Id="rId1" Type="{DOC_RELS}/worksheet" Target="worksheets/sheet1.xml"/>'
                   f'<Relationship Id="rId2" Type="{DOC_RELS}/sharedStrings" Target="sharedStrings.xml"/>'
                   '</Relationships>')
        z.writestr("xl/worksheets/sheet1.xml", f'<worksheet xmlns="{SHEET_ML}"><sheetData>'
                   '<row r="1"><c r="A1" t="inlineStr"><is><t>mac</t></is></c>'
                   '<c r="B1" t="inlineStr"><is><t>name</t></is></c></row>'
                   '<row r="2"><c r="A2" t="inlineStr"><is><t>00-1A-2B-00-00-09</t></is></c>'
                   '<c r="B2" t="s"><v>0</v></c></row></sheetData></worksheet>')
        with z.open("xl/sharedStrings.xml", "w", force_zip64=True) as part:
            part.write(f'<sst xmlns="{SHEET_ML}">'.encode())
            write_strings(part)
            part.write(b"</sst>")

def one_string(part):
    part.write(b"<si><t>")
    piece = b"x" * (1 << 20)
    for _ in range(1024):
        part.write(piece)
    part.write(b"</t></si>")

def many_strings(part):
    piece = b"<si><t>x</t></si>" * 100000
    for _ in range(300):
        part.write(piece)

workbook("one-string.xlsx", one_string)
workbook("many-strings.xlsx", many_strings)
PYTHON

"$tool" init Data.db
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for file in one-string.xlsx many-strings.xlsx; do
    status=0
    /usr/bin/time -f "%e %M %U %S" -o time.txt "$tool" import Data.db --converters "$file" --dry-run \
        >/dev/null 2>err.txt || status=$?
    read -r seconds kb user system < <(tail -n 1 time.txt)
    echo "$file ($(stat -c %s "$file") bytes): exit $status in $seconds s (processor $(awk -v u="$user" -v s="$system" \
        'BEGIN { printf "%.2f", u + s }') s), peak $((kb / 1024)) MB;" \
        "$(head -c 300 err.txt | head -n 1)"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

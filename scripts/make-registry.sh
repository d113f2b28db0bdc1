#!/usr/bin/env bash
# Makes a fresh registry file from the schema; the tool itself never creates one.
#   make-registry.sh [--schema SCHEMA] FILE
# SCHEMA defaults to registry/schema.sql of this tree. FILE must not exist yet: a
# registry file is never overwritten. Nothing is left behind when the schema fails.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
schema=$root/registry/schema.sql
if [[ ${1:-} == --schema ]]; then
    schema=${2:?usage: make-registry.sh [--schema SCHEMA] FILE}
    shift 2
fi
file=${1:?usage: make-registry.sh [--schema SCHEMA] FILE}

if [[ -e $file ]]; then
    echo "make-registry.sh: $file exists already; a registry file is never overwritten" >&2
    exit 1
fi
command -v sqlite3 >/dev/null || {
    echo "make-registry.sh: the sqlite3 client is missing (Debian package sqlite3)" >&2
    exit 1
}

mkdir -p "$(dirname "$file")"
partial=$file.partial.$$
trap 'rm -f "$partial"' EXIT
sqlite3 -bail "$partial" <"$schema"
mv "$partial" "$file"

#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing the tool need,
# when any of them is missing. Run as root.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config ccache lld
    qt6-base-dev qt6-base-dev-tools qt6-serialbus-dev
    libsqlite3-dev sqlite3 libcsv-dev libquazip1-qt6-dev qt6-5compat-dev libxlsxwriter-dev
    libbenchmark-dev
    clang-14 libclang-rt-14-dev
    fonts-wine
    iproute2 util-linux libcap2-bin desktop-file-utils
    python3 python3-pymodbus python3-serial python3-serial-asyncio python3-openpyxl groff-base
    time
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

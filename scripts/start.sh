#!/usr/bin/env bash
# Builds the tool and starts it in the current folder. When that folder has no
# registry file yet, a fresh "Data.db" is made first (ostrik-registry init).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/deps.sh"

cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target OstrikDM ostrik-registry

if [[ ! -e Data.db ]]; then
    "$root/build/tools/ostrik-registry" init Data.db
    echo "Made a fresh registry file: $(pwd)/Data.db"
fi

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "Built $root/build/app/OstrikDM, but there is no display to open its window on." >&2
    echo "Run this command again from a desktop session (DISPLAY or WAYLAND_DISPLAY set)." >&2
    exit 1
fi

exec "$root/build/app/OstrikDM"

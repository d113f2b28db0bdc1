#!/usr/bin/env bash
# demo.sh [FOLDER]
#
# Shows the tool at work without any real converter. Builds it when needed (in
# build/), builds a private network of network namespaces with five simulated
# converters (tests/netns/testnet.sh), and opens the tool's window inside that
# network on your X display. Closing the window ends the demo: the simulators
# stop and the network is removed. Nothing the tool sends, its discovery
# broadcast included, can leave that network.
#
# The registry is a fresh Data.db in a scratch folder that is removed at the
# end, or in FOLDER, which keeps it (made by ostrik-registry init when FOLDER has none).
#
# Run as root, from a desktop session's terminal, keeping the display settings:
#   sudo --preserve-env=DISPLAY,XAUTHORITY bash scripts/demo.sh
# OSTRIK_BUILD_DIR chooses another build folder than build/.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${OSTRIK_BUILD_DIR:-$root/build}

fail() {
    echo "demo.sh: $*" >&2
    exit 1
}

(($# <= 1)) || fail "usage: demo.sh [FOLDER]"
[[ $(id -u) == 0 ]] || fail "must run as root: it builds network namespaces (sudo --preserve-env=DISPLAY,XAUTHORITY bash scripts/demo.sh)"

# The window is opened from inside a network namespace, where only the X
# server's socket file in /tmp/.X11-unix can be reached: no TCP display (such as
# ssh -X forwarding) and no Wayland-only session.
check_display() {
    if [[ -z ${DISPLAY:-} ]]; then
        if [[ -n ${WAYLAND_DISPLAY:-} ]]; then
            fail "no X display: DISPLAY is not set (the demo needs X or Xwayland; with sudo, keep it: sudo --preserve-env=DISPLAY,XAUTHORITY)"
        fi
        fail "no X display: DISPLAY is not set. Run the demo from a terminal of a desktop session (with sudo: sudo --preserve-env=DISPLAY,XAUTHORITY)"
    fi
    [[ $DISPLAY =~ ^(unix)?:([0-9]+)(\.[0-9]+)?$ ]] ||
        fail "DISPLAY=$DISPLAY is not a local X server; the demo reaches X only through /tmp/.X11-unix, not over TCP (ssh -X)"
    local socket=/tmp/.X11-unix/X${BASH_REMATCH[2]}
    [[ -S $socket ]] || fail "no X server listens on $socket (DISPLAY=$DISPLAY)"
    # sudo drops XAUTHORITY unless told to keep it; the invoking user's cookie is the usual one.
    if [[ -z ${XAUTHORITY:-} && -n ${SUDO_USER:-} ]]; then
        local home
        home=$(getent passwd "$SUDO_USER" | cut -d: -f6)
        [[ -f $home/.Xauthority ]] && export XAUTHORITY=$home/.Xauthority
    fi
    return 0
}

build_programs() {
    bash "$root/scripts/deps.sh"
    if [[ ! -f $build/CMakeCache.txt ]]; then
        cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    fi
    cmake --build "$build" --target OstrikDM ostrik-sim ostrik-registry
}

prepare_folder() {
    if (($# == 1)); then
        mkdir -p "$1"
        folder=$(cd "$1" && pwd)
    else
        folder=$(mktemp -d /tmp/ostrik-demo.XXXXXX)
        scratch=$folder
    fi
    if [[ -e $folder/Data.db ]]; then
        echo "Using the registry file $folder/Data.db"
    else
        "$build/tools/ostrik-registry" init "$folder/Data.db"
        # A kept registry belongs to whoever asked for it through sudo.
        if [[ -z $scratch && -n ${SUDO_UID:-} ]]; then
            chown "$SUDO_UID:${SUDO_GID:-$SUDO_UID}" "$folder/Data.db"
        fi
        echo "Made a fresh registry file: $folder/Data.db"
    fi
}

scratch=
remove_scratch() {
    if [[ -n $scratch ]]; then
        rm -rf "$scratch"
    fi
}
trap remove_scratch EXIT

check_display
build_programs
prepare_folder "$@"

export OSTRIK_DEMO_TOOL=$build/app/OstrikDM
export OSTRIK_DEMO_SIMULATOR=$build/tools/ostrik-sim
export OSTRIK_DEMO_DIR=$folder
# In the background, so that a signal to this script is passed on at once and
# testnet.sh tears the network down before this script ends.
bash "$root/tests/netns/testnet.sh" 5 -- bash "$root/scripts/demo-inside.sh" &
network_pid=$!
trap 'kill -TERM "$network_pid" 2>/dev/null || true' INT TERM
status=0
wait "$network_pid" || status=$?
while kill -0 "$network_pid" 2>/dev/null; do
    # A signal cut the wait short; the network is still being taken down.
    status=0
    wait "$network_pid" || status=$?
done
echo "The demo has ended (status $status); its network and simulators are gone."
exit "$status"

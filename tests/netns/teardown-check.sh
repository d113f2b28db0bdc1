#!/usr/bin/env bash
# teardown-check.sh SIMULATOR
#
# Checks that testnet.sh passes its command's exit code on and leaves nothing
# behind: neither its namespaces nor the processes that ran inside them, both
# when the command ends on its own (with simulators still running) and when
# testnet.sh itself is stopped with SIGTERM.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
simulator=${1:?usage: teardown-check.sh SIMULATOR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

check() {
    if ! eval "$2"; then
        echo "FAIL: $1" >&2
        failures=$((failures + 1))
    fi
}

# Inside the network: start a simulator in every simulator namespace, record the
# prefix and the simulators' PIDs, then end with the given code or wait.
inside='
    echo "$OSTRIK_TESTNET_PREFIX" > "$WORK/prefix"
    for entry in $OSTRIK_TESTNET_SIMS; do
        ip netns exec "${entry%%=*}" "$SIMULATOR" > "$WORK/ready.${entry%%=*}" 2>/dev/null &
        echo $! >> "$WORK/pids"
    done
    for entry in $OSTRIK_TESTNET_SIMS; do
        for attempt in $(seq 50); do grep -q ready "$WORK/ready.${entry%%=*}" && break; sleep 0.1; done
    done
    echo "$$" >> "$WORK/pids"
    touch "$WORK/started"
    if [ "$MODE" = wait ]; then sleep 60; fi
    exit 7
'

nothing_left() {
    local prefix pid
    prefix=$(cat "$work/prefix")
    [[ $prefix =~ ^odm[0-9]+$ ]] || return 1
    if ip netns list | grep -q "^$prefix-"; then
        echo "namespaces left: $(ip netns list | grep "^$prefix-" | tr '\n' ' ')" >&2
        return 1
    fi
    for pid in $(cat "$work/pids"); do
        if [[ -e /proc/$pid ]] && [[ $(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null) != Z ]]; then
            echo "process $pid still runs" >&2
            return 1
        fi
    done
}

export WORK=$work SIMULATOR=$simulator

# The command ends by itself with code 7 while the simulators still run.
status=0
MODE=exit bash "$here/testnet.sh" 2 -- bash -c "$inside" || status=$?
check "the command's exit code is passed on (got $status)" '((status == 7))'
check "the simulators got ready" '[[ $(cat "$work"/ready.* | grep -c ready) == 2 ]]'
check "nothing is left after a normal end" nothing_left

# testnet.sh is stopped from outside while its command still runs.
rm -f "$work"/*
MODE=wait bash "$here/testnet.sh" 1 -- bash -c "$inside" &
harness=$!
for attempt in $(seq 100); do [[ -e $work/started ]] && break; sleep 0.1; done
check "the network was built" '[[ -e $work/started ]]'
kill -TERM "$harness"
status=0
wait "$harness" || status=$?
check "SIGTERM ends testnet.sh with 143 (got $status)" '((status == 143))'
check "nothing is left after SIGTERM" nothing_left

((failures == 0)) && echo "testnet.sh tears down its network"
exit $((failures > 0))

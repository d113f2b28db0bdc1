#!/usr/bin/env bash
# teardown-check.sh SIMULATOR
#
# Checks that testnet.sh passes its command's exit code on and leaves nothing
# behind: neither its namespaces (the router's, the sites' and the bridges'
# included) nor the processes that ran inside them, both when the command ends
# on its own (with simulators still running) and when testnet.sh itself is
# stopped with SIGTERM; and that a bad layout is refused before anything is built.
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

# Inside the network: start a simulator in every converter namespace (a whole
# site in each site namespace), record the prefix and the simulators' PIDs, then
# end with the given code or wait.
inside='
    echo "$OSTRIK_TESTNET_PREFIX" > "$WORK/prefix"
    start() {
        ns=$1
        shift
        ip netns exec "$ns" "$SIMULATOR" --quiet "$@" > "$WORK/ready.$ns" 2>/dev/null &
        echo $! >> "$WORK/pids"
    }
    for entry in $OSTRIK_TESTNET_SIMS $OSTRIK_TESTNET_ROUTED_SIMS $OSTRIK_TESTNET_SECOND_SIMS; do
        start "${entry%%=*}"
    done
    if [ -n "$OSTRIK_TESTNET_SITE_NS" ]; then
        start "$OSTRIK_TESTNET_SITE_NS" --first-address "$OSTRIK_TESTNET_SITE_FIRST_IP" --count "$OSTRIK_TESTNET_SITE_COUNT"
    fi
    if [ -n "$OSTRIK_TESTNET_ROUTED_SITE_NS" ]; then
        start "$OSTRIK_TESTNET_ROUTED_SITE_NS" --first-address "$OSTRIK_TESTNET_ROUTED_SITE_FIRST_IP" \
            --count "$OSTRIK_TESTNET_ROUTED_SITE_COUNT"
    fi
    for file in "$WORK"/ready.*; do
        for attempt in $(seq 50); do grep -q ready "$file" && break; sleep 0.1; done
    done
    echo "$$" >> "$WORK/pids"
    touch "$WORK/started"
    if [ "$MODE" = wait ]; then sleep 60; fi
    exit 7
'

# Running: it exists and is not a zombie. A process that is just being reaped
# may vanish between the two looks; that counts as ended.
still_runs() {
    local state
    state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
    [[ -n $state && $state != Z ]]
}

nothing_left() {
    local prefix pid attempt
    prefix=$(cat "$work/prefix")
    [[ $prefix =~ ^odm[0-9]+$ ]] || return 1
    if ip netns list | grep -q "^$prefix-"; then
        echo "namespaces left: $(ip netns list | grep "^$prefix-" | tr '\n' ' ')" >&2
        return 1
    fi
    for pid in $(cat "$work/pids"); do
        # A killed process needs a moment to finish exiting after it left its namespace.
        for attempt in $(seq 50); do
            still_runs "$pid" || break
            sleep 0.1
        done
        if still_runs "$pid"; then
            echo "process $pid still runs: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)" >&2
            return 1
        fi
    done
}

export WORK=$work SIMULATOR=$simulator

# The command ends by itself with code 7 while the simulators still run: two on
# the tool's segment, a site of 5, one behind the router and a site of 3 there, one
# on the tool's second segment.
status=0
MODE=exit bash "$here/testnet.sh" --site 5 --routed 1 --routed-site 3 --second-segment 1 2 -- bash -c "$inside" ||
    status=$?
check "the command's exit code is passed on (got $status)" '((status == 7))'
check "the simulators got ready" '[[ $(cat "$work"/ready.* | grep -c ready) == 6 ]]'
check "nothing is left after a normal end" nothing_left

# testnet.sh is stopped from outside while its command still runs; the layout
# comes from the environment this time.
rm -f "$work"/*
MODE=wait OSTRIK_TESTNET_LAYOUT="--site 2 --routed-site 2" bash "$here/testnet.sh" 1 -- bash -c "$inside" &
harness=$!
for attempt in $(seq 100); do [[ -e $work/started ]] && break; sleep 0.1; done
check "the network was built" '[[ -e $work/started ]]'
kill -TERM "$harness"
status=0
wait "$harness" || status=$?
check "SIGTERM ends testnet.sh with 143 (got $status)" '((status == 143))'
check "nothing is left after SIGTERM" nothing_left

# A layout out of range is a usage error, and nothing is built.
for layout in "--site 1023" "--routed 201" "--routed-site x" "--second-segment 201" "--router 1"; do
    status=0
    bash "$here/testnet.sh" $layout 1 -- true 2>/dev/null &
    harness=$!
    wait "$harness" || status=$?
    check "testnet.sh $layout ... ends with 2 (got $status)" '((status == 2))'
    check "testnet.sh $layout ... builds nothing" '! ip netns list | grep -q "^odm$harness-"'
done

((failures == 0)) && echo "testnet.sh tears down its network"
exit $((failures > 0))

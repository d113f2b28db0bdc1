#!/usr/bin/env bash
# Builds the tool twice and runs the whole test suite on each build: a plain build, and
# a build under AddressSanitizer and UndefinedBehaviorSanitizer. Run as root: the network
# tests build private network namespaces of their own.
#
# Most tests spend their time waiting for the network's time-outs, not on the processor,
# so the two suites run side by side once both builds are made; the fuzz run, which keeps
# every core busy, runs alone after them.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/deps.sh"

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

build() {
    local dir=$1
    shift
    cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir"
}

# Line tables are enough for a failing test's backtrace and cost a fifth less to compile
# than full debugging information.
build "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
build "$root/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DOSTRIK_SANITIZE=ON

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

ctest --test-dir "$root/build" --output-on-failure -j "$jobs" -E '^FuzzTargets$' \
    >"$logs/plain" 2>&1 &
plain=$!
ctest --test-dir "$root/build-sanitize" --output-on-failure -j "$jobs" \
    >"$logs/sanitize" 2>&1 &
sanitize=$!

failed=0
echo "== plain build: $root/build"
wait "$plain" || failed=1
cat "$logs/plain"
echo "== sanitizer build: $root/build-sanitize"
wait "$sanitize" || failed=1
cat "$logs/sanitize"

echo "== fuzz run (plain build)"
ctest --test-dir "$root/build" --output-on-failure -R '^FuzzTargets$' || failed=1

if ((failed)); then
    echo "test.sh: some tests failed (see above)" >&2
fi
exit "$failed"

#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   tests/fuzz/run.sh [SECONDS] [FOLDER]
# SECONDS per target (default 20); FOLDER holds the build, the working corpora, the
# logs and any crashing inputs (default build-fuzz/ at the top of the tree).
# A target runs in one process on one core, so as many targets run at once as the
# machine has cores (OSTRIK_FUZZ_JOBS to choose); each still gets its SECONDS.
# The committed seed corpora under tests/fuzz/corpus/ are only read, never added to.
# Exits non-zero when a target crashes, breaks an invariant, leaks or hangs.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-20}
folder=$(mkdir -p "${2:-$root/build-fuzz}" && cd "${2:-$root/build-fuzz}" && pwd)
targets=(DiscoveryReplyFuzzer ConfigReplyFuzzer MacTextFuzzer ModbusFrameFuzzer RegistryTextFuzzer ImportFuzzer)

compiler=$(command -v clang++-14 || command -v clang++ || true)
if [[ -z $compiler ]]; then
    echo "run.sh: clang++ not found (scripts/deps.sh installs it)" >&2
    exit 2
fi

# Configured once; the build step configures again by itself when a CMake file changes.
# A configuration that failed half-way leaves a cache but no build file: configured again.
if [[ ! -f $folder/targets/build.ninja ]]; then
    cmake -S "$here/targets" -B "$folder/targets" -G Ninja \
        -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
if ! cmake --build "$folder/targets" -j 2 >"$folder/build.log" 2>&1; then
    cat "$folder/build.log"
    echo "run.sh: the fuzz targets did not build" >&2
    exit 2
fi

# Scratch registry files go to the build folder, where a crashed run's leftovers can stay.
export TMPDIR=$folder/tmp
mkdir -p "$TMPDIR"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# One target's run; its outcome goes to its summary file, for the report in order.
run_target() {
    local target=$1
    # New inputs go to the working corpus in the build folder; the seeds are read only.
    local work=$folder/corpus/$target
    local findings=$folder/findings/$target
    local log=$folder/logs/$target.log
    local summary=$folder/logs/$target.summary
    mkdir -p "$work" "$findings" "$(dirname "$log")"
    local start=$SECONDS
    if "$folder/targets/$target" "$work" "$here/corpus/$target" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$findings/" >"$log" 2>&1; then
        local runs
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        echo "$target: no findings, ${runs:-?} runs in $((SECONDS - start)) s" >"$summary"
    else
        {
            echo "$target: FAILED after $((SECONDS - start)) s; input and log in $findings/ and $log"
            tail -n 40 "$log"
        } >"$summary"
        touch "$folder/logs/$target.failed"
    fi
}

jobs=${OSTRIK_FUZZ_JOBS:-$(nproc)}
rm -f "$folder"/logs/*.summary "$folder"/logs/*.failed
running=0
for target in "${targets[@]}"; do
    if ((running >= jobs)); then
        wait -n || true # outcomes are read from the summary files below
        running=$((running - 1))
    fi
    run_target "$target" &
    running=$((running + 1))
done
wait || true

failed=()
for target in "${targets[@]}"; do
    if [[ ! -f $folder/logs/$target.summary ]]; then
        echo "$target: FAILED, its run ended without an outcome"
        failed+=("$target")
        continue
    fi
    cat "$folder/logs/$target.summary"
    if [[ -e $folder/logs/$target.failed ]]; then
        failed+=("$target")
    fi
done

if ((${#failed[@]})); then
    echo "Fuzz findings in: ${failed[*]}"
    exit 1
fi

# Shared by the fuzz commands: builds one libFuzzer target with clang in build-fuzz/ and
# runs it for a bounded time, reporting the executions and findings.
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"

# fuzz TARGET SECONDS [SEEDS...]: fails when the fuzzer stops early or finds anything.
fuzz() {
    local target=$1 seconds=$2
    shift 2
    install_packages "${BUILD_PACKAGES[@]}" clang-14 libclang-rt-14-dev
    local dir=$TOP/build-fuzz
    cmake -S "$TOP" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DVELMORA_FUZZ=ON >/dev/null
    cmake --build "$dir" --target "$target"

    local work=$dir/$target
    local findings=$work/findings-$(date +%Y%m%d-%H%M%S)
    mkdir -p "$work/corpus" "$findings"
    local status=0
    "$dir/tests/$target" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$findings/" "$work/corpus" "$@" >"$work/log" 2>&1 || status=$?

    local executions found
    executions=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$work/log" | grep -oE '[0-9]+$' || echo 0)
    found=$(find "$findings" -type f | wc -l)
    echo "Executions: ${executions:-0} in ${seconds} s"
    echo "Findings: $found"
    if [ "$status" != 0 ] || [ "$found" != 0 ]; then
        echo "The fuzzer stopped with status $status; reproducers in $findings, log in $work/log:"
        tail -n 40 "$work/log"
        return 1
    fi
    rmdir "$findings"
}

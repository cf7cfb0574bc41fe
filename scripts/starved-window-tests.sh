#!/usr/bin/env bash
# Runs the window's tests on a starved processor: bound to one core that three busy loops,
# started before them, already keep busy. A test that assumes a dialog opens or a run ends
# within some time fails or hangs here first; run this before a change to the window's tests
# lands. Each round is bounded (ROUND_SECONDS, default 900) and the busy loops always end.
#   scripts/starved-window-tests.sh [ROUNDS] [GTEST_FILTER]
# ROUNDS defaults to 2; the filter to the dialog, import and stop tests (MainWindowTest.*
# runs them all). Builds the default preset first.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-2}
filter=${2:-'MainWindowTest.*Dialog*:MainWindowTest.*Import*:MainWindowTest.*Stop*:MainWindowTest.*Closing*:MainWindowTest.*Chinese*'}
export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd)} CCACHE_NOHASHDIR=true
cmake --preset default >/dev/null
cmake --build --preset default --parallel 2 --target app_tests
tests=build/default/tests/app/app_tests
core=$(($(nproc) - 1))

busy=()
stop_busy() {
    for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap stop_busy EXIT
for _ in 1 2 3; do
    taskset -c "$core" sh -c 'while :; do :; done' &
    busy+=($!)
done

failed=0
for round in $(seq "$rounds"); do
    started=$SECONDS
    echo "== round $round: $filter on core $core beside three busy loops"
    if ! QT_QPA_PLATFORM=offscreen timeout -k 10 "${ROUND_SECONDS:-900}" \
        taskset -c "$core" "$tests" --gtest_filter="$filter" --gtest_brief=1; then
        echo "== round $round FAILED (exit status $?)" >&2
        failed=1
    fi
    echo "== round $round took $((SECONDS - started)) s"
done
exit "$failed"

#!/usr/bin/env bash
# An account's pace against the fake index service, in ratios:
#  1. keywords an account gives in an hour at the default jitter, five keywords a request,
#     against 5 x 3,600 x pace (goal: at least 0.95). The default pace (0.1) would take an
#     hour to measure; the run is scaled to RATE (default 1 request a second) for SECONDS
#     (default 30): the ratio is the same, the jitter being a share of each gap.
#  2. two batch processes on one account sharing one store at --rate 1: the shortest gap
#     between two requests at the service against 1 s (goal: at least 0.95).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${CORVANTA_BUILD:-build/default}
rate=${RATE:-1}
seconds=${SECONDS_RUN:-30}
work=$(mktemp -d)
fake=""
trap '[ -n "$fake" ] && kill "$fake" 2>/dev/null; rm -rf "$work"' EXIT

start_fake() {
    "$build/fake/corvanta-fake-index" --port 0 --accept-cookie "" --quiet \
        >"$work/fake.out" 2>"$work/fake.err" &
    fake=$!
    for _ in $(seq 100); do [ -s "$work/fake.out" ] && break; sleep 0.05; done
    endpoint=$(head -n 1 "$work/fake.out")
}
stop_fake() {
    kill -INT "$fake"
    wait "$fake" 2>/dev/null || true
    fake=""
}

# 1. Keywords per account-hour.
keywords=$(awk -v r="$rate" -v s="$seconds" 'BEGIN { printf "%d", 5 * r * s }')
for ((i = 0; i < keywords; i++)); do echo "hour$i"; done >"$work/hour.txt"
start_fake
begin=$(date +%s.%N)
"$build/src/cli/corvanta-cli" query "$work/hour.txt" -o "$work/hour.csv" --cookie BDUSS=one \
    --rate "$rate" --endpoint "$endpoint" --store "$work/hour.sqlite" --progress-every 0 \
    2>"$work/hour.err" || true
end=$(date +%s.%N)
stop_fake
awk -v n="$keywords" -v b="$begin" -v e="$end" -v r="$rate" 'BEGIN {
    # The first request goes at once: n/5 requests take n/5 - 1 gaps (the start of the process
    # and the last answer counted in, against the account).
    perHour = 5 * 3600 * (n / 5 - 1) / (e - b);
    allowed = 5 * 3600 * r;
    printf "account-hour: %d keywords in %.1f s at %s requests/s: %.0f keywords an hour of the %.0f allowed, ratio %.3f (goal 0.95); at the default pace 0.1 that is %.0f keywords an hour\n",
           n, e - b, r, perHour, allowed, perHour / allowed, perHour / allowed * 1800
}'

# 2. Two processes, one account, one store, --rate 1.
for name in a b; do
    for ((i = 0; i < 8; i++)); do echo "$name$i"; done >"$work/$name.txt"
done
start_fake
for name in a b; do
    "$build/src/cli/corvanta-cli" query "$work/$name.txt" -o "$work/$name.csv" \
        --cookie BDUSS=shared --rate 1 --request-form plain --threads 4 \
        --endpoint "$endpoint" --store "$work/shared.sqlite" --progress-every 0 \
        2>"$work/$name.err" &
done
wait %2 %3 2>/dev/null || true
stop_fake
gap=$(sed -n 's/^shortest gap: \([0-9]*\) ms.*/\1/p' "$work/fake.err")
awk -v g="${gap:-0}" 'BEGIN {
    printf "two processes at --rate 1 on one account: shortest gap %d ms, ratio %.3f of 1 s (goal 0.95)\n", g, g / 1000
}'

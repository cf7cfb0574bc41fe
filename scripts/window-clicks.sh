#!/usr/bin/env bash
# Drives the real window by clicks on a virtual X display (Xvfb, xdotool), against the fake
# index service: imports 3,000 keywords (600 requests of five, a run of several seconds)
# through Qt's file dialog, starts a run, stops it with the same button, then selects every
# row and copies it. Checks the caption after the stop and the copied text (read back with
# Python's Tk clipboard). Needs a built default preset.
set -euo pipefail
cd "$(dirname "$0")/.."
app=build/default/src/app/corvanta
fake=build/default/fake/corvanta-fake-index
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
display=":$((150 + RANDOM % 100))"
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY="$display" QT_QPA_PLATFORM=xcb HOME="$work" XDG_CONFIG_HOME="$work/config"
port=$((20000 + RANDOM % 20000))
"$fake" --port "$port" --latency-ms 200 --quiet &
pids+=($!)
for i in $(seq 0 2999); do echo "click$i"; done > "$work/keywords.txt"
sleep 1
# No pace against the fake service, which blocks no one.
# Sets `window` to the window's id once it is up (10 s at most).
find_window() {
    window=""
    for _ in $(seq 50); do
        window=$(xdotool search --name '^Corvanta' 2>/dev/null | head -1) && [ -n "$window" ] && break
        sleep 0.2
    done
    [ -n "$window" ]
}
"$app" --endpoint "http://127.0.0.1:$port" --rate 0 >"$work/app.log" 2>&1 &
pids+=($!)
find_window || { echo "the window did not appear"; exit 1; }
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 0.3; }
caption() { xdotool getwindowname "$window"; }
fail() { echo "FAIL: $*"; exit 1; }

click 49 432 # 导入关键词
sleep 1
xdotool type --delay 5 "$work/keywords.txt"
xdotool key Return
sleep 1
click 256 481 # the cookie box
xdotool type --delay 5 "BDUSS=corvanta-demo"
click 420 432 # 查询
sleep 1
case "$(caption)" in "Corvanta - 查询中"*) ;; *) fail "no run under way: $(caption)" ;; esac
click 420 432 # 停止
sleep 1
after=$(caption)
case "$after" in *"查询完成"*"未查询"*) echo "stop: $after" ;; *) fail "the stop did not end the run: $after" ;; esac
click 100 70 # a row of the list
xdotool key ctrl+a ctrl+c
sleep 0.5
python3 - "$work" <<'PY'
import sys, tkinter
root = tkinter.Tk()
text = root.clipboard_get()
lines = text.rstrip("\n").split("\n")
assert lines[0] == "序号\t关键词\tPC指数\t移动指数\t总指数", lines[0]
assert len(lines) == 3001, len(lines)
assert lines[1].startswith("1\tclick0\t"), lines[1]
marked = sum(1 for line in lines[1:] if line.endswith("\t未查询"))
print(f"copy: {len(lines) - 1} rows with titles, {marked} marked 未查询")
open(sys.argv[1] + "/answered", "w").write(str(len(lines) - 1 - marked))
PY

# Killed outright during a second run and started again: the list comes back from the store,
# every row answered before the kill with its figures.
click 420 432 # 查询 again: a run under way when the window is killed
sleep 1
kill -9 "$(pgrep -f "corvanta --endpoint http://127.0.0.1:$port" | head -1)"
sleep 1
"$app" --endpoint "http://127.0.0.1:$port" --rate 0 >"$work/app2.log" 2>&1 &
pids+=($!)
find_window || fail "the window did not appear again"
sleep 1
click 100 70
xdotool key ctrl+a ctrl+c
sleep 0.5
python3 - "$work" <<'PY'
import sys, tkinter
root = tkinter.Tk()
lines = root.clipboard_get().rstrip("\n").split("\n")
assert len(lines) == 3001, f"{len(lines) - 1} rows came back, not 3000"
answered = sum(1 for line in lines[1:] if line.split("\t")[4].isdigit())
before = int(open(sys.argv[1] + "/answered").read())
assert answered >= before, f"{answered} rows with figures came back, {before} before the kill"
print(f"after a kill: 3000 rows back, {answered} with their figures ({before} before the second run)")
PY
echo "PASS"

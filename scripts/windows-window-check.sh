#!/usr/bin/env bash
# The window under Wine, on a virtual X display, driven by clicks and keys as a user would:
# import a keyword file through the file dialog, paste the cookie, query the fake index
# service (the Linux build, on loopback), export the list through the dialog. The exported
# workbook must read back as the one the Linux batch mode writes for the same keywords, and
# the window is saved as docs/window-windows.png (beside docs/window.png from Linux).
# Wine's prefix gets the fonts of a Chinese Windows under their names (the Chinese UI fonts
# drawn by WenQuanYi Micro Hei, SimSun-ExtB for the characters beyond the BMP by HanaMinB),
# so that the Chinese text renders as it would there.
#   scripts/windows-window-check.sh [STAGED-RELEASE-FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${CORVANTA_WINDOWS_BUILD:-$root/build/windows}
version=$(sed -nE 's/^project\(Corvanta VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
stage=${1:-$build/stage/Corvanta-$version-win64}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
linux=$root/build/default
say() { echo "windows-window-check: $*"; }
windows_path() { echo "Z:${1//\//\\}"; } # Wine's drive Z: is the root folder
die() {
    echo "windows-window-check: $*" >&2
    exit 1
}
[ -f "$stage/corvanta.exe" ] || die "no $stage/corvanta.exe: run scripts/windows-release.sh first"
if [ ! -x "$linux/src/cli/corvanta-cli" ] || [ ! -x "$linux/fake/corvanta-fake-index" ]; then
    cmake --preset default >/dev/null
    nice -n 10 cmake --build --preset default --target corvanta-cli corvanta-fake-index >/dev/null
fi

export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
export WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$wine" wineboot --init >/dev/null 2>&1 || true
fi
cat >"$build/fonts.reg" <<'EOF'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"Microsoft YaHei"="WenQuanYi Micro Hei"
"Microsoft YaHei UI"="WenQuanYi Micro Hei"
"SimSun"="WenQuanYi Micro Hei"
"NSimSun"="WenQuanYi Micro Hei"
"SimHei"="WenQuanYi Micro Hei"
"SimSun-ExtB"="HanaMinB"
EOF
"$wine" regedit "$(windows_path "$build/fonts.reg")" >/dev/null 2>&1 || die "regedit failed"

work=$build/window-check
rm -rf "$work"
# The window starts with the list its store kept: this check starts with an empty store. The
# Linux batch mode it is compared with keeps its store in the check's folder, never the user's.
rm -rf "$WINEPREFIX"/drive_c/users/*/AppData/Local/Corvanta
export XDG_DATA_HOME=$work/linux-data
mkdir -p "$work/in" "$work/out folder"
printf '手机\r\n笔记本电脑\r\n𠀀字\r\nabc 测试\r\n平板电脑\r\n' >"$work/in/keywords.txt"

pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    "$wineserver" -k 2>/dev/null || true
}
trap cleanup EXIT
"$linux/fake/corvanta-fake-index" --port 0 --quiet --accept-cookie BDUSS=ok \
    >"$work/fake.out" 2>"$work/fake.err" &
pids+=($!)
for _ in $(seq 100); do
    [ -s "$work/fake.out" ] && break
    sleep 0.1
done
endpoint=$(head -1 "$work/fake.out")
[[ $endpoint == http://* ]] || die "the fake index service did not start"

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do
    [ -s "$work/display" ] && break
    sleep 0.2
done
export DISPLAY=:$(head -1 "$work/display")
# Wine's desktop process keeps the display it was started with: one started before (by the
# prefix's set-up above, or the suites' runs) would put the window on no display at all.
"$wineserver" -k 2>/dev/null && "$wineserver" -w 2>/dev/null || true

"$wine" "$stage/corvanta.exe" --endpoint "$endpoint" >"$work/window.log" 2>&1 &
pids+=($!)
window=""
for _ in $(seq 180); do
    window=$(xdotool search --onlyvisible --name '^Corvanta' 2>/dev/null | head -1 || true)
    [ -n "$window" ] && break
    sleep 0.5
done
[ -n "$window" ] || die "the window did not open within 90 s ($(tail -3 "$work/window.log"))"
sleep 2

# The X window may hold Wine's own frame around the client area (577 x 518).
eval "$(xdotool getwindowgeometry --shell "$window")"
border=$(((WIDTH - 577) / 2))
top=$((HEIGHT - 518 - border))
click() { # x y in the client area
    xdotool mousemove --window "$window" $((border + $1)) $((top + $2)) click 1
    sleep 1
}
dialog_open() { # waits for a new top-level window other than the main one
    local id=""
    for _ in $(seq 40); do
        id=$(xdotool search --onlyvisible --name '.' 2>/dev/null | grep -vx "$window" | tail -1 || true)
        [ -n "$id" ] && break
        sleep 0.5
    done
    [ -n "$id" ] || die "no dialog opened"
    sleep 1
    echo "$id"
}
dialog_closed() { # waits until no window but the main one shows
    for _ in $(seq 60); do
        [ -z "$(xdotool search --onlyvisible --name '.' 2>/dev/null | grep -vx "$window" || true)" ] &&
            return 0
        sleep 0.5
    done
    die "a dialog stayed open"
}
type_path() { # the file name field has the focus when the dialog opens
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 30 "$1"
    xdotool key Return
    sleep 2
}

# Import through the dialog.
click 49 432
dialog_open >/dev/null
type_path "$(windows_path "$work/in/keywords.txt")"
# Keys typed while the dialog is still closing would go to it, not to the cookie box.
dialog_closed
# The cookie, then the query.
click 256 481
xdotool type --delay 20 "BDUSS=ok"
click 420 432
for _ in $(seq 60); do
    xdotool getwindowname "$window" | grep -qE '成功|succeeded|[0-9]+ *失败' && break
    sleep 1
done
say "after the query the caption reads: $(xdotool getwindowname "$window")"
sleep 1
mkdir -p "$root/docs"
import -window "$window" -crop "577x518+$border+$top" +repage "$root/docs/window-windows.png"
say "saved docs/window-windows.png"
# Export through the dialog.
click 524 432
dialog_open >/dev/null
type_path "$(windows_path "$work/out folder")\\list.xlsx"
for _ in $(seq 20); do
    [ -f "$work/out folder/list.xlsx" ] && break
    sleep 0.5
done
[ -f "$work/out folder/list.xlsx" ] || die "the export wrote no list.xlsx ($(ls "$work/out folder"))"

# The same keywords through the Linux batch mode: the same workbook, as a reader sees it.
(cd "$work" && "$linux/src/cli/corvanta-cli" query in/keywords.txt -o linux.xlsx --cookie BDUSS=ok \
    --endpoint "$endpoint" --progress-every 0 >/dev/null 2>&1) || true
dump() { /usr/bin/python3 "$root/tests/export/dump_workbook.py" "$1" 2>&1; }
if [ "$(dump "$work/out folder/list.xlsx")" != "$(dump "$work/linux.xlsx")" ]; then
    diff <(dump "$work/linux.xlsx") <(dump "$work/out folder/list.xlsx") | head -10 >&2 || true
    die "the window's export differs from the Linux batch mode's"
fi
say "the export under Wine reads back as the Linux batch mode's ($(dump "$work/linux.xlsx" | grep -c value=) cells)"
say "passed"

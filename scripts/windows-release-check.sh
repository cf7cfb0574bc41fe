#!/usr/bin/env bash
# Checks a Windows release under Wine, in a fresh Wine prefix, on a virtual X display:
#   - the zip, unpacked into a folder whose name holds blanks and Chinese characters: the batch
#     mode answers --version, the window opens;
#   - the installer: msiexec /qn installs the programs under Program Files, the Start-menu
#     shortcut and the entry in the list of installed programs; the installed window opens;
#     msiexec /x /qn removes all of it again.
#   scripts/windows-release-check.sh ZIP MSI
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
zip=$(realpath "${1:?zip}")
msi=$(realpath "${2:?msi}")
build=${CORVANTA_WINDOWS_BUILD:-$root/build/windows}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
failed=0
fail() {
    echo "windows-release-check: $*" >&2
    failed=1
}
say() { echo "windows-release-check: $*"; }
windows_path() { echo "Z:${1//\//\\}"; } # Wine's drive Z: is the root folder

export WINEPREFIX=$build/wine-release
export WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=" # no offer to install .NET or the HTML engine
rm -rf "$WINEPREFIX"
drive_c=$WINEPREFIX/drive_c

# A virtual display for the window.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$build/release-display" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; "$wineserver" -k 2>/dev/null || true' EXIT
for _ in $(seq 50); do
    [ -s "$build/release-display" ] && break
    sleep 0.2
done
export DISPLAY=:$(head -1 "$build/release-display")
# The prefix is made with the display set: Wine's desktop process, started with the prefix's
# first program, keeps the display it was started with for every later window.
"$wine" wineboot --init >/dev/null 2>&1 || true

# Starts the window, waits for it to show, then closes it. $1: its Windows path.
window_opens() {
    local exe=$1 id=""
    "$wine" "$exe" >"$build/release-window.log" 2>&1 &
    local pid=$!
    for _ in $(seq 120); do
        id=$(xdotool search --onlyvisible --name 'Corvanta' 2>/dev/null | head -1 || true)
        [ -n "$id" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.5
    done
    if [ -z "$id" ]; then
        fail "$exe: no window within 60 s ($(tail -3 "$build/release-window.log" | tr '\n' ' '))"
        kill "$pid" 2>/dev/null || true
        return
    fi
    say "$exe: window \"$(xdotool getwindowname "$id")\" opened"
    # As a click on the window's close box: Wine's taskkill (without /f) sends WM_CLOSE to the
    # program's top-level windows. (Destroying the X window, with no window manager, closes
    # nothing on Wine's side.)
    "$wine" taskkill /im corvanta.exe >/dev/null 2>&1 || true
    for _ in $(seq 40); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.5
    done
    if kill -0 "$pid" 2>/dev/null; then
        fail "$exe: still running 20 s after its window was closed"
        kill "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
}

# --- The zip -----------------------------------------------------------------------------
unpacked="$drive_c/用户 文件/解压 后"
mkdir -p "$unpacked"
unzip -q "$zip" -d "$unpacked"
folder=$(find "$unpacked" -mindepth 1 -maxdepth 1 -type d -print -quit)
version=$("$wine" "$folder/corvanta-cli.exe" --version 2>&1 | tr -d '\r' || true)
if [[ $version == corvanta-cli\ * ]]; then
    say "zip: $version from \"${folder#"$drive_c"/}\""
else
    fail "zip: corvanta-cli.exe --version gave '$version'"
fi
window_opens "$folder/corvanta.exe"

# --- The installer ------------------------------------------------------------------------
installed="$drive_c/Program Files/Corvanta"
# The shortcut: the machine's Start menu, or the installing user's (where Wine puts it).
shortcut_found() {
    find "$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs" \
        "$drive_c/users" -path '*Start Menu/Programs/Corvanta.lnk' 2>/dev/null | grep -q .
}
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
"$wine" msiexec /i "$(windows_path "$msi")" /qn \
    >"$build/release-msi.log" 2>&1 || fail "msiexec /i failed (see $build/release-msi.log)"
for file in corvanta.exe corvanta-cli.exe Qt6Widgets.dll platforms/qwindows.dll \
    styles/qwindowsvistastyle.dll translations/qtbase_zh_CN.qm README.txt; do
    [ -f "$installed/$file" ] || fail "installer: no $file under Program Files\\Corvanta"
done
shortcut_found || fail "installer: no Start-menu shortcut"
"$wine" reg query "$uninstall_key" /s 2>/dev/null | tr -d '\r' | grep -q 'DisplayName.*Corvanta' ||
    fail "installer: no entry in the list of installed programs"
if [ "$failed" -eq 0 ]; then
    say "installer: $(find "$installed" -type f | wc -l) files under Program Files\\Corvanta, a Start-menu shortcut, an uninstall entry"
fi
window_opens "$installed/corvanta.exe"
"$wine" msiexec /x "$(windows_path "$msi")" /qn \
    >>"$build/release-msi.log" 2>&1 || fail "msiexec /x failed (see $build/release-msi.log)"
if [ -e "$installed/corvanta.exe" ] || shortcut_found; then
    fail "uninstall left the programs or the shortcut behind"
else
    say "installer: uninstalled, nothing left"
fi

if [ "$failed" -ne 0 ]; then
    echo "windows-release-check: FAILED" >&2
    exit 1
fi
say "passed"

#!/usr/bin/env bash
# Checks a Windows release under Wine, in a fresh Wine prefix, on a virtual X display:
#   - both programs' resources, as Windows reads them: version information (ProductName,
#     FileVersion, a Chinese FileDescription), an icon, and a manifest with per-monitor DPI
#     awareness, the UTF-8 code page, long paths, Common Controls 6 and Windows 10/11;
#   - the zip, unpacked into a folder whose name holds blanks and Chinese characters: the batch
#     mode answers --version, the window opens, the licence texts are there (Qt's LGPL among
#     them);
#   - the setup program, driven by keys as a user clicks through it (welcome, for whom, folder,
#     progress, finish): the programs and licences in the user's own programs folder without
#     administrator rights, a Start-menu shortcut, an entry in the list of installed programs
#     with icon, publisher, version and folder; run again over itself (an upgrade in place);
#     removed silently, nothing left;
#   - the installer: msiexec /qn installs the programs under Program Files, the Start-menu
#     shortcut and the entry in the list of installed programs; the installed window opens;
#     msiexec /x /qn removes all of it again.
#   scripts/windows-release-check.sh ZIP MSI SETUP.EXE
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
zip=$(realpath "${1:?zip}")
msi=$(realpath "${2:?msi}")
setup=$(realpath "${3:?setup program}")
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

# The licence texts a release folder must hold. $1: the folder, $2: what it is.
licences_present() {
    local file
    for file in LICENSE.txt licenses/README.txt licenses/qt.txt licenses/LGPL-3.0-only.txt \
        licenses/GPL-3.0.txt licenses/curl.txt licenses/pcre2.txt licenses/zlib-minizip.txt \
        licenses/expat.txt licenses/libxlsxwriter.txt licenses/nlohmann-json.txt \
        licenses/CLI11.txt licenses/mingw-runtime.txt; do
        [ -s "$1/$file" ] || fail "$2: no $file"
    done
    grep -q "GNU LESSER GENERAL PUBLIC LICENSE" "$1/licenses/LGPL-3.0-only.txt" 2>/dev/null ||
        fail "$2: licenses/LGPL-3.0-only.txt is not the LGPL"
}

# --- The zip -----------------------------------------------------------------------------
unpacked="$drive_c/用户 文件/解压 后"
mkdir -p "$unpacked"
unzip -q "$zip" -d "$unpacked"
folder=$(find "$unpacked" -mindepth 1 -maxdepth 1 -type d -print -quit)
licences_present "$folder" zip
[ "$failed" -ne 0 ] || say "zip: LICENSE.txt and the third-party licences (Qt's LGPL among them)"

# The resources, read by a small Windows program through the calls Explorer uses.
x86_64-w64-mingw32-gcc-posix -O2 -Wall -Wextra -o "$build/resource-probe.exe" \
    "$root/cmake/windows-check/resource-probe.c" -lversion -lshell32 ||
    fail "the resource probe did not build"
version_number=$(sed -nE 's/^project\(Corvanta VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")
manifest_settings="PerMonitorV2,activeCodePage,longPathAware,Microsoft.Windows.Common-Controls,8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"
timeout 60 "$wine" "$build/resource-probe.exe" "$(windows_path "$folder/corvanta.exe")" \
    "$(windows_path "$folder/corvanta-cli.exe")" 2>/dev/null | tr -d '\r' >"$build/release-resources.txt" ||
    fail "the resource probe could not read the programs"
for program in corvanta.exe corvanta-cli.exe; do
    IFS=$'\t' read -r _ product file_version description icons manifest \
        < <(grep "^$program"$'\t' "$build/release-resources.txt" || true)
    if [ "${product:-}" = Corvanta ] && [ "${file_version:-}" = "$version_number" ] &&
        echo "${description:-}" | grep -qP '\p{Han}' && [ "${icons:-0}" -ge 1 ] &&
        [ "${manifest:-}" = "$manifest_settings" ]; then
        say "$program: $product $file_version \"$description\", $icons icon, manifest with $manifest"
    else
        fail "$program: resources wrong: $(grep "^$program" "$build/release-resources.txt" || echo none)"
    fi
done
version=$("$wine" "$folder/corvanta-cli.exe" --version 2>&1 | tr -d '\r' || true)
if [[ $version == corvanta-cli\ * ]]; then
    say "zip: $version from \"${folder#"$drive_c"/}\""
else
    fail "zip: corvanta-cli.exe --version gave '$version'"
fi
window_opens "$folder/corvanta.exe"

# --- The setup program --------------------------------------------------------------------
# By keys, as a user clicks "下一步" through it: welcome, for whom (the current user, the
# default), folder, then progress and the finish page, whose box starts the window.
per_user="$drive_c/users/$(id -un)/AppData/Local/Programs/Corvanta"
setup_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Corvanta'
timeout 300 "$wine" "$(windows_path "$setup")" >"$build/release-setup.log" 2>&1 &
setup_pid=$!
setup_window=""
for _ in $(seq 120); do
    setup_window=$(xdotool search --onlyvisible --name 'Corvanta.*安装' 2>/dev/null | head -1 || true)
    [ -n "$setup_window" ] && break
    sleep 0.5
done
if [ -z "$setup_window" ]; then
    fail "setup: no window captioned \"Corvanta ... 安装\" within 60 s"
else
    page_shot() { timeout 10 import -window "$setup_window" -depth 8 rgb:- 2>/dev/null | md5sum; }
    # Enter on the page shown, then wait (bounded) until the window shows something else.
    next_page() {
        local before
        before=$(page_shot)
        xdotool windowactivate --sync "$setup_window" >/dev/null 2>&1 || true
        xdotool key --window "$setup_window" Return 2>/dev/null || true
        for _ in $(seq 40); do
            [ "$(page_shot)" != "$before" ] && return 0
            sleep 0.25
        done
        return 1
    }
    pages=0
    for page in 欢迎 安装对象 文件夹; do
        next_page || fail "setup: the $page page did not move on"
        pages=$((pages + 1))
    done
    # Progress: the uninstaller is written after every file.
    for _ in $(seq 240); do
        [ -f "$per_user/uninstall.exe" ] && break
        sleep 0.5
    done
    # The finish page, with "运行 Corvanta" ticked: Enter closes the setup and starts the
    # window. (Enter while the progress page still shows does nothing: its button is off.)
    for _ in 1 2 3; do
        kill -0 "$setup_pid" 2>/dev/null || break
        next_page || true
    done
    pages=$((pages + 1))
fi
for _ in $(seq 60); do
    kill -0 "$setup_pid" 2>/dev/null || break
    sleep 0.5
done
kill "$setup_pid" 2>/dev/null || true
wait "$setup_pid" 2>/dev/null || true
# The finish page starts the window: wait for it, then close it as its close box would.
started=""
for _ in $(seq 120); do
    started=$(xdotool search --onlyvisible --name '^Corvanta$' 2>/dev/null | head -1 || true)
    [ -n "$started" ] && break
    sleep 0.5
done
if [ -n "$started" ]; then
    say "setup: the finish page started the window \"$(xdotool getwindowname "$started" 2>/dev/null)\""
else
    fail "setup: the finish page did not start the window"
fi
"$wine" taskkill /im corvanta.exe >/dev/null 2>&1 || true
for _ in $(seq 40); do
    xdotool search --onlyvisible --name '^Corvanta$' >/dev/null 2>&1 || break
    sleep 0.5
done
for file in corvanta.exe corvanta-cli.exe Qt6Widgets.dll platforms/qwindows.dll uninstall.exe; do
    [ -f "$per_user/$file" ] || fail "setup: no $file in the user's programs folder"
done
licences_present "$per_user" setup
entry=$("$wine" reg query "$setup_key" 2>/dev/null | tr -d '\r' || true)
for value in "DisplayName.*Corvanta" "DisplayVersion.*$version_number" "Publisher.*Corvanta" \
    "DisplayIcon.*corvanta.exe" "InstallLocation.*Programs.Corvanta" "UninstallString.*uninstall.exe"; do
    echo "$entry" | grep -q "$value" || fail "setup: the uninstall entry has no $value"
done
if [ "$failed" -eq 0 ]; then
    say "setup: clicked through ($pages pages): $(find "$per_user" -type f | wc -l) files in the user's programs folder, the licences, an uninstall entry with icon, publisher, version and folder"
fi
# Again over itself, silently: the earlier install is removed first, the new one in its place.
timeout 120 "$wine" "$(windows_path "$setup")" /S /CurrentUser >>"$build/release-setup.log" 2>&1 ||
    fail "setup /S over an installed copy failed"
[ -f "$per_user/corvanta.exe" ] && [ -f "$per_user/uninstall.exe" ] ||
    fail "setup over an installed copy left no program"
timeout 120 "$wine" "$(windows_path "$per_user/uninstall.exe")" /S /CurrentUser \
    >>"$build/release-setup.log" 2>&1 || fail "the uninstaller failed"
# The silent uninstaller goes on in a copy of itself: wait for the folder to go.
for _ in $(seq 60); do
    [ -e "$per_user" ] || break
    sleep 0.5
done
if [ -e "$per_user" ] || "$wine" reg query "$setup_key" >/dev/null 2>&1; then
    fail "setup: uninstalling left $(find "$per_user" 2>/dev/null | head -3 | tr '\n' ' ')or the entry behind"
else
    say "setup: installed again over itself, then uninstalled, nothing left"
fi

# --- The installer package ------------------------------------------------------------------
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
licences_present "$installed" installer
# The key that holds DisplayName Corvanta, whole (reg lists a key's values by name).
msi_entry=$("$wine" reg query "$uninstall_key" /s 2>/dev/null | tr -d '\r' |
    awk -v RS= '/DisplayName[^\n]*Corvanta/' || true)
for value in "DisplayIcon.*corvanta.exe" "InstallLocation.*Program Files.Corvanta" "Publisher.*Corvanta"; do
    grep -q "$value" <<<"$msi_entry" || fail "installer: the uninstall entry has no $value"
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

#!/usr/bin/env bash
# The Windows release, from a clean clone on Debian 12:
#   1. installs what it needs (mingw-w64, Wine, msitools, the deb-src lines) and builds the
#      Windows libraries from Debian's sources, or reuses them (scripts/windows-libraries.sh);
#   2. cross-builds corvanta-cli.exe (everything linked in) and corvanta.exe (the window, with
#      the Qt DLLs it ships beside it);
#   3. writes dist/Corvanta-VERSION-win64.zip, dist/Corvanta-VERSION-win64-setup.exe (the
#      setup program people run: Chinese pages, per-user or per-machine) and
#      dist/Corvanta-VERSION-win64.msi (for administrators' silent installs), each with the
#      licence texts;
#   4. checks them under Wine: the programs' icon, version information and manifest; the zip
#      unpacked into a folder whose name has blanks and Chinese characters; the setup program
#      clicked through, run again over itself, and removed; the MSI installed with
#      msiexec /qn (files, Start-menu shortcut, the programs start), then uninstalled.
# scripts/windows-check.sh then drives the window it built under Wine by clicks.
# Fails with a message naming the step when any of this fails.
# Settings: CORVANTA_WINDOWS_CACHE (see windows-libraries.sh), CORVANTA_JOBS (2),
# CORVANTA_WINDOWS_BUILD (build/windows).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${CORVANTA_WINDOWS_BUILD:-$root/build/windows}
jobs=${CORVANTA_JOBS:-2}
host=x86_64-w64-mingw32
step="start"
trap 'status=$?; [ $status -eq 0 ] || echo "windows-release: FAILED while: $step (exit status $status)" >&2' EXIT
say() { echo "windows-release: $*"; }
die() {
    echo "windows-release: $*" >&2
    exit 1
}
started=$(date +%s)

step="installing packages"
# xdotool, imagemagick and the fonts: windows-check.sh drives the window under Wine with them.
packages=(wine64 wixl msitools nsis zip unzip xvfb xauth xdotool imagemagick fonts-wqy-microhei
    fonts-hanazono qt6-translations-l10n uuid-runtime)
bash scripts/setup.sh "${packages[@]}"

step="building the Windows libraries"
bash scripts/windows-libraries.sh libs qt
# shellcheck disable=SC1091
source "$build/libraries.env"
libs=$CORVANTA_WINDOWS_LIBS
qt=$CORVANTA_WINDOWS_QT
version=$(sed -nE 's/^project\(Corvanta VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || die "no version in CMakeLists.txt"

# -O2: GCC 12 gives false -Wrestrict warnings at -O3 in libstdc++'s string code.
common=(-G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
    "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
    -DCORVANTA_BUILD_TESTS=OFF -DCORVANTA_BUILD_BENCH=OFF)
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    # Paths inside the clone hashed relative to it: a fresh clone reuses an earlier one's work.
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=true
fi

step="cross-building corvanta-cli.exe"
say "$step"
CORVANTA_WINDOWS_PREFIXES=$libs cmake -S . -B "$build/cli" "${common[@]}" "${launcher[@]}" \
    -DCORVANTA_BUILD_APP=OFF >"$build/cli-configure.log" 2>&1 ||
    die "configuring corvanta-cli.exe failed: see $build/cli-configure.log"
CORVANTA_WINDOWS_PREFIXES=$libs nice -n 10 cmake --build "$build/cli" -j "$jobs" --target corvanta-cli

step="cross-building corvanta.exe"
say "$step"
# The window shares the C++ runtime DLLs with Qt: one runtime in the process.
export CORVANTA_WINDOWS_SHARED_RUNTIME=1
CORVANTA_WINDOWS_PREFIXES="$libs;$qt" cmake -S . -B "$build/app" "${common[@]}" "${launcher[@]}" \
    -DCORVANTA_BUILD_APP=ON -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >"$build/app-configure.log" 2>&1 ||
    die "configuring corvanta.exe failed: see $build/app-configure.log"
CORVANTA_WINDOWS_PREFIXES="$libs;$qt" nice -n 10 cmake --build "$build/app" -j "$jobs" --target corvanta
unset CORVANTA_WINDOWS_SHARED_RUNTIME

step="staging the release folder"
name=Corvanta-$version-win64
dist=$root/dist
stage=$build/stage/$name
rm -rf "$build/stage"
mkdir -p "$stage/platforms" "$stage/styles" "$stage/translations" "$dist"
cp "$build/cli/src/cli/corvanta-cli.exe" "$build/app/src/app/corvanta.exe" "$stage/"
cp "$qt"/bin/Qt6Core.dll "$qt"/bin/Qt6Gui.dll "$qt"/bin/Qt6Widgets.dll "$stage/"
cp "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
# The compiler's runtime DLLs that Qt and the window share.
runtime_dir=$(dirname "$($host-g++-posix -print-file-name=libstdc++-6.dll)")
for dll in libstdc++-6.dll libgcc_s_seh-1.dll; do
    cp "$runtime_dir/$dll" "$stage/" || die "no $dll in $runtime_dir"
done
cp "/usr/$host/lib/libwinpthread-1.dll" "$stage/"
# Qt's own Chinese texts (its dialogs' buttons); .qm files are the same on every system.
cp /usr/share/qt6/translations/qtbase_zh_CN.qm /usr/share/qt6/translations/qt_zh_CN.qm \
    "$stage/translations/"
printf '[Paths]\r\nPrefix = .\r\nPlugins = .\r\nTranslations = translations\r\n' >"$stage/qt.conf"
# The users' README: Chinese, UTF-8 with a byte-order mark and CRLF, as Notepad shows it best.
{
    printf '\xef\xbb\xbf'
    sed "s/@VERSION@/$version/g" docs/windows/README-zh.txt | sed 's/$/\r/'
} >"$stage/README.txt"
$host-strip --strip-unneeded "$stage"/*.exe "$stage"/*.dll "$stage"/*/*.dll
bash scripts/windows-licences.sh "$stage"

# Only Windows' own DLLs and the ones shipped beside the programs may be imported.
system_dlls='kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|comctl32|comdlg32|ws2_32|crypt32|bcrypt|msvcrt|winmm|imm32|dwmapi|uxtheme|version|netapi32|userenv|wtsapi32|shlwapi|setupapi|secur32|normaliz|winspool\.drv|mpr|dwrite|d2d1|ntdll|shcore|d3d9|d3d11|dxgi|api-ms-win-[a-z0-9-]+|authz|rpcrt4|iphlpapi|winhttp'
for binary in "$stage"/*.exe "$stage"/*.dll "$stage"/*/*.dll; do
    while read -r dll; do
        if ! echo "$dll" | grep -qiE "^(${system_dlls})(\.dll)?$" && [ ! -f "$stage/$dll" ]; then
            die "$(basename "$binary") needs $dll, which is neither Windows' own nor shipped"
        fi
    done < <($host-objdump -p "$binary" | awk '/DLL Name:/ {print $3}')
done
if $host-objdump -p "$stage/corvanta-cli.exe" | grep -qiE 'DLL Name: (lib|Qt6)'; then
    die "corvanta-cli.exe should need no DLL beside it"
fi

step="writing the zip"
rm -f "$dist/$name.zip"
(cd "$build/stage" && zip -q -9 -X -r "$dist/$name.zip" "$name")
say "wrote dist/$name.zip ($(du -k "$dist/$name.zip" | cut -f1) KiB)"

step="writing the installer"
bash scripts/windows-msi.sh "$stage" "$version" "$dist/$name.msi" "$build/msi"
say "wrote dist/$name.msi ($(du -k "$dist/$name.msi" | cut -f1) KiB)"

step="writing the setup program"
bash scripts/windows-setup.sh "$stage" "$version" "$dist/$name-setup.exe" "$build/setup"
say "wrote dist/$name-setup.exe ($(du -k "$dist/$name-setup.exe" | cut -f1) KiB)"

step="checking the zip and the installers under Wine"
bash scripts/windows-release-check.sh "$dist/$name.zip" "$dist/$name.msi" "$dist/$name-setup.exe"

say "done in $(($(date +%s) - started)) s"

#!/usr/bin/env bash
# Cross-builds the Qt-free core for 64-bit Windows with mingw-w64, against the Windows
# libraries built from Debian's sources (scripts/windows-libraries.sh), and runs under Wine:
#   - the portable test suites (util with the regex matcher, pool, web, query, export with
#     the list readers, core), printing each suite's closing line;
#   - the same sample exports and charset conversions written by a Linux and a Windows build,
#     compared byte for byte;
#   - the batch mode end to end (scripts/windows-cli-check.sh), and the window driven by
#     clicks (scripts/windows-window-check.sh) once scripts/windows-release.sh has built it;
#   - and checks that no source outside the two platform modules includes a system header of
#     either platform.
# Installs what it needs from Debian 12. Fails when anything above fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${CORVANTA_WINDOWS_BUILD:-$root/build/windows}
jobs=${CORVANTA_JOBS:-2}
wine=/usr/lib/wine/wine64

packages=(
    cmake ninja-build g++ pkg-config
    g++-mingw-w64-x86-64-posix wine64 googletest
    libcurl4-openssl-dev libpcre2-dev libxlsxwriter-dev
    libminizip-dev libexpat1-dev zlib1g-dev nlohmann-json3-dev
    xvfb xauth xdotool imagemagick fonts-wqy-microhei fonts-hanazono python3-openpyxl python3-xlrd
)
bash scripts/setup.sh "${packages[@]}"

failed=0
fail() {
    echo "windows-check: $*" >&2
    failed=1
}

# --- System headers stay in the platform modules -----------------------------------------
system_headers='(unistd|pthread|windows|winsock2?|ws2tcpip|iconv|langinfo|dirent|dlfcn|fcntl|pwd|poll|signal|spawn|termios|locale|semaphore|sched|process|io|direct|shlobj|knownfolders|tlhelp32|objbase|shellapi|(sys|arpa|netinet|net)/[a-z_/]+)\.h'
offenders=$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<${system_headers}>" src \
    --include='*.cpp' --include='*.h' --include='*.hpp' |
    grep -vE '^src/util/Platform(Posix|Windows)\.cpp:' || true)
if [ -n "$offenders" ]; then
    echo "$offenders" >&2
    fail "system headers outside src/util/PlatformPosix.cpp and src/util/PlatformWindows.cpp"
fi

# --- Builds ------------------------------------------------------------------------------
bash scripts/windows-libraries.sh libs
# shellcheck disable=SC1091
source "$build/libraries.env"
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    # Paths inside the clone hashed relative to it: a fresh clone reuses an earlier one's work.
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=true
fi
CORVANTA_WINDOWS_PREFIXES=$CORVANTA_WINDOWS_LIBS cmake -S cmake/windows-check -B "$build/win" \
    -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" "${launcher[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
CORVANTA_WINDOWS_PREFIXES=$CORVANTA_WINDOWS_LIBS nice -n 10 cmake --build "$build/win" -j "$jobs"
cmake -S cmake/windows-check -B "$build/host" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" "${launcher[@]}" >/dev/null
nice -n 10 cmake --build "$build/host" -j "$jobs" --target writer_samples
# The batch mode as the release builds it (scripts/windows-release.sh uses the same folder).
CORVANTA_WINDOWS_PREFIXES=$CORVANTA_WINDOWS_LIBS cmake -S . -B "$build/cli" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
    "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCORVANTA_BUILD_TESTS=OFF -DCORVANTA_BUILD_BENCH=OFF -DCORVANTA_BUILD_APP=OFF \
    "${launcher[@]}" >/dev/null
CORVANTA_WINDOWS_PREFIXES=$CORVANTA_WINDOWS_LIBS nice -n 10 cmake --build "$build/cli" -j "$jobs" \
    --target corvanta-cli

# --- Wine --------------------------------------------------------------------------------
export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" # no offer to install .NET or the HTML engine
export WINEARCH=win64
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "windows-check: preparing the Wine prefix $WINEPREFIX"
    "$wine" wineboot --init >/dev/null 2>&1 || true
fi

# --- Test suites -------------------------------------------------------------------------
for suite in util pool web query export core; do
    exe=$build/win/${suite}_tests.exe
    log=$build/${suite}_tests.log
    if [ ! -f "$exe" ]; then
        fail "$suite: no test executable"
        continue
    fi
    status=0
    (cd "$build/win" && "$wine" "$exe" --gtest_color=no) >"$log" 2>&1 || status=$?
    # The closing lines: how many passed, how many were skipped or failed, and which.
    tr -d '\r' <"$log" | grep -E '^\[  (PASSED|SKIPPED|FAILED)  ?\] ([0-9]+ tests?|[^ ]+$)' |
        sed "s/^/$suite: /" || echo "$suite: no closing line"
    if [ "$status" -ne 0 ] || ! grep -q '^\[  PASSED  \]' "$log"; then
        grep -E '^\[  FAILED  \]' "$log" | tr -d '\r' | sort -u >&2 || true
        fail "$suite tests failed (exit status $status); the whole output is in $log"
    fi
done

# The console tests need a console: Wine's, on a terminal made by script(1). They are
# skipped in the run above, whose output goes to a file.
console_report=$build/util_console.xml
rm -f "$console_report"
(cd "$build/win" && timeout 120 script -qfec "$wine util_tests.exe --gtest_color=no \
    --gtest_filter=ConsoleScreen.* '--gtest_output=xml:$(echo "Z:$console_report" | tr / '\\')'" \
    /dev/null </dev/null >/dev/null 2>&1) || true
if [ -f "$console_report" ] && grep -q 'tests="[1-9]' "$console_report" &&
    grep -q 'failures="0"' "$console_report" && ! grep -q '<skipped' "$console_report"; then
    echo "util: the console tests passed in Wine's console ($(grep -o 'tests="[0-9]*"' "$console_report" | head -1))"
else
    fail "util: the console tests failed or did not run in a console (see $console_report)"
fi

# --- Same bytes as on Linux --------------------------------------------------------------
samples=$build/samples
rm -rf "$samples"
mkdir -p "$samples/linux" "$samples/windows"
"$build/host/writer_samples" "$samples/linux"
(cd "$samples" && "$wine" "$build/win/writer_samples.exe" windows >/dev/null 2>&1) ||
    fail "the Windows writer samples could not be written"
for file in 导出/list.txt 导出/list.csv 导出/book.xls; do
    if [ -f "$samples/windows/$file" ] && cmp -s "$samples/linux/$file" "$samples/windows/$file"; then
        echo "samples: $file the same on Linux and Windows ($(wc -c <"$samples/linux/$file") bytes)"
    else
        fail "samples: $file differs between Linux and Windows (see $samples)"
    fi
done
if ! awk -F'\t' '
    NR == FNR { linux[$1] = $2; next }
    $2 == "skipped" { skipped++; print "  skipped (no GB18030 table on this system): " $1; next }
    { compared++ }
    !($1 in linux) || linux[$1] != $2 { bad++; print "  differs: " $1 ": linux " linux[$1] ", windows " $2 }
    END {
        printf "samples: %d conversions the same on Linux and Windows, %d differ, %d skipped\n",
               compared - bad, bad, skipped
        exit bad > 0
    }' "$samples/linux/conversions.tsv" "$samples/windows/conversions.tsv"; then
    fail "charset conversions differ between Linux and Windows"
fi

# --- The programs --------------------------------------------------------------------------
bash scripts/windows-cli-check.sh "$build/cli/src/cli/corvanta-cli.exe" ||
    fail "the batch mode's end-to-end run under Wine failed"
if [ -f "$build/stage/Corvanta-$(sed -nE 's/^project\(Corvanta VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)-win64/corvanta.exe" ]; then
    bash scripts/windows-window-check.sh || fail "the window's run under Wine failed"
else
    echo "windows-check: NOT RUN: the window under Wine (it needs scripts/windows-release.sh first)"
fi

if [ "$failed" -ne 0 ]; then
    echo "windows-check: FAILED" >&2
    exit 1
fi
echo "windows-check: passed"

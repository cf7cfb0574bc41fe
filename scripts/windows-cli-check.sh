#!/usr/bin/env bash
# The batch mode end to end under Wine: corvanta-cli.exe runs as a child process against the
# fake index service (the Linux build, on loopback, over HTTP and over HTTPS through Windows'
# own TLS), and what it writes is compared with what the Linux corvanta-cli writes for the
# same input: .txt, .csv, .xls and .jsonl byte for byte, .xlsx as openpyxl reads it back.
# On the way, what only Windows shows:
#   - output names with blanks and characters of no legacy code page (Korean, Chinese), in a
#     folder named likewise: they arrive through the wide command line;
#   - cookie files as Notepad saves them (UTF-8 with a byte-order mark, UTF-16; CRLF);
#   - keywords beyond the BMP, and the results table on standard output in UTF-8;
#   - many runs with many threads that must all end cleanly (the kept connections of each
#     worker thread are released when the thread ends, not after their memory is gone);
#   - the list readers: requery reads the .csv, .xls and .xlsx lists written under Wine.
# Under Wine the HTTPS runs accept the fake's self-signed certificate (Wine does not check it
# against a root), so a refused certificate can only be checked on Windows itself.
#   scripts/windows-cli-check.sh CORVANTA-CLI.EXE
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
exe=$(realpath "${1:?corvanta-cli.exe}")
build=${CORVANTA_WINDOWS_BUILD:-$root/build/windows}
runs=${CORVANTA_WINE_RUNS:-12}
wine=/usr/lib/wine/wine64
failed=0
fail() {
    echo "windows-cli-check: $*" >&2
    failed=1
}
say() { echo "windows-cli-check: $*"; }

# --- The Linux programs to compare with -----------------------------------------------------
linux=$root/build/default
if [ ! -x "$linux/src/cli/corvanta-cli" ] || [ ! -x "$linux/fake/corvanta-fake-index" ]; then
    say "building the Linux corvanta-cli and fake index service"
    cmake --preset default >/dev/null
    nice -n 10 cmake --build --preset default --target corvanta-cli corvanta-fake-index >/dev/null
fi

export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
export WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml="
# A Western legacy code page: main()'s own arguments cannot hold Chinese or Korean there.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$wine" wineboot --init >/dev/null 2>&1 || true
fi

work=$build/cli-check
rm -rf "$work"
mkdir -p "$work"
cd "$work"
# The stores of both programs start empty: the Linux one in the check's folder, the Windows
# one where it belongs, under the Wine user's %LOCALAPPDATA%.
export XDG_DATA_HOME=$work/linux-data
rm -rf "$WINEPREFIX"/drive_c/users/*/AppData/Local/Corvanta
printf '手机\r\n笔记本电脑\r\nunknownword\r\n𠀀字\r\nabc 测试\r\n' | iconv -f UTF-8 -t GB18030 >"关键 词.txt"
printf '\xef\xbb\xbfBDUSS=ok\r\n' >"cookie 记事本.txt"
# Notepad's "Unicode": UTF-16LE with a byte-order mark.
{ printf '\xff\xfe' && printf 'BDUSS=ok\r\n' | iconv -f UTF-8 -t UTF-16LE; } >"cookie unicode.txt"

pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT
# Not run in a $(...) subshell: the fake's process number must reach `pids` here, or the
# trap would leave the fakes running.
start_fake() { # $1: name, then the fake's options; waits until fake-NAME.out holds its address
    local name=$1
    shift
    "$linux/fake/corvanta-fake-index" --port 0 --quiet --accept-cookie BDUSS=ok \
        --unknown unknownword "$@" >"fake-$name.out" 2>"fake-$name.err" &
    pids+=($!)
    for _ in $(seq 100); do
        [ -s "fake-$name.out" ] && break
        sleep 0.1
    done
}
start_fake http
start_fake https --tls
http=$(head -1 fake-http.out)
https=$(head -1 fake-https.out)
[[ $http == http://* && $https == https://* ]] || {
    fail "the fake index service did not start ($http, $https)"
    exit 1
}

# runs NAME PROGRAM... : one query into "输出 결과/表 NAME.EXT" per format, exit codes kept
query_all() {
    local name=$1 endpoint=$2
    shift 2
    mkdir -p "$name/输出 결과"
    local ext status
    for ext in txt csv xls xlsx jsonl; do
        status=0
        (cd "$name" && timeout 120 "$@" query "../关键 词.txt" -o "输出 결과/표 表.$ext" \
            --cookie-file "../cookie 记事本.txt" --endpoint "$endpoint" --threads 4 \
            --rate 0 --progress-every 0 --table </dev/null >"table-$ext.out" 2>"query-$ext.err") || status=$?
        echo "$status" >"$name/status-$ext"
    done
}
query_all linux "$http" "$linux/src/cli/corvanta-cli"
query_all windows "$http" "$wine" "$exe"
query_all windows-tls "$https" "$wine" "$exe"

workbook() { /usr/bin/python3 "$root/tests/export/dump_workbook.py" "$1" 2>&1; }
for name in windows windows-tls; do
    for ext in txt csv xls xlsx jsonl; do
        file="$name/输出 결과/표 表.$ext"
        expected="linux/输出 결과/표 表.$ext"
        if [ ! -f "$file" ]; then
            fail "$name .$ext: no output under its Unicode name ($(ls "$name/输出 결과" | tr '\n' ' '); $(tr -d '\r' <"$name/query-$ext.err" | tail -2 | tr '\n' ' '))"
            continue
        fi
        if [ "$(cat "$name/status-$ext")" != "$(cat "linux/status-$ext")" ]; then
            fail "$name .$ext: exit status $(cat "$name/status-$ext"), Linux $(cat "linux/status-$ext")"
        fi
        if [ "$ext" = xlsx ]; then
            if [ "$(workbook "$file")" == "$(workbook "$expected")" ]; then
                say "$name .$ext: reads back as the Linux one ($(workbook "$file" | wc -l) values)"
            else
                fail "$name .$ext: reads back differently from the Linux one"
                diff <(workbook "$expected") <(workbook "$file") | head -10 >&2 || true
            fi
        elif cmp -s "$file" "$expected"; then
            say "$name .$ext: the same bytes as on Linux ($(wc -c <"$file") bytes)"
        else
            fail "$name .$ext: differs from the Linux one"
            cmp "$file" "$expected" >&2 || true
        fi
    done
    # The results table on standard output: UTF-8, the same text as on Linux.
    if [ "$(tr -d '\r' <"$name/table-txt.out")" == "$(cat linux/table-txt.out)" ] &&
        grep -q '笔记本电脑' "$name/table-txt.out"; then
        say "$name: the results table on standard output is the Linux one, in UTF-8"
    else
        fail "$name: the results table on standard output differs from the Linux one"
        diff linux/table-txt.out <(tr -d '\r' <"$name/table-txt.out") | head -6 >&2 || true
    fi
done

# Every answer went into the store under %LOCALAPPDATA%\Corvanta, as on Windows.
if compgen -G "$WINEPREFIX/drive_c/users/*/AppData/Local/Corvanta/store.sqlite" >/dev/null; then
    say "the store is in %LOCALAPPDATA%\\Corvanta\\store.sqlite"
else
    fail "no store under %LOCALAPPDATA%\\Corvanta"
fi

# The list readers: requery reads back a list written above (.csv, .xls, .xlsx) and asks again
# for its failed rows; the merged list must be the Linux one.
for ext in csv xls xlsx; do
    for name in linux windows; do
        program=("$linux/src/cli/corvanta-cli")
        [ "$name" = linux ] || program=("$wine" "$exe")
        status=0
        (cd "$name" && timeout 120 "${program[@]}" requery "输出 결과/표 表.$ext" \
            -o "输出 결과/再查 表.$ext" --cookie BDUSS=ok --endpoint "$http" --rate 0 \
            --progress-every 0 </dev/null >/dev/null 2>"requery-$ext.err") || status=$?
        echo "$status" >"$name/requery-status-$ext"
    done
    file="windows/输出 결과/再查 表.$ext"
    expected="linux/输出 결과/再查 表.$ext"
    if [ ! -f "$file" ] || [ "$(cat windows/requery-status-$ext)" != "$(cat linux/requery-status-$ext)" ]; then
        fail "requery .$ext: exit status $(cat windows/requery-status-$ext), Linux $(cat linux/requery-status-$ext) ($(tr -d '\r' <windows/requery-$ext.err | tail -1))"
    elif [ "$ext" = xlsx ] && [ "$(workbook "$file")" != "$(workbook "$expected")" ]; then
        fail "requery .$ext: the merged list reads back differently from the Linux one"
    elif [ "$ext" != xlsx ] && ! cmp -s "$file" "$expected"; then
        fail "requery .$ext: the merged list differs from the Linux one"
    else
        say "requery .$ext: the list read back and merged as on Linux"
    fi
done

# A path that begins with "/" is a path, not an option (Wine finds /work/... on drive Z:).
status=0
(cd windows && timeout 120 "$wine" "$exe" query "$work/关键 词.txt" -o "slash.csv" --cookie BDUSS=ok \
    --endpoint "$http" --rate 0 --progress-every 0 </dev/null >/dev/null 2>slash.err) || status=$?
if [ "$status" = "$(cat linux/status-csv)" ] && cmp -s windows/slash.csv "linux/输出 결과/표 表.csv"; then
    say "query $work/关键 词.txt: a path beginning with / read as the keyword file"
else
    fail "query with a path beginning with /: exit status $status ($(tr -d '\r' <windows/slash.err | tail -1))"
fi

# In a console (Wine's, on a terminal made by script(1)): the Chinese of the results table and
# of the messages reads right, in the console's own code page as much as after chcp 65001.
windows_path() { echo "Z:${1//\//\\}"; } # Wine's drive Z: is the root folder
cp "关键 词.txt" console-keywords.txt
for codepage in "" 65001; do
    {
        echo "@echo off"
        [ -z "$codepage" ] || echo "chcp $codepage >nul"
        echo "\"$(windows_path "$exe")\" test-cookie --cookie BDUSS=wrong --endpoint $http"
        echo "\"$(windows_path "$exe")\" query $(windows_path "$work/console-keywords.txt") -o $(windows_path "$work/console-$codepage.csv") --cookie BDUSS=ok --endpoint $http --progress-every 0"
    } | sed 's/$/\r/' >"console-$codepage.bat"
    status=0
    # script(1) hands its command to sh: the Windows path is quoted for it.
    timeout 120 script -qfec "$wine cmd /c '$(windows_path "$work/console-$codepage.bat")'" /dev/null \
        </dev/null >"console-$codepage.out" 2>&1 || status=$?
    # What the terminal shows, without the console's cursor movements (a blank may be one).
    sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' "console-$codepage.out" | tr -d '\r' >"console-$codepage.txt"
    if grep -q '当前cookie无效，请更换！' "console-$codepage.txt" &&
        grep -q '笔记本电脑' "console-$codepage.txt" && grep -q "wrote.*console-$codepage.csv" "console-$codepage.txt"; then
        say "console${codepage:+ after chcp $codepage}: \"当前cookie无效，请更换！\" and the results table read right"
    else
        fail "console${codepage:+ after chcp $codepage}: the Chinese did not come out right (status $status: $(tail -2 "console-$codepage.txt" | tr '\n' ' '))"
    fi
done

# The cookie test, over HTTPS: a fresh exchange (not a kept connection).
status=0
"$wine" "$exe" test-cookie --cookie-file "cookie 记事本.txt" --endpoint "$https" \
    </dev/null >test-cookie.out 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "test-cookie over HTTPS: exit status $status ($(tr -d '\r' <test-cookie.out | tail -1))"
status=0
"$wine" "$exe" test-cookie --cookie-file "cookie unicode.txt" --endpoint "$https" \
    </dev/null >test-cookie-utf16.out 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "test-cookie, a UTF-16 cookie file: exit status $status ($(tr -d '\r' <test-cookie-utf16.out | tail -1))"
status=0
"$wine" "$exe" test-cookie --cookie BDUSS=wrong --endpoint "$https" </dev/null >test-cookie-bad.out 2>&1 ||
    status=$?
[ "$status" -ne 0 ] || fail "test-cookie over HTTPS: a wrong cookie passed"
[ "$failed" -ne 0 ] || say "test-cookie over HTTPS: the right cookie passes (UTF-8 and UTF-16 files), a wrong one does not"

# The system's proxy settings (Internet Options, as WinHTTP reads them) carry the requests when
# neither --proxy nor the environment names a proxy: the fake answers a proxy's absolute-form
# request itself, and the service's name below resolves nowhere, so only a request sent through
# the proxy gets an answer.
connections='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections'
hex_of() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }
proxy_at=${http#http://}
bypass="<local>;*.example.com"
# DefaultConnectionSettings: version 0x46, a counter, the flags (direct | proxy), then the
# proxy, the bypass list and the script's address, each as a length and its bytes.
settings_blob="4600000000000000""03000000$(le32 ${#proxy_at})$(hex_of "$proxy_at")$(le32 ${#bypass})$(hex_of "$bypass")00000000"
"$wine" reg add "$connections" /v DefaultConnectionSettings /t REG_BINARY /d "$settings_blob" /f >/dev/null 2>&1
printf '系统代理\r\nproxy check\r\n' >proxy-keywords.txt
status=0
(unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY
    timeout 120 "$wine" "$exe" query proxy-keywords.txt -o proxy.csv --cookie BDUSS=ok \
        --endpoint "http://corvanta-proxy-check.invalid:${http##*:}" --rate 0 --retries 0 \
        --progress-every 0 </dev/null >/dev/null 2>proxy.err) || status=$?
"$wine" reg delete "$connections" /v DefaultConnectionSettings /f >/dev/null 2>&1 || true
# Exit status 0: both rows have their figures.
if [ "$status" -eq 0 ] && grep -q "through http://$proxy_at (the system's proxy settings)" proxy.err &&
    grep -q 'proxy check' proxy.csv; then
    say "the system's proxy settings carried every request, and the first line says so"
else
    fail "the system's proxy settings: exit status $status ($(tr -d '\r' <proxy.err | head -3 | tr '\n' ' '))"
fi

# Many runs with many threads: each must end by itself, without a crash.
hung=0 crashed=0
expected_status=$(cat linux/status-csv)
for i in $(seq "$runs"); do
    status=0
    timeout 60 "$wine" "$exe" query "关键 词.txt" -o "run $i.csv" --cookie BDUSS=ok \
        --endpoint "$([ $((i % 2)) -eq 0 ] && echo "$http" || echo "$https")" --threads 16 \
        --progress-every 0 </dev/null >/dev/null 2>"run-$i.err" || status=$?
    if [ "$status" -eq 124 ]; then
        hung=$((hung + 1))
    elif [ "$status" -ne "$expected_status" ] || ! cmp -s "run $i.csv" "linux/输出 결과/표 表.csv"; then
        crashed=$((crashed + 1))
        echo "run $i: exit status $status; $(tr -d '\r' <"run-$i.err" | tail -2 | tr '\n' ' ')" >&2
    fi
done
if [ "$hung" -eq 0 ] && [ "$crashed" -eq 0 ]; then
    say "$runs runs with 16 threads each ended by themselves with the Linux result"
else
    fail "$runs runs with 16 threads: $hung hung at the end, $crashed failed or crashed"
fi

if [ "$failed" -ne 0 ]; then
    echo "windows-cli-check: FAILED (files in $work)" >&2
    exit 1
fi
say "passed"

#!/usr/bin/env bash
# Writes the Windows setup program (a 64-bit NSIS installer with a Chinese face, from
# packaging/windows/corvanta.nsi) for a staged release folder.
#   scripts/windows-setup.sh STAGE VERSION OUT.exe WORKDIR
# NSIS, not the MSI: wixl writes no dialog tables, so its package installs silently or not
# at all; Debian's NSIS builds 64-bit setup programs with Modern UI pages in Chinese.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
stage=$(realpath "${1:?release folder}") version=${2:?version} out=$(realpath -m "${3:?output .exe}")
work=$(realpath -m "${4:?work folder}")
command -v makensis >/dev/null || {
    echo "windows-setup: makensis is missing (apt-get install nsis)" >&2
    exit 1
}
rm -rf "$work"
mkdir -p "$work"
# The uninstaller's list: every file, then the folders deepest first.
windows() { sed 's|/|\\|g'; }
{
    (cd "$stage" && find . -type f | sed 's|^\./||' | sort | windows) |
        while read -r file; do echo "  Delete \"\$INSTDIR\\$file\""; done
    (cd "$stage" && find . -mindepth 1 -type d | sed 's|^\./||' | sort -r | windows) |
        while read -r folder; do echo "  RMDir \"\$INSTDIR\\$folder\""; done
} >"$work/files.nsh"
size_kb=$(du -sk "$stage" | cut -f1)
rm -f "$out"
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSTAGE="$stage" \
    -DICON="$root/packaging/windows/corvanta.ico" -DOUTFILE="$out" -DFILES="$work/files.nsh" \
    -DSIZE_KB="$size_kb" "$root/packaging/windows/corvanta.nsi" >"$work/makensis.log" 2>&1 || {
    tail -20 "$work/makensis.log" >&2
    echo "windows-setup: makensis failed (the whole log: $work/makensis.log)" >&2
    exit 1
}
[ -s "$out" ] || {
    echo "windows-setup: makensis wrote no $out" >&2
    exit 1
}

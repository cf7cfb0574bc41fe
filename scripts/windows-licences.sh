#!/usr/bin/env bash
# Puts the licences into a staged Windows release folder: Corvanta's own (LICENSE.txt) and,
# under licenses\, the notices and full licence texts of everything the release carries or
# links in, taken from the Debian source packages the Windows libraries were built from
# (scripts/windows-libraries.sh keeps them in its cache) and from the compiler's packages.
# Text files get CRLF line ends, as Notepad shows them best.
#   scripts/windows-licences.sh STAGE
# Fails when a licence text cannot be found: a release never ships without them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
stage=$(realpath "${1:?release folder}")
cache=${CORVANTA_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/corvanta-windows}
out=$stage/licenses
die() {
    echo "windows-licences: $*" >&2
    exit 1
}
crlf() { sed 's/\r$//; s/$/\r/'; }

# The unpacked source tree of a Debian source package in the cache, the newest version.
tree_of() {
    local dir
    dir=$(find "$cache/sources" -mindepth 2 -maxdepth 2 -type d -path "*/$1-[0-9]*/*" 2>/dev/null |
        sort -V | tail -1)
    [ -n "$dir" ] || die "no source of $1 under $cache/sources (run scripts/windows-libraries.sh)"
    echo "$dir"
}
version_of() { dpkg-parsechangelog -l "$(tree_of "$1")/debian/changelog" -S Version 2>/dev/null ||
    basename "$(dirname "$(tree_of "$1")")"; }

rm -rf "$out"
mkdir -p "$out"
crlf <LICENSE >"$stage/LICENSE.txt"

# component FILE TITLE SOURCE-PACKAGE UPSTREAM-LICENCE-FILES...: the upstream licence text,
# then Debian's record of every file's copyright and licence in that source.
component() {
    local file=$1 title=$2 package=$3 tree found=0 f
    shift 3
    tree=$(tree_of "$package")
    for f in "$@"; do [ ! -f "$tree/$f" ] || found=1; done
    [ "$found" -eq 1 ] || [ $# -eq 0 ] || die "$package: none of $* in its source"
    {
        echo "$title"
        echo "Built from Debian 12's source package $package $(version_of "$package")"
        echo "(https://deb.debian.org/debian/pool/main/${package:0:1}/$package/)."
        echo
        for f in "$@"; do
            if [ -f "$tree/$f" ]; then
                echo "===== $f ====="
                cat "$tree/$f"
                echo
            fi
        done
        echo "===== debian/copyright ====="
        cat "$tree/debian/copyright"
    } | crlf >"$out/$file"
}
component curl.txt "libcurl (linked into both programs)" curl COPYING
component pcre2.txt "PCRE2 (linked into both programs)" pcre2 LICENCE LICENCE.md
component zlib-minizip.txt "zlib and minizip (linked into both programs)" zlib README \
    contrib/minizip/MiniZip64_info.txt
component expat.txt "Expat (linked into both programs)" expat expat/COPYING COPYING
component libxlsxwriter.txt "libxlsxwriter (linked into both programs; its MinGW file opening
changed to the wide-character calls, see scripts/windows-libraries.sh)" libxlsxwriter License.txt
component nlohmann-json.txt "JSON for Modern C++ (nlohmann-json, compiled into both programs)" \
    nlohmann-json3 LICENSE.MIT
component CLI11.txt "CLI11 (compiled into corvanta-cli.exe)" cli11 LICENSE
# Qt: Debian's record for qt6-base as its host package carries it (the Windows DLLs are built
# from the same source package, scripts/windows-libraries.sh, which needs the host Qt of the
# same version).
qt_doc=/usr/share/doc/libqt6core6/copyright
[ -f "$qt_doc" ] || die "no $qt_doc (apt-get install qt6-base-dev)"
qt_version=$(dpkg-query -W -f='${source:Version}' libqt6core6)
{
    echo "Qt 6 (Qt6Core.dll, Qt6Gui.dll, Qt6Widgets.dll, platforms\\qwindows.dll,"
    echo "styles\\qwindowsvistastyle.dll, translations\\*.qm): the GNU Lesser General Public"
    echo "License version 3 (LGPL-3.0-only.txt beside this file, with the GNU General Public"
    echo "License version 3 it builds on, GPL-3.0.txt)."
    echo
    echo "Qt is used unchanged and as DLLs: you may replace them with your own build of the same"
    echo "Qt version. Its complete source is Debian 12's source package qt6-base $qt_version"
    echo "(https://deb.debian.org/debian/pool/main/q/qt6-base/, or apt-get source"
    echo "qt6-base=$qt_version); Corvanta's own source, scripts/windows-libraries.sh, gives the"
    echo "options it was built with for Windows."
    echo
    echo "===== debian/copyright of qt6-base ====="
    cat "$qt_doc"
} | crlf >"$out/qt.txt"
crlf </usr/share/common-licenses/LGPL-3 >"$out/LGPL-3.0-only.txt"
crlf </usr/share/common-licenses/GPL-3 >"$out/GPL-3.0.txt"
# The compiler's runtime: libstdc++, libgcc (GPL 3 with the GCC Runtime Library Exception)
# and the mingw-w64 runtime with winpthreads, which both programs carry or ship as DLLs.
for package in gcc-mingw-w64-base mingw-w64-common; do
    [ -f "/usr/share/doc/$package/copyright" ] || die "no /usr/share/doc/$package/copyright"
done
{
    echo "The compiler's runtime: libstdc++-6.dll, libgcc_s_seh-1.dll (GCC's runtime libraries,"
    echo "GPL 3 with the GCC Runtime Library Exception, both below), libwinpthread-1.dll and the"
    echo "mingw-w64 C runtime start-up code; corvanta-cli.exe carries them linked in."
    echo "Debian 12's gcc-mingw-w64 $(dpkg-query -W -f='${Version}' gcc-mingw-w64-base) and"
    echo "mingw-w64 $(dpkg-query -W -f='${Version}' mingw-w64-common)."
    echo
    echo "===== gcc-mingw-w64 ====="
    cat /usr/share/doc/gcc-mingw-w64-base/copyright
    echo
    echo "===== mingw-w64 ====="
    cat /usr/share/doc/mingw-w64-common/copyright
} | crlf >"$out/mingw-runtime.txt"

{
    echo "Corvanta $(sed -nE 's/^project\(Corvanta VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")"
    echo
    echo "Corvanta's own code: the MIT License (LICENSE.txt beside the programs)."
    echo "本软件免费开源：Corvanta 自身的代码以 MIT 许可证发布（程序旁的 LICENSE.txt）。"
    echo
    echo "It carries these libraries by others, each under its own licence (the file named):"
    echo "本软件包含以下第三方库，各自遵循其许可证（见所列文件）："
    echo
    echo "  Qt 6 (LGPL-3.0)                    qt.txt, LGPL-3.0-only.txt, GPL-3.0.txt"
    echo "  libcurl (curl licence)             curl.txt"
    echo "  PCRE2 (BSD)                        pcre2.txt"
    echo "  zlib, minizip (zlib licence)       zlib-minizip.txt"
    echo "  Expat (MIT)                        expat.txt"
    echo "  libxlsxwriter (BSD)                libxlsxwriter.txt"
    echo "  nlohmann-json (MIT)                nlohmann-json.txt"
    echo "  CLI11 (BSD)                        CLI11.txt"
    echo "  GCC runtime, mingw-w64 runtime     mingw-runtime.txt"
} | crlf | { printf '\xef\xbb\xbf'; cat; } >"$out/README.txt"
echo "windows-licences: LICENSE.txt and $(find "$out" -type f | wc -l) files under licenses"

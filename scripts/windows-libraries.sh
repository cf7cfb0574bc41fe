#!/usr/bin/env bash
# Builds the Windows (x86_64-w64-mingw32) libraries the Windows programs and their tests
# link with, from Debian 12's own source packages, into a cache outside the clone:
#   libs  zlib, minizip, expat, PCRE2, libcurl (Schannel: Windows' own TLS), libxlsxwriter,
#         SQLite, nlohmann-json and CLI11 (headers): static, linked into the programs;
#   qt    Qt 6 Core, Gui and Widgets with the Windows platform plugin: DLLs, shipped;
# Each set is kept under a key of what went into it (the source versions, the recipe below,
# the compiler and the toolchain file), so a second run on the same machine, or a CI run
# after it, reuses it in seconds; a changed recipe or a new source version builds afresh.
#
#   scripts/windows-libraries.sh [libs] [qt]   (default: both)
#
# Writes the prefixes to build/windows/libraries.env (CORVANTA_WINDOWS_LIBS, _QT).
# Settings: CORVANTA_WINDOWS_CACHE (default ~/.cache/corvanta-windows), CORVANTA_JOBS (2).
# Installs what it needs from Debian 12 (scripts/windows-packages.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
cache=${CORVANTA_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/corvanta-windows}
jobs=${CORVANTA_JOBS:-2}
out=${CORVANTA_WINDOWS_BUILD:-$root/build/windows}
host=x86_64-w64-mingw32
nice=(nice -n 10)
sets=("$@")
[ ${#sets[@]} -gt 0 ] || sets=(libs qt)

say() { echo "windows-libraries: $*" >&2; }
die() {
    say "$*"
    exit 1
}

# --- Packages ------------------------------------------------------------------------------
bash scripts/windows-packages.sh

# --- Sources -------------------------------------------------------------------------------
version_of() {
    apt-cache showsrc --only-source "$1" | awk '/^Version:/ {print $2}' | sort -V | tail -1
}
# The unpacked source tree of a Debian source package, fetched once per version.
source_tree() {
    local package=$1 version
    version=$(version_of "$package")
    [ -n "$version" ] || die "no source package $package (are the deb-src lines there?)"
    local dir=$cache/sources/$package-${version//[:~+]/_}
    if [ ! -f "$dir/.unpacked" ]; then
        rm -rf "$dir"
        mkdir -p "$dir"
        say "fetching the source of $package $version"
        (cd "$dir" && apt-get source -qq "$package=$version" >/dev/null 2>"$dir/.log") ||
            die "apt-get source $package=$version failed: $(tail -3 "$dir/.log")"
        touch "$dir/.unpacked"
    fi
    find "$dir" -mindepth 1 -maxdepth 1 -type d -print -quit
}

export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib
export RC=$host-windres WINDRES=$host-windres STRIP=$host-strip
export CFLAGS="-O2" CXXFLAGS="-O2"
toolchain=$root/cmake/mingw-w64-x86_64.cmake
command -v "$CXX" >/dev/null || die "$CXX is missing"

# --- Recipes: one function per library, PREFIX and WORK set by the caller -----------------
build_zlib() { # Debian's tarball has no win32/ folder and configure refuses a mingw CHOST:
    # configure runs with the cross compiler and no CHOST; only libz.a is needed.
    cp -a "$(source_tree zlib)" "$WORK/zlib"
    (cd "$WORK/zlib" && CHOST='' ./configure --static --prefix="$PREFIX" &&
        "${nice[@]}" make -j"$jobs" libz.a &&
        { make install-libs install-headers 2>/dev/null || make install; })
}
build_minizip() { # zlib's contrib/minizip, as Debian builds it (with iowin32 on Windows)
    cp -a "$(source_tree zlib)" "$WORK/minizip"
    (cd "$WORK/minizip/contrib/minizip" && autoreconf -fi &&
        ./configure --host=$host --prefix="$PREFIX" --enable-static --disable-shared \
            CPPFLAGS="-I$PREFIX/include" LDFLAGS="-L$PREFIX/lib" &&
        "${nice[@]}" make -j"$jobs" && make install)
}
build_expat() { # autotools: a Debian patch tests "#if XML_DTD == 1", empty in CMake's config
    cp -a "$(source_tree expat)/expat" "$WORK/expat"
    (cd "$WORK/expat" && ./buildconf.sh &&
        ./configure --host=$host --prefix="$PREFIX" --enable-static --disable-shared \
            --without-docbook --without-xmlwf --without-examples --without-tests &&
        "${nice[@]}" make -j"$jobs" && make install)
}
build_pcre2() { # 8-bit only, with JIT as Debian has it on x86-64
    mkdir -p "$WORK/pcre2"
    (cd "$WORK/pcre2" && "$(source_tree pcre2)/configure" --host=$host --prefix="$PREFIX" \
        --enable-static --disable-shared --enable-pcre2-8 --disable-pcre2-16 --disable-pcre2-32 \
        --enable-jit --disable-pcre2grep-libz --disable-pcre2grep-libbz2 \
        --disable-pcre2test-libreadline &&
        "${nice[@]}" make -j"$jobs" libpcre2-8.la &&
        make install-libLTLIBRARIES install-includeHEADERS install-nodist_includeHEADERS \
            install-pkgconfigDATA)
}
build_curl() { # HTTP(S) only, TLS through Schannel and Windows' certificate store; gzip and deflate
    # answers undone through the zlib above, so that requests offer them as a browser does
    cmake -S "$(source_tree curl)" -B "$WORK/curl" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$PREFIX" \
        -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
        -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
        -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF \
        -DCURL_USE_LIBSSH=OFF -DCURL_ZLIB=ON -DZLIB_ROOT="$PREFIX" -DCURL_BROTLI=OFF \
        -DCURL_ZSTD=OFF \
        -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DENABLE_UNICODE=ON \
        -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
    "${nice[@]}" cmake --build "$WORK/curl" -j "$jobs"
    cmake --install "$WORK/curl"
}
build_xlsxwriter() { # over the minizip above, as Debian does: one minizip in the program
    # Its Windows file opening (UTF-8 names through the wide calls) is left out for MinGW,
    # which then opens files by their names in the legacy code page: a workbook named in
    # Chinese or Korean, or in such a folder, could not be written. Put it back.
    cp -a "$(source_tree libxlsxwriter)" "$WORK/xlsxwriter-source"
    perl -0pi -e 's/#ifdef __MINGW32__\n#undef _WIN32\n#endif\n//' \
        "$WORK/xlsxwriter-source/src/packager.c" "$WORK/xlsxwriter-source/src/utility.c"
    if grep -q 'undef _WIN32' "$WORK"/xlsxwriter-source/src/{packager,utility}.c; then
        echo "libxlsxwriter's sources changed: its MinGW file opening is still ANSI" >&2
        return 1
    fi
    cmake -S "$WORK/xlsxwriter-source" -B "$WORK/xlsxwriter" -G Ninja \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=OFF -DUSE_SYSTEM_MINIZIP=ON \
        -DMINIZIP_ROOT="$PREFIX" -DZLIB_ROOT="$PREFIX" -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF
    "${nice[@]}" cmake --build "$WORK/xlsxwriter" -j "$jobs"
    cmake --install "$WORK/xlsxwriter"
}
build_sqlite() { # the amalgamation, made on this machine (tclsh), compiled for Windows
    cp -a "$(source_tree sqlite3)" "$WORK/sqlite-source"
    mkdir -p "$WORK/sqlite-host" "$PREFIX/include" "$PREFIX/lib/pkgconfig"
    (cd "$WORK/sqlite-host" && CC=gcc CFLAGS=-O2 "$WORK/sqlite-source/configure" --disable-tcl &&
        "${nice[@]}" make sqlite3.c)
    local version
    version=$(sed -n 's/^#define SQLITE_VERSION *"\(.*\)"/\1/p' "$WORK/sqlite-host/sqlite3.h")
    "${nice[@]}" "$CC" -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_DQS=0 \
        -c "$WORK/sqlite-host/sqlite3.c" -o "$WORK/sqlite3.o"
    "$AR" rcs "$PREFIX/lib/libsqlite3.a" "$WORK/sqlite3.o"
    cp "$WORK/sqlite-host/sqlite3.h" "$PREFIX/include/"
    printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\n\nName: SQLite\nDescription: SQL database engine\nVersion: %s\nLibs: -L${libdir} -lsqlite3\nCflags: -I${includedir}\n' \
        "$PREFIX" "$version" >"$PREFIX/lib/pkgconfig/sqlite3.pc"
}
build_headers() { # nlohmann-json and CLI11 with their CMake package files
    local p
    for p in nlohmann-json3 cli11; do
        cmake -S "$(source_tree $p)" -B "$WORK/$p" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
            -DCMAKE_INSTALL_PREFIX="$PREFIX" -DJSON_BuildTests=OFF -DJSON_Install=ON \
            -DCLI11_BUILD_TESTS=OFF -DCLI11_BUILD_EXAMPLES=OFF -DCLI11_BUILD_DOCS=OFF \
            -DCLI11_SINGLE_FILE=OFF
        cmake --build "$WORK/$p"
        cmake --install "$WORK/$p"
    done
}
build_libs() {
    build_zlib
    build_minizip
    build_expat
    build_pcre2
    build_curl
    build_xlsxwriter
    build_sqlite
    build_headers
}
libs_sources=(zlib expat pcre2 curl libxlsxwriter sqlite3 nlohmann-json3 cli11)

# Qt: shared libraries (Core, Gui, Widgets, the windows platform plugin and the
# windowsvista style), against Debian's host Qt tools of the same version. tabletevent is off:
# Debian's tarball has no src/3rdparty/wintab, which the platform plugin's tablet input needs.
# Left out as the window needs none of them: FreeType (Windows draws the text through
# DirectWrite), JPEG and GIF images, every module beyond Widgets, the Direct2D platform plugin
# (a second copy of the windows one), Markdown and ODF text, animated images, session
# management and a few widgets the window has no use for. Direct2D itself stays on: in Qt 6.4
# the DirectWrite font database the platform plugin uses is built only with it.
qt_options=(
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
    -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_opengl=OFF
    -DINPUT_opengl=no -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF
    -DFEATURE_testlib=OFF -DFEATURE_vulkan=OFF -DFEATURE_tabletevent=OFF
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
    -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_freetype=OFF
    -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_direct2d1_1=OFF
    -DFEATURE_textmarkdownreader=OFF -DFEATURE_textmarkdownwriter=OFF -DFEATURE_textodfwriter=OFF
    -DFEATURE_movie=OFF -DFEATURE_imageformat_ppm=OFF -DFEATURE_imageformat_xbm=OFF
    -DFEATURE_sessionmanager=OFF -DFEATURE_mdiarea=OFF -DFEATURE_dial=OFF -DFEATURE_lcdnumber=OFF
    -DFEATURE_toolbox=OFF -DFEATURE_splashscreen=OFF -DFEATURE_keysequenceedit=OFF
    -DFEATURE_fontcombobox=OFF -DFEATURE_wizard=OFF -DFEATURE_errormessage=OFF
    -DFEATURE_undoview=OFF -DFEATURE_syntaxhighlighter=OFF -DFEATURE_graphicsview=OFF
    -DFEATURE_graphicseffect=OFF -DFEATURE_style_fusion=OFF -DFEATURE_calendarwidget=OFF
    -DFEATURE_datetimeedit=OFF -DFEATURE_colordialog=OFF -DFEATURE_fontdialog=OFF
    -DFEATURE_columnview=OFF -DFEATURE_progressdialog=OFF -DFEATURE_commandlinkbutton=OFF
    -DFEATURE_pdf=OFF -DFEATURE_optimize_size=ON
)
build_qt() {
    "${nice[@]}" cmake -S "$(source_tree qt6-base)" -B "$WORK/qt" -G Ninja \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_INSTALL_PREFIX="$PREFIX" -DQT_HOST_PATH=/usr \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake "${qt_options[@]}"
    "${nice[@]}" cmake --build "$WORK/qt" -j "$jobs"
    cmake --install "$WORK/qt"
}
qt_sources=(qt6-base)


# --- Cache ---------------------------------------------------------------------------------
# The key: the recipe functions' text, the source versions, the compiler, the toolchain.
key_of() {
    local set=$1 functions sources_name
    case $set in
    libs) functions="build_libs build_zlib build_minizip build_expat build_pcre2 build_curl build_xlsxwriter build_sqlite build_headers" ;;
    qt) functions="build_qt" ;;
    esac
    sources_name="${set}_sources[@]"
    {
        for f in $functions; do declare -f "$f"; done
        [ "$set" != qt ] || printf '%s\n' "${qt_options[@]}"
        for p in "${!sources_name}"; do echo "$p $(version_of "$p")"; done
        $CXX --version | head -1
        echo "$CFLAGS $CXXFLAGS"
        cat "$toolchain" "$root/cmake/mingw-pkg-config.sh"
    } | sha256sum | cut -c1-16
}

mkdir -p "$cache" "$out"
env_file=$out/libraries.env
touch "$env_file"
for set in "${sets[@]}"; do
    case $set in libs | qt) ;; *) die "unknown set '$set' (libs or qt)" ;; esac
    key=$(key_of "$set")
    PREFIX=$cache/$set-$key
    # One build of a set at a time (two CI runs on one machine): the second waits, then reuses.
    exec 9>"$cache/.lock-$set"
    if ! flock -n 9; then
        say "$set: waiting for another build of it in $cache"
        flock 9
    fi
    if [ -f "$PREFIX/.complete" ]; then
        say "$set: reusing $PREFIX"
    else
        say "$set: building into $PREFIX (log: $cache/$set-$key.log)"
        WORK=$cache/work-$set
        rm -rf "$PREFIX" "$WORK"
        mkdir -p "$WORK" "$PREFIX"
        start=$(date +%s)
        export CORVANTA_WINDOWS_PREFIXES=$PREFIX
        if ! (set -euo pipefail; "build_$set") >"$cache/$set-$key.log" 2>&1; then
            tail -25 "$cache/$set-$key.log" >&2
            die "$set: the build failed; the whole log is $cache/$set-$key.log"
        fi
        rm -rf "$WORK"
        echo "$(($(date +%s) - start))" >"$PREFIX/.seconds"
        touch "$PREFIX/.complete"
        say "$set: built in $(cat "$PREFIX/.seconds") s, $(du -sh "$PREFIX" | cut -f1)"
    fi
    name=CORVANTA_WINDOWS_${set^^}
    grep -v "^$name=" "$env_file" >"$env_file.new" || true
    echo "$name=$PREFIX" >>"$env_file.new"
    mv "$env_file.new" "$env_file"
done

#!/bin/sh
# pkg-config for the Windows cross-build: only the prefixes in CORVANTA_WINDOWS_PREFIXES
# (';'-separated), always the static link lines (Libs.private, Requires.private).
dirs=""
old_ifs=$IFS
IFS=';'
for prefix in $CORVANTA_WINDOWS_PREFIXES; do
    dirs="$dirs${dirs:+:}$prefix/lib/pkgconfig:$prefix/share/pkgconfig"
done
IFS=$old_ifs
PKG_CONFIG_LIBDIR=$dirs
export PKG_CONFIG_LIBDIR
unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR
exec pkg-config --static "$@"

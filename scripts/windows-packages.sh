#!/usr/bin/env bash
# Installs every Debian 12 package the Windows scripts use (the cross compiler, the tools that
# build the libraries from Debian's sources, Wine, the installer tools, and what drives the
# window under Wine), and the deb-src lines that `apt-get source` needs. Skips what is there.
# The scripts that need them call it; CI calls it once before they run side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# apt-get source needs deb-src lines. Only bookworm and bookworm-updates: the security
# suite's source index can name versions its mirror does not serve.
if [ -z "$(apt-cache showsrc --only-source zlib 2>/dev/null)" ]; then
    echo "windows-packages: adding deb-src lines (/etc/apt/sources.list.d/corvanta-deb-src.sources)" >&2
    $sudo tee /etc/apt/sources.list.d/corvanta-deb-src.sources >/dev/null <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    $sudo apt-get update -qq
fi
bash scripts/setup.sh \
    cmake ninja-build g++ pkg-config perl dpkg-dev autoconf automake libtool make \
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix qt6-base-dev qt6-base-dev-tools \
    googletest libcurl4-openssl-dev libpcre2-dev libxlsxwriter-dev libminizip-dev \
    libexpat1-dev zlib1g-dev nlohmann-json3-dev \
    wine64 wixl msitools zip unzip xvfb xauth xdotool imagemagick fonts-wqy-microhei \
    fonts-hanazono qt6-translations-l10n uuid-runtime python3-openpyxl python3-xlrd

#!/usr/bin/env bash
# Installs the Debian 12 packages Corvanta builds and tests with, or the packages named as
# arguments (the Windows scripts name theirs); skips what is there.
#   scripts/setup.sh [PACKAGE...]
set -euo pipefail
packages=(
    build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev
    qt6-base-dev libgl-dev qt6-translations-l10n qtkeychain-qt6-dev
    libcurl4-openssl-dev libpcre2-dev libxlsxwriter-dev libcpp-httplib-dev libssl-dev openssl
    libminizip-dev libexpat1-dev libsqlite3-dev
    nlohmann-json3-dev libcli11-dev fonts-wqy-microhei
    libgtest-dev libgmock-dev libbenchmark-dev
    python3 python3-openpyxl python3-xlrd python3-olefile python3-xlwt
    locales time ccache
)
[ $# -eq 0 ] || packages=("$@")
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    echo "setup: installing ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
        -o DPkg::Lock::Timeout=600 "${missing[@]}" >/dev/null
fi

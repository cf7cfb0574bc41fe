#!/usr/bin/env bash
# Saves the README's pictures of the window with sample rows queried from the fake index
# service: docs/window.png at the default size (Qt's offscreen platform, no display needed),
# and, on a virtual X display of 1280x800 (Xvfb), docs/window-maximized.png,
# docs/window-200.png at 200% scaling and docs/chart.png (the 趋势图 window of the first three
# rows over the last 90 days). Optional argument: a keyword file.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target window_screenshot
mkdir -p docs
shot=build/default/tests/app/window_screenshot
"$shot" docs/window.png "${1:-}"
if ! command -v Xvfb >/dev/null; then
    echo "Xvfb is not installed: only docs/window.png was made" >&2
    exit 0
fi
display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp &
xvfb=$!
trap 'kill "$xvfb"' EXIT
sleep 1
DISPLAY="$display" QT_QPA_PLATFORM=xcb "$shot" docs/window-maximized.png "${1:-}" --maximized
DISPLAY="$display" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=2 "$shot" docs/window-200.png "${1:-}"
DISPLAY="$display" QT_QPA_PLATFORM=xcb "$shot" docs/chart.png "${1:-}" --chart

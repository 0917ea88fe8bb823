#!/usr/bin/env bash
# The host page in headless Chromium against the whole program of a build:
#   scripts/browser_test.sh [BUILD_DIR]
# A Windows build's folder (bin/marrowspindle.exe) runs its program and
# client under wine: a 64-bit build under wine64 in the WINEPREFIX of the
# environment, a 32-bit one under 32-bit wine in the build's own prefix.
# Installs Debian's chromium (and node and npm when missing) and the pinned
# puppeteer-core, which downloads no browser of its own. The screenshot is
# kept as BUILD_DIR/artifacts/host-page.png.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/packages.sh"
build="$(cd "${1:-$here/build}" && pwd)"
ensure_packages chromium
command -v node >/dev/null && command -v npm >/dev/null || ensure_packages nodejs npm
cd "$here/tests/browser"
PUPPETEER_SKIP_DOWNLOAD=1 quietly npm ci --ignore-scripts --no-audit --no-fund
if [ -f "$build/bin/marrowspindle.exe" ]; then
  export WINEDEBUG=-all
  loader=/usr/lib/wine/wine64
  if i686-w64-mingw32-objdump -f "$build/bin/marrowspindle.exe" | grep -q 'pei-i386'; then
    loader=/usr/lib/wine/wine
    export WINEARCH=win32 WINEPREFIX="$build/wineprefix"
  fi
  timeout 240 node host_page.test.mjs "$build/bin/marrowspindle.exe" "$build/bin/headless_client.exe" \
    "$(command -v chromium)" "$build/artifacts/host-page.png" "$loader"
else
  timeout 180 node host_page.test.mjs "$build/bin/marrowspindle" "$build/bin/headless_client" \
    "$(command -v chromium)" "$build/artifacts/host-page.png"
fi

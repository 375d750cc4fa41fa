#!/usr/bin/env bash
# Installs what the browser test of the installer needs: node with npm, Debian's chromium and
# playwright-core in tests/browser/node_modules. Does nothing when everything is there already.
# Installing system packages needs root; no question is ever asked, so CI can run it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
browser_dir="$root/tests/browser"
. "$root/tools/apt-packages.sh"

install_missing setup-browser "chromium /usr/bin/chromium" "nodejs node" "npm npm"

if [ ! -f "$browser_dir/node_modules/playwright-core/package.json" ]; then
  echo "setup-browser: installing playwright-core"
  # The driver only; it must never fetch a browser build of its own.
  (cd "$browser_dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error </dev/null)
fi

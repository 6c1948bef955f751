#!/usr/bin/env bash
# Builds the explorer page (installing what it needs, as scripts/setup.sh
# does) and serves its folder of static files on 127.0.0.1.
# Usage: scripts/explore.sh [port]   (default 8025)
set -euo pipefail
cd "$(dirname "$0")/.."
port=${1:-8025}

bash scripts/setup.sh wasm
cmake --preset wasm >/dev/null
cmake --build --preset wasm --target explorer_site
site=$PWD/build/wasm/explorer/site
echo "explorer: http://127.0.0.1:${port}/ (the folder $site; Ctrl-C stops)"
exec python3 -m http.server "$port" --bind 127.0.0.1 --directory "$site"

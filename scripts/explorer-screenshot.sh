#!/usr/bin/env bash
# Retakes the README's picture of the explorer (docs/explorer.png) in
# headless Chromium: builds the page, shows an eroded map and saves the view
# in 256 colours (Pillow, python3-pil).
# Usage: scripts/explorer-screenshot.sh [OUTPUT.png]   (default docs/explorer.png)
set -euo pipefail
cd "$(dirname "$0")/.."
output=$(realpath -m "${1:-docs/explorer.png}")
bash scripts/setup.sh wasm
cmake --preset wasm >/dev/null
cmake --build --preset wasm -j2 --target explorer_site
(cd explorer && [[ -d node_modules ]] || npm ci)
shot=$(mktemp --suffix=.png)
trap 'rm -f "$shot"' EXIT
node explorer/screenshot.mjs "$PWD/build/wasm/explorer/site" "$shot"
# 256 colours keep the picture under 400 KB (the README's), its look intact.
/usr/bin/python3 - "$shot" "$output" <<'PY'
import sys
from PIL import Image
Image.open(sys.argv[1]).convert('RGB').quantize(colors=256).save(sys.argv[2], optimize=True)
PY
echo "explorer screenshot: $output ($(stat -c %s "$output") bytes)"

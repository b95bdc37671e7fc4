#!/usr/bin/env bash
# Builds the front end into <out>/dist for the embedded assets, checks it against its budgets and
# the policy's rules (sizes in <out>/sizes.txt), then touches <stamp>.
#
#   ui/scripts/build.sh <out> <stamp>
set -euo pipefail
ui="$(cd "$(dirname "$0")/.." && pwd)"
out="$1"
stamp="$2"

# A fresh work tree has no packages yet; two presets building at once install them once.
(
  flock 9
  if [ ! -f "$ui/node_modules/.package-lock.json" ] ||
    [ "$ui/package-lock.json" -nt "$ui/node_modules/.package-lock.json" ]; then
    (cd "$ui" && npm ci --no-audit --no-fund --loglevel=error)
  fi
) 9>"$ui/.npm-ci.lock"

cd "$ui"
node_modules/.bin/vite build --outDir "$out/dist" --emptyOutDir --logLevel warn
node scripts/check-bundle.mjs "$out/dist" "$out/sizes.txt"
touch "$stamp"

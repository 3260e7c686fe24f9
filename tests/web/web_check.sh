#!/usr/bin/env bash
# The web viewer's checks that need no browser, for CTest:
#   web_check.sh SOURCE_DIR words PRINT_WORDS   web/words.js against the model's tables
#   web_check.sh SOURCE_DIR unit                node's tests of web/test that start no chromium
#   web_check.sh SOURCE_DIR types               tsc --checkJs over the viewer (web/tsconfig.json)
#   web_check.sh SOURCE_DIR lint                eslint (web/eslint.config.mjs)
# Fails, saying what to run, when node or web/node_modules is missing: a check
# that cannot run is no pass. The browser tests stay in scripts/browser-test.
set -euo pipefail
source_dir=$1
kind=$2
shift 2
web=$source_dir/web

if ! command -v node >/dev/null 2>&1; then
  echo "web_check: node is not installed; run scripts/bootstrap, which installs nodejs and npm" >&2
  exit 1
fi
tool() {
  if [ ! -x "$web/node_modules/.bin/$1" ]; then
    echo "web_check: web/node_modules/.bin/$1 is missing; run 'npm ci' in web/ (scripts/test does it when npm is there)" >&2
    exit 1
  fi
  echo "$web/node_modules/.bin/$1"
}

case $kind in
  words)
    exec node "$source_dir/tests/words/check_words.mjs" "$@" ;;
  unit)
    mapfile -t files < <(grep -L "browser.mjs" "$web"/test/*.test.mjs)
    [ ${#files[@]} -gt 0 ] || { echo "web_check: no test of web/test runs without chromium" >&2; exit 1; }
    exec node --test "${files[@]}" ;;
  types)
    tsc=$(tool tsc)
    cd "$web" && exec "$tsc" -p tsconfig.json ;;
  lint)
    eslint=$(tool eslint)
    cd "$web" && exec "$eslint" . ;;
  *)
    echo "web_check: unknown check $kind" >&2
    exit 2 ;;
esac

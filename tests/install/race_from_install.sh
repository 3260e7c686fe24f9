#!/usr/bin/env bash
# Installs a build into a fresh prefix and races one lap of the default track
# with the installed programs alone, from a folder outside the source tree:
# the installed arena must find its track under the prefix, and the installed
# driver must finish. Usage: race_from_install.sh BUILD_DIR WORK_DIR
set -euo pipefail
build_dir=$1
work_dir=$2
rm -rf "$work_dir"
mkdir -p "$work_dir"
prefix="$work_dir/prefix"
cmake --install "$build_dir" --prefix "$prefix" >/dev/null

for program in kartpilot kartpilot-arena kartpilot-arena-bot kartpilot-view; do
  [ -x "$prefix/bin/$program" ] || { echo "not installed: bin/$program" >&2; exit 1; }
done
[ -f "$prefix/share/kartpilot/tracks/oval.json" ] || { echo "tracks not installed" >&2; exit 1; }
[ -f "$prefix/share/kartpilot/web/index.html" ] || { echo "viewer not installed" >&2; exit 1; }

cd "$work_dir"
"$prefix/bin/kartpilot-arena" --laps 1 --port 0 --json --require-finish --out "$work_dir/out" \
  -- "$prefix/bin/kartpilot" >"$work_dir/result.json" 2>"$work_dir/arena.log" || {
  echo "the installed arena and driver did not finish a lap" >&2
  cat "$work_dir/arena.log" >&2
  exit 1
}
echo "installed tree raced one lap: $(tr -d '\n' <"$work_dir/result.json" | head -c 300)"

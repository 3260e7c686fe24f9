#!/usr/bin/env bash
# Installs a build into a fresh prefix and races one lap of the default track
# with the installed programs alone, from a folder outside the source tree:
# the installed arena must find its track under the prefix, and the installed
# driver must finish. Usage: race_from_install.sh BUILD_DIR WORK_DIR
. "$(dirname "$0")/fresh_install.sh" "$@"

for program in kartpilot kartpilot-arena kartpilot-arena-bot kartpilot-view kartpilot-explain \
               kartpilot-season; do
  [ -x "$prefix/bin/$program" ] || { echo "not installed: bin/$program" >&2; exit 1; }
done
[ -f "$prefix/share/kartpilot/tracks/oval.json" ] || { echo "tracks not installed" >&2; exit 1; }
# Nothing installed points back into the source or build tree: the programs
# find their tracks and each other from their own place. A sanitizer build
# keeps every source file's whole name for its reports, so there the check
# says nothing and is left out.
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
sanitized=no
grep -q '^KARTPILOT_SANITIZE:BOOL=ON$' "$build_dir/CMakeCache.txt" && sanitized=yes
for program in "$prefix"/bin/*; do
  [ "$sanitized" = no ] || break
  for tree in "$source_dir" "$(cd "$build_dir" && pwd)"; do
    if grep -qaF "$tree" "$program"; then
      echo "$program holds the path $tree" >&2
      exit 1
    fi
  done
done
web="$prefix/share/kartpilot/web"
[ -f "$web/index.html" ] || { echo "viewer not installed" >&2; exit 1; }
# Every file the page loads is installed beside it.
for file in $(sed -n 's/.*\(src\|href\)="\([^"]*\)".*/\2/p' "$web/index.html"); do
  case $file in data:*) continue ;; esac   # inline, no file
  [ -f "$web/$file" ] || { echo "viewer file not installed: $file" >&2; exit 1; }
done

cd "$work_dir"
"$prefix/bin/kartpilot-arena" --laps 1 --port 0 --json --require-finish --out "$work_dir/out" \
  -- "$prefix/bin/kartpilot" >"$work_dir/result.json" 2>"$work_dir/arena.log" || {
  echo "the installed arena and driver did not finish a lap" >&2
  cat "$work_dir/arena.log" >&2
  exit 1
}
# The default track is the installed one, not the source tree's.
installed_track="$(realpath "$prefix")/share/kartpilot/tracks/oval.json"
grep -qxF "kartpilot-arena: track $installed_track" "$work_dir/arena.log" || {
  echo "the installed arena did not take $installed_track" >&2
  cat "$work_dir/arena.log" >&2
  exit 1
}
echo "installed tree raced one lap: $(tr -d '\n' <"$work_dir/result.json" | head -c 300)"

# The installed season finds the installed arena beside it and the installed
# tracks under the prefix.
"$prefix/bin/kartpilot-season" --seeds 1 --laps 1 --out "$work_dir/season" \
  -- "$prefix/bin/kartpilot" >"$work_dir/season.txt" 2>"$work_dir/season.log" || {
  echo "the installed season did not run every race" >&2
  cat "$work_dir/season.log" "$work_dir/season.txt" >&2
  exit 1
}
for used in "\"$prefix/bin/kartpilot-arena\"" "\"$prefix/share/kartpilot/tracks/oval.json\""; do
  grep -qF "$used" "$work_dir/season/season.json" || {
    echo "the installed season did not use $used" >&2
    exit 1
  }
done
echo "installed season: $(tail -n 3 "$work_dir/season.txt" | head -n 1)"

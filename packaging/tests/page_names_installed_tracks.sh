#!/usr/bin/env bash
# The build tree's programs name the source tree's tracks as their default;
# make-manpage must turn that into the installed tracks folder whatever the
# source path holds, including the characters help2man or sed treat apart
# ("-", "."). A stub program in such a folder stands for a tool.
# Usage: page_names_installed_tracks.sh MAKE_MANPAGE SEE_ALSO WORK_DIR
set -euo pipefail
make_manpage=$1 see_also=$2 work_dir=$3
rm -rf "$work_dir"
source_dir="$work_dir/kart-pilot.src+1"
mkdir -p "$source_dir/tracks"
cat >"$source_dir/tool" <<END
#!/bin/sh
[ "\$1" = --version ] && { echo "tool 1.0"; exit 0; }
printf 'Usage: tool [OPTIONS]\n\nOptions:\n  --track TEXT  A track file (default: $source_dir/tracks/oval.json)\n'
END
chmod +x "$source_dir/tool"
"$make_manpage" "$source_dir/tool" "a tool" 1.0 "$see_also" "$source_dir/tracks" \
  /usr/share/kartpilot/tracks "$work_dir/tool.1.gz"
shown=$(LC_ALL=C MANWIDTH=200 man -l "$work_dir/tool.1.gz" | col -bx)
status=0
if grep -qF -- "$source_dir" <<<"$shown"; then
  echo "the page names the source tree: $(grep -F -- "$source_dir" <<<"$shown")" >&2; status=1
fi
grep -qF -- "(default: /usr/share/kartpilot/tracks/oval.json)" <<<"$shown" ||
  { echo "the page does not name the installed track:" >&2; echo "$shown" >&2; status=1; }
exit $status

#!/usr/bin/env bash
# Installs a build into a fresh prefix and checks what the package adds to
# the programs: every installed program has a manual page that `man` finds by
# name, each tool's page shows every option its --help shows, and the
# installed service unit passes `systemd-analyze verify` with the installed
# driver and manual page.
# Usage: installed_pages_and_unit.sh BUILD_DIR WORK_DIR SOURCE_DIR
source_dir=$3
. "$(dirname "$0")/../../tests/install/fresh_install.sh" "$1" "$2"
export MANPATH="$prefix/share/man" LC_ALL=C MANWIDTH=200
failed=0
fail() { echo "$*" >&2; failed=1; }

for program in "$prefix"/bin/*; do
  name=$(basename "$program")
  page=$(man -w "$name" 2>/dev/null) || { fail "no manual page for bin/$name"; continue; }
  [ "$page" = "$MANPATH/man1/$name.1.gz" ] || fail "man finds $page for $name, not the installed page"
  [ "$name" = kartpilot ] && continue   # the driver has no --help
  # Every option --help lists, as `man` shows it (hyphens plain in LC_ALL=C).
  shown=$(man "$name" 2>/dev/null | col -bx)
  for option in $("$program" --help | grep -oE -- '(^|[ ,])--[a-z][a-z0-9-]*' | tr -d ' ,' | sort -u); do
    grep -qF -- "$option" <<<"$shown" || fail "man $name does not show $option"
  done
  # Every command the help names ("Commands: plan (...), race (...)"), with
  # every option of its own --help, under a heading of its own.
  for command in $("$program" --help | sed -n 's/^Commands: //p' | grep -oE '(^|, )[a-z]+' | tr -d ', '); do
    section=$(awk -v h="   $name $command" '$0 == h {on = 1; next} /^   [^ ]/ || /^[^ ]/ {on = 0} on' <<<"$shown")
    [ -n "$section" ] || { fail "man $name has no section for its command $command"; continue; }
    for option in $("$program" "$command" --help | grep -oE -- '(^|[ ,])--[a-z][a-z0-9-]*' | tr -d ' ,' | sort -u); do
      grep -qF -- "$option" <<<"$section" || fail "man $name does not show $option under $command"
    done
  done
  # The build tree's programs name the source's tracks; the installed page
  # names the installed ones.
  if grep -qF -- "$source_dir/tracks" <<<"$shown"; then
    fail "man $name names the build tree's tracks: $(grep -F -- "$source_dir/tracks" <<<"$shown" | head -1)"
  fi
done

# The template is verified as an instance for the loopback server.
unit="$prefix/lib/systemd/system/kartpilot@.service"
[ -f "$unit" ] || { echo "not installed: lib/systemd/system/kartpilot@.service" >&2; exit 1; }
grep -qxF "ExecStart=$prefix/bin/kartpilot %i \${KARTPILOT_PORT}" "$unit" ||
  fail "the unit does not start the installed driver: $(grep '^ExecStart' "$unit")"
# An instance usually has no ADDRESS.env (its server listens on 31337): the
# file must be optional, or the instance does not start.
grep -qxE 'EnvironmentFile=-/etc/kartpilot/%i\.env' "$unit" ||
  fail "the unit's ADDRESS.env is not optional: $(grep '^EnvironmentFile' "$unit")"
# The driver records in folder mode (a value ending in /) into the state
# folder systemd makes for the instance, so every match gets its own file
# and a ledger line.
state=$(sed -n 's/^StateDirectory=//p' "$unit")
record=$(sed -n 's/^Environment=KARTPILOT_RECORD=//p' "$unit")
[ -n "$state" ] && [ "$record" = "%S/$state/" ] ||
  fail "KARTPILOT_RECORD=$record is not the folder form of the state folder $state"
cp "$unit" "$work_dir/kartpilot@127.0.0.1.service"
systemd-analyze verify "$work_dir/kartpilot@127.0.0.1.service" >"$work_dir/verify.log" 2>&1 ||
  { cat "$work_dir/verify.log" >&2; fail "systemd-analyze verify rejects the unit"; }
[ ! -s "$work_dir/verify.log" ] || { cat "$work_dir/verify.log" >&2; fail "systemd-analyze verify warns"; }

[ $failed -eq 0 ] && echo "pages and unit of $(ls "$prefix/bin" | wc -l) programs checked"
exit $failed

# Sourced by the installed-tree tests with their BUILD_DIR and WORK_DIR
# arguments: installs the build into a fresh prefix under WORK_DIR and sets
# build_dir, work_dir and prefix.
set -euo pipefail
build_dir=$1
work_dir=$2
rm -rf "$work_dir"
mkdir -p "$work_dir"
prefix="$work_dir/prefix"
cmake --install "$build_dir" --prefix "$prefix" >/dev/null

#!/usr/bin/env bash
# Configures (when needed) and builds the project.
#   scripts/build.sh [build-dir] [extra cmake -D options...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
shift || true
case "$dir" in /*) ;; *) dir="$top/$dir" ;; esac
launcher=()
if command -v ccache >/dev/null 2>&1; then
  # Share compiled objects between checkouts and build folders.
  export CCACHE_BASEDIR="$(dirname "$top")" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if [ ! -f "$dir/CMakeCache.txt" ] || [ $# -gt 0 ]; then
  cmake -S "$top" -B "$dir" "${launcher[@]}" "$@" >/dev/null
fi
CCACHE_BASEDIR="$(dirname "$top")" CCACHE_NOHASHDIR=1 cmake --build "$dir" --parallel "$(nproc)" -- --no-print-directory >/dev/null 2>"$dir/build-errors.log" || {
  cat "$dir/build-errors.log" >&2
  exit 1
}

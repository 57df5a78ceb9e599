#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest.
#   scripts/test.sh          the normal build (build/) and its tests
#   scripts/test.sh --full   first every fuzz target briefly, then the normal
#                            build and tests, then a build with AddressSanitizer
#                            and UBSan (build-asan/) and its tests
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
full=0
case "${1:-}" in
  "") ;;
  --full) full=1 ;;
  *) echo "usage: scripts/test.sh [--full]" >&2; exit 2 ;;
esac
"$top/scripts/deps.sh"
jobs=$(nproc)

if [ "$full" = 1 ]; then
  echo "== fuzz targets, briefly (clang, ASan + UBSan)" >&2
  "$top/scripts/fuzz.sh" --smoke 10
fi

echo "== build (warnings are errors)" >&2
"$top/scripts/build.sh" build -DOSSEL_WERROR=ON
echo "== tests" >&2
ctest --test-dir "$top/build" --output-on-failure --parallel "$jobs"

if [ "$full" = 1 ]; then
  echo "== sanitizer build (ASan + UBSan)" >&2
  "$top/scripts/build.sh" build-asan -DOSSEL_SANITIZE=ON -DOSSEL_WERROR=ON
  echo "== sanitizer tests" >&2
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$top/build-asan" --output-on-failure --parallel "$jobs"
fi

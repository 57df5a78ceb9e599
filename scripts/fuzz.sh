#!/usr/bin/env bash
# Fuzzing with libFuzzer (clang, ASan + UBSan), in build-fuzz/.
#   scripts/fuzz.sh                  lists the targets, one name a line
#   scripts/fuzz.sh TARGET SECONDS   runs one target at length on all cores
#   scripts/fuzz.sh --smoke SECONDS  runs every target briefly (the test suite)
# Exits non-zero on a finding; the input is kept in build-fuzz/fuzz-findings/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
targets=(optimizer_fuzz options_fuzz jpeg_quality_fuzz encoders_fuzz jbig2_fuzz sealkit_fuzz font_subset_fuzz
         lossless_fuzz ssim_fuzz duplicate_streams_fuzz dct_decoder_fuzz mrc_fuzz)

if [ $# -eq 0 ]; then
  printf '%s\n' "${targets[@]}"
  exit 0
fi

build_fuzz() {
  "$top/scripts/deps.sh"
  local launcher=()
  if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR="$(dirname "$top")" CCACHE_NOHASHDIR=1
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  if [ ! -f "$top/build-fuzz/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S "$top" -B "$top/build-fuzz" -DOSSEL_FUZZ=ON -DOSSEL_BUILD_TESTS=OFF \
      -DOSSEL_WERROR=ON "${launcher[@]}" >/dev/null
  fi
  cmake --build "$top/build-fuzz" --parallel "$(nproc)" -- --no-print-directory >/dev/null \
    2>"$top/build-fuzz/build-errors.log" || { cat "$top/build-fuzz/build-errors.log" >&2; exit 1; }
}

if [ "$1" = --smoke ]; then
  seconds=${2:-12}
  build_fuzz
  for t in "${targets[@]}"; do
    "$top/fuzz/run_target.sh" "$top/build-fuzz" "$top" "$t" "$seconds" smoke
  done
  exit 0
fi

target=$1
seconds=${2:?usage: scripts/fuzz.sh TARGET SECONDS}
found=0
for t in "${targets[@]}"; do [ "$t" = "$target" ] && found=1; done
[ $found = 1 ] || { echo "unknown target '$target'; scripts/fuzz.sh lists them" >&2; exit 2; }
build_fuzz
exec "$top/fuzz/run_target.sh" "$top/build-fuzz" "$top" "$target" "$seconds" long

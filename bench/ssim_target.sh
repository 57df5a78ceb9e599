#!/usr/bin/env bash
# "-screen" against "-screen -ImageSSIMTarget T" on the files a corpus
# manifest tags photo or scan_like:
#   screen  osselcli -screen
#   target  osselcli -screen -ImageSSIMTarget T
# Prints per file both output sizes, their ratio (target / screen), both
# runs' CPU seconds, the worst per-page render PSNR drop (PSNR of the screen
# output's page against the input's, minus the target output's; both capped
# at 40 dB, above which two renders look the same: an image that -screen
# kept as it was renders identically, an infinite PSNR that any change would
# drop from), the pages whose drop exceeds 1 dB, and the worst drop among
# the pages that both runs changed (screen PSNR below the cap). Pages whose
# input does not render the same twice are left out of the PSNR figures
# (fonts that are not embedded can render differently from one run to the
# next).
# Then the totals: geometric mean of the size ratios (over all files, and
# over the files the target changed), the worst page drops, and the time
# cost (CPU seconds of all target runs over all screen runs).
# This is a benchmark, not a test: it checks nothing and exits 0 once it ran.
#
#   bench/ssim_target.sh [T] [dpi] [corpus-folder] [build-folder]
#
# Defaults: T 0.90, pages rendered at 50 dpi, $OSSEL_CORPUS_DIR or
# ../shared/corpus beside the checkout, and build/ (configured with
# -DOSSEL_BUILD_BENCH=ON for ossel_page_psnr). Needs /usr/bin/time.
set -uo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
target=${1:-0.90}
dpi=${2:-50}
corpus=${3:-${OSSEL_CORPUS_DIR:-$top/../shared/corpus}}
build=${4:-$top/build}
cli=$build/cli/osselcli
psnr=$build/bench/ossel_page_psnr

for tool in "$cli" "$psnr" /usr/bin/time; do
  if [ ! -x "$tool" ]; then
    echo "ssim_target.sh: $tool is missing (scripts/build.sh build -DOSSEL_BUILD_BENCH=ON; OSSEL_BENCH_DEPS=1 scripts/deps.sh)" >&2
    exit 1
  fi
done
if [ ! -f "$corpus/MANIFEST.tsv" ]; then
  echo "ssim_target.sh: no corpus manifest at $corpus/MANIFEST.tsv" >&2
  exit 1
fi
corpus=$(cd "$corpus" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run NAME ARGS...: osselcli with ARGS; CPU seconds in NAME.cpu, status in NAME.rc
run() {
  local name=$1; shift
  /usr/bin/time -f "%U %S" -o "$work/$name.time" timeout 600 "$cli" "$@" >/dev/null 2>"$work/$name.err"
  echo $? >"$work/$name.rc"
  awk '{ printf "%.2f\n", $1 + $2 }' "$work/$name.time" >"$work/$name.cpu" 2>/dev/null || echo 0 >"$work/$name.cpu"
}

printf '%-44s %9s %9s %7s %6s %6s %13s %5s %13s\n' file screen target ratio cpu_s cpu_t worst_drop '>1dB' both_changed
awk -F'\t' 'NR > 1 && $9 ~ /(^|,)(photo|scan_like)(,|$)/ && $10 == "" { print $1 }' "$corpus/MANIFEST.tsv" |
while read -r f; do
  in=$corpus/$f
  [ -f "$in" ] || continue
  run screen -screen -o "$work/screen.pdf" "$in"
  run target -screen -ImageSSIMTarget "$target" -o "$work/target.pdf" "$in"
  if [ "$(cat "$work/screen.rc")" != 0 ] || [ "$(cat "$work/target.rc")" != 0 ]; then
    printf '%-52s failed (screen %s, target %s)\n' "$f" "$(cat "$work/screen.rc")" "$(cat "$work/target.rc")"
    continue
  fi
  s=$(stat -c %s "$work/screen.pdf"); t=$(stat -c %s "$work/target.pdf")
  "$psnr" "$in" "$work/screen.pdf" "$work/target.pdf" "$dpi" >"$work/psnr.txt" 2>/dev/null
  drops=$(awk 'function cap(v) { return (v == "inf" || v + 0 > 40) ? 40 : v + 0 }
    $5 == 1 && $3 != "nan" && $4 != "nan" {
      d = cap($3) - cap($4); if (n == 0 || d > w) { w = d; p = $2 }; n++; if (d > 1) over++
      if (cap($3) < 40 && (m == 0 || d > b)) { b = d; q = $2; m++ }
    }
    END {
      if (n) printf "%.3f@p%d %d ", w, p, over; else printf "none 0 "
      if (m) printf "%.3f@p%d", b, q; else printf "none"
    }' "$work/psnr.txt")
  printf '%-44s %9d %9d %7.4f %6s %6s %13s %5s %13s\n' "$f" "$s" "$t" "$(awk "BEGIN { print $t / $s }")" \
    "$(cat "$work/screen.cpu")" "$(cat "$work/target.cpu")" $drops
done | tee "$work/rows.txt"

awk -v T="$target" '
  function drop(v) { sub(/@.*/, "", v); return v + 0 }
  NF >= 9 && $2 ~ /^[0-9]+$/ {
    n++; lg += log($4); ss += $2; st += $3; cs += $5; ct += $6; over += $8
    if ($4 != 1) { c++; lc += log($4) }
    if ($7 != "none" && (w == "" || drop($7) > w)) { w = drop($7); wf = $1 " " $7 }
    if ($9 != "none" && (b == "" || drop($9) > b)) { b = drop($9); bf = $1 " " $9 }
  }
  END {
    if (!n) { print "no file ran"; exit }
    printf "\nT = %s: %d files, %d changed by the target\n", T, n, c
    printf "geometric mean size ratio (target / screen): %.4f over all files, %.4f over the changed ones\n",
      exp(lg / n), (c ? exp(lc / c) : 1)
    printf "total bytes: screen %d, target %d (%.4f)\n", ss, st, st / ss
    printf "worst page PSNR drop (40 dB cap): %.3f dB (%s); pages over 1 dB: %d\n", w, wf, over
    printf "worst drop on pages both runs changed: %.3f dB (%s)\n", b, bf
    printf "CPU seconds: screen %.1f, target %.1f (x%.2f)\n", cs, ct, (cs > 0 ? ct / cs : 0)
  }' "$work/rows.txt"
exit 0

#!/usr/bin/env bash
# Mixed raster content for colour scans beside the plain image path and a
# peer, on the corpus files a manifest tags scan_like:
#   mrc        osselcli -screen -MRCColorScans true
#   screen     osselcli -screen
#   gs.screen  gs -sDEVICE=pdfwrite -dPDFSETTINGS=/screen
# For every file where the run's report shows a converted scan, prints each
# output's size and the mean 150-dpi render PSNR (dB, against the input,
# through the reading core's renderer) over the converted pages; then the
# totals, and the differences the goals are stated in (size of mrc against
# screen, PSNR of mrc against screen and against gs.screen), the first also
# over the files where -screen changed the converted pages (where it keeps
# a scan as it was, its PSNR is 99).
# This is a benchmark, not a test: it checks nothing and exits 0 once it ran.
#
#   bench/mrc.sh [corpus-folder] [osselcli] [ossel_page_psnr]
#
# Defaults: $OSSEL_CORPUS_DIR or ../shared/corpus beside the checkout,
# build/cli/osselcli and build/bench/ossel_page_psnr (configure with
# -DOSSEL_BUILD_BENCH=ON and build the target ossel_page_psnr). Needs gs
# (OSSEL_BENCH_DEPS=1 scripts/deps.sh).
set -uo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:-${OSSEL_CORPUS_DIR:-$top/../shared/corpus}}
cli=${2:-$top/build/cli/osselcli}
psnr=${3:-$top/build/bench/ossel_page_psnr}

for tool in gs "$cli" "$psnr"; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "mrc.sh: $tool is missing (OSSEL_BENCH_DEPS=1 scripts/deps.sh; scripts/build.sh build -DOSSEL_BUILD_BENCH=ON)" >&2
    exit 1
  fi
done
if [ ! -f "$corpus/MANIFEST.tsv" ]; then
  echo "mrc.sh: no corpus manifest at $corpus/MANIFEST.tsv" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
size_of() { if [ -f "$1" ]; then stat -c %s "$1"; else echo 0; fi; }

# mean_psnr FILE COLUMN PAGES...: mean of a page_psnr column over the pages
# ("inf" counts as 99 dB, a missing page as nothing).
mean_psnr() {
  local file=$1 col=$2; shift 2
  awk -v col="$col" -v pages=" $* " '
    $1 == "page" && index(pages, " " $2 " ") {
      v = $col; if (v == "inf") v = 99; if (v != "nan") { s += v; n++ }
    }
    END { if (n) printf "%.2f", s / n; else printf "nan" }' "$file"
}

printf '%-34s %5s %10s %10s %10s %10s %7s %7s %7s\n' file pages input mrc screen gs.screen mrc screen gs.scr
printf '%-34s %5s %10s %10s %10s %10s %7s %7s %7s\n' '' conv bytes bytes bytes bytes dB dB dB
tot_mrc=0; tot_screen=0; tot_gs=0; files=0; sum_dmrc=0; sum_dgs=0; changed=0; sum_dchanged=0; smaller=0
while IFS=$'\t' read -r name _ _ _ _ _ _ _ features password; do
  [ "$name" = file ] && continue
  case ",$features," in *,scan_like,*) ;; *) continue ;; esac
  in="$corpus/$name"
  [ -f "$in" ] || continue
  pw=(); gspw=(); ppw=()
  if [ -n "$password" ]; then pw=(-password "$password"); gspw=("-sPDFPassword=$password"); ppw=("$password"); fi
  timeout 600 "$cli" -screen -MRCColorScans true -report "$work/mrc.json" "${pw[@]}" -o "$work/mrc.pdf" "$in" \
    >/dev/null 2>&1 || continue
  pages=$(grep '"decision": "mixed raster content"' "$work/mrc.json" | sed 's/.*"page": \([0-9]*\).*/\1/' | sort -un)
  [ -n "$pages" ] || continue
  timeout 600 "$cli" -screen "${pw[@]}" -o "$work/screen.pdf" "$in" >/dev/null 2>&1
  timeout 600 gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dPDFSETTINGS=/screen "${gspw[@]}" \
    -sOutputFile="$work/gs.pdf" "$in" >/dev/null 2>&1
  "$psnr" "$in" "$work/mrc.pdf" "$work/screen.pdf" 150 "${ppw[@]}" >"$work/p1.txt" 2>/dev/null
  "$psnr" "$in" "$work/gs.pdf" "$work/gs.pdf" 150 "${ppw[@]}" >"$work/p2.txt" 2>/dev/null
  # shellcheck disable=SC2086
  p_mrc=$(mean_psnr "$work/p1.txt" 3 $pages)
  # shellcheck disable=SC2086
  p_screen=$(mean_psnr "$work/p1.txt" 4 $pages)
  # shellcheck disable=SC2086
  p_gs=$(mean_psnr "$work/p2.txt" 3 $pages)
  s_mrc=$(size_of "$work/mrc.pdf"); s_screen=$(size_of "$work/screen.pdf"); s_gs=$(size_of "$work/gs.pdf")
  printf '%-34s %5s %10s %10s %10s %10s %7s %7s %7s\n' "${name:0:34}" "$(echo $pages | wc -w)" \
    "$(size_of "$in")" "$s_mrc" "$s_screen" "$s_gs" "$p_mrc" "$p_screen" "$p_gs"
  tot_mrc=$((tot_mrc + s_mrc)); tot_screen=$((tot_screen + s_screen)); tot_gs=$((tot_gs + s_gs))
  files=$((files + 1))
  sum_dmrc=$(awk -v a="$p_mrc" -v b="$p_screen" -v s="$sum_dmrc" 'BEGIN { print s + a - b }')
  sum_dgs=$(awk -v a="$p_mrc" -v b="$p_gs" -v s="$sum_dgs" 'BEGIN { print s + a - b }')
  # Files where -screen changed the converted pages (not kept as they were).
  if awk -v b="$p_screen" 'BEGIN { exit !(b < 99) }'; then
    changed=$((changed + 1))
    sum_dchanged=$(awk -v a="$p_mrc" -v b="$p_screen" -v s="$sum_dchanged" 'BEGIN { print s + a - b }')
    [ "$s_mrc" -le "$s_screen" ] && smaller=$((smaller + 1))
  fi
done <"$corpus/MANIFEST.tsv"

echo
if [ "$files" -eq 0 ]; then
  echo "no scan was converted"
  exit 0
fi
printf 'files converted: %d\n' "$files"
printf 'total bytes: mrc %d, screen %d, gs.screen %d; mrc/screen %.3f, mrc/gs.screen %.3f\n' \
  "$tot_mrc" "$tot_screen" "$tot_gs" "$(awk -v a="$tot_mrc" -v b="$tot_screen" 'BEGIN { print a / b }')" \
  "$(awk -v a="$tot_mrc" -v b="$tot_gs" 'BEGIN { print a / b }')"
printf 'mean 150-dpi PSNR gain per file: mrc - screen %+.2f dB, mrc - gs.screen %+.2f dB\n' \
  "$(awk -v s="$sum_dmrc" -v n="$files" 'BEGIN { print s / n }')" \
  "$(awk -v s="$sum_dgs" -v n="$files" 'BEGIN { print s / n }')"
if [ "$changed" -gt 0 ]; then
  printf 'files whose converted pages -screen changed: %d; there mrc - screen %+.2f dB, mrc no larger than screen on %d\n' \
    "$changed" "$(awk -v s="$sum_dchanged" -v n="$changed" 'BEGIN { print s / n }')" "$smaller"
fi
exit 0

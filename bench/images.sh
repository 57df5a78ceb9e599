#!/usr/bin/env bash
# The image path against peer tools on a folder of PDFs, in one go:
#   ours      osselcli -screen
#   gs.screen gs -sDEVICE=pdfwrite -dPDFSETTINGS=/screen
#   gs.ebook  gs -sDEVICE=pdfwrite -dPDFSETTINGS=/ebook
#   qpdf      qpdf --optimize-images
# Prints per file each output's size relative to the input, our wall time
# relative to Ghostscript /screen's, and then totals: size ratios (total and
# geometric mean, also over the files the manifest tags scan_like or photo),
# wall and CPU seconds of every tool, the files our output made larger, and
# our peak memory (overall and on the file holding the largest image).
# The machine may be shared: CPU seconds (user + system) are the fairer
# measure of cost, wall seconds are shown beside them.
# This is a benchmark, not a test: it checks nothing and exits 0 once it ran.
#
#   bench/images.sh [corpus-folder] [osselcli]
#
# Defaults: $OSSEL_CORPUS_DIR or ../shared/corpus beside the checkout, and
# build/cli/osselcli. Passwords come from the folder's MANIFEST.tsv (column
# password_if_any), tags from its features column. Needs gs (ghostscript),
# qpdf, pdfimages (poppler-utils) and /usr/bin/time.
set -uo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:-${OSSEL_CORPUS_DIR:-$top/../shared/corpus}}
cli=${2:-$top/build/cli/osselcli}

for tool in gs qpdf pdfimages /usr/bin/time; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "images.sh: $tool is missing (run OSSEL_BENCH_DEPS=1 scripts/deps.sh)" >&2
    exit 1
  fi
done
if [ ! -x "$cli" ]; then
  echo "images.sh: $cli not found (build first: scripts/build.sh)" >&2
  exit 1
fi
if [ ! -d "$corpus" ]; then
  echo "images.sh: no corpus folder at $corpus" >&2
  exit 1
fi
corpus=$(cd "$corpus" && pwd)
cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

manifest_col() { # FILE COLUMN
  [ -f "$corpus/MANIFEST.tsv" ] || return 0
  awk -F'\t' -v f="$1" -v c="$2" 'NR > 1 && $1 == f { print $c }' "$corpus/MANIFEST.tsv"
}

calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }

# run NAME COMMAND...: exit status, wall and CPU seconds, peak KiB in NAME.*
run() {
  local name=$1; shift
  ( cd "$work" && timeout 600 /usr/bin/time -f '%e %U %S %M' -o "$work/$name.time" "$@" >/dev/null 2>"$work/$name.err" )
  echo $? >"$work/$name.rc"
  read -r wall user sys rss <"$work/$name.time" 2>/dev/null || { wall=0; user=0; sys=0; rss=0; }
  case "$wall" in ''|*[!0-9.]*) wall=0; user=0; sys=0; rss=0 ;; esac
  echo "$wall" >"$work/$name.wall"
  calc "$user + $sys" >"$work/$name.cpu"
  echo "$rss" >"$work/$name.rss"
}

size_of() { if [ -f "$1" ]; then stat -c %s "$1"; else echo 0; fi; }

# Largest image (pixels) of a file, from pdfimages -list.
largest_image() {
  local pwargs=()
  [ -n "$2" ] && pwargs=(-opw "$2")
  timeout 120 pdfimages -list "${pwargs[@]}" "$1" 2>/dev/null |
    awk 'NR > 2 { p = $4 * $5; if (p > m) m = p } END { print m + 0 }'
}

tools=(ours gs.screen gs.ebook qpdf)
declare -A tot_size tot_wall tot_cpu log_sum log_sum_tagged
for t in "${tools[@]}"; do tot_size[$t]=0; tot_wall[$t]=0; tot_cpu[$t]=0; log_sum[$t]=0; log_sum_tagged[$t]=0; done
total_in=0; counted=0; tagged=0; grew=(); failed=(); max_rss=0; big_pixels=-1; big_file=""; big_rss=0

printf '%-44s %10s %7s %9s %8s %7s %8s\n' file input ours gs.screen gs.ebook qpdf t.ours
printf '%-44s %10s %7s %9s %8s %7s %8s\n' '' bytes size size size size /gs.scr

for in in "$corpus"/*.pdf; do
  [ -f "$in" ] || continue
  file=$(basename "$in")
  pw=$(manifest_col "$file" 10)
  tags=$(manifest_col "$file" 9)
  rm -f "$work"/*.pdf
  ourpw=(); gspw=(); qpw=()
  if [ -n "$pw" ]; then ourpw=(-password "$pw"); gspw=("-sPDFPassword=$pw"); qpw=("--password=$pw"); fi
  run ours "$cli" -screen "${ourpw[@]}" -o "$work/ours.pdf" "$in"
  run gs.screen gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dPDFSETTINGS=/screen "${gspw[@]}" \
    -sOutputFile="$work/gs.screen.pdf" "$in"
  run gs.ebook gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dPDFSETTINGS=/ebook "${gspw[@]}" \
    -sOutputFile="$work/gs.ebook.pdf" "$in"
  run qpdf qpdf "${qpw[@]}" --optimize-images "$in" "$work/qpdf.pdf"

  insize=$(size_of "$in")
  ok=1
  for t in "${tools[@]}"; do
    rc=$(cat "$work/$t.rc")
    # qpdf exits 3 for warnings with a written file.
    if [ "$(size_of "$work/$t.pdf")" -eq 0 ] || { [ "$rc" -ne 0 ] && [ "$rc" -ne 3 ]; }; then ok=0; fi
  done
  if [ "$ok" -ne 1 ] || [ "$insize" -eq 0 ]; then
    failed+=("$file")
    printf '%-44s %10s   (a tool wrote no output: %s)\n' "$file" "$insize" \
      "$(for t in "${tools[@]}"; do printf '%s=%s ' "$t" "$(cat "$work/$t.rc")"; done)"
    continue
  fi
  counted=$((counted + 1))
  total_in=$((total_in + insize))
  is_tagged=0
  case ",$tags," in *,scan_like,*|*,photo,*) is_tagged=1; tagged=$((tagged + 1)) ;; esac
  declare -A ratio
  for t in "${tools[@]}"; do
    s=$(size_of "$work/$t.pdf")
    ratio[$t]=$(calc "$s / $insize")
    tot_size[$t]=$((tot_size[$t] + s))
    tot_wall[$t]=$(calc "${tot_wall[$t]} + $(cat "$work/$t.wall")")
    tot_cpu[$t]=$(calc "${tot_cpu[$t]} + $(cat "$work/$t.cpu")")
    log_sum[$t]=$(calc "${log_sum[$t]} + log(${ratio[$t]})")
    [ "$is_tagged" -eq 1 ] && log_sum_tagged[$t]=$(calc "${log_sum_tagged[$t]} + log(${ratio[$t]})")
  done
  ours_size=$(size_of "$work/ours.pdf")
  [ "$ours_size" -gt "$insize" ] && grew+=("$file (+$((ours_size - insize)) bytes; $tags)")
  rss=$(cat "$work/ours.rss"); [ "$rss" -gt "$max_rss" ] && max_rss=$rss
  px=$(largest_image "$in" "$pw")
  if [ "$px" -gt "$big_pixels" ]; then big_pixels=$px; big_file=$file; big_rss=$rss; fi
  gw=$(cat "$work/gs.screen.wall")
  tr=$(awk -v a="$(cat "$work/ours.wall")" -v b="$gw" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "-" }')
  printf '%-44s %10d %7.3f %9.3f %8.3f %7.3f %8s\n' "$file" "$insize" "${ratio[ours]}" "${ratio[gs.screen]}" \
    "${ratio[gs.ebook]}" "${ratio[qpdf]}" "$tr"
done

echo
echo "files compared: $counted (scan_like or photo: $tagged); skipped: ${#failed[@]}"
printf '%-10s %12s %9s %9s %12s %10s %10s\n' tool 'out bytes' total 'geo.mean' 'geo.tagged' 'wall s' 'cpu s'
for t in "${tools[@]}"; do
  gm=$(awk -v s="${log_sum[$t]}" -v n="$counted" 'BEGIN { if (n > 0) printf "%.3f", exp(s / n); else print "-" }')
  gt=$(awk -v s="${log_sum_tagged[$t]}" -v n="$tagged" 'BEGIN { if (n > 0) printf "%.3f", exp(s / n); else print "-" }')
  printf '%-10s %12d %9.3f %9s %12s %10.2f %10.2f\n' "$t" "${tot_size[$t]}" \
    "$(calc "${tot_size[$t]} / ($total_in > 0 ? $total_in : 1)")" "$gm" "$gt" "${tot_wall[$t]}" "${tot_cpu[$t]}"
done
echo "input bytes: $total_in"
echo "ours / gs.screen: wall $(calc "${tot_wall[ours]} / (${tot_wall[gs.screen]} > 0 ? ${tot_wall[gs.screen]} : 1)")," \
  "cpu $(calc "${tot_cpu[ours]} / (${tot_cpu[gs.screen]} > 0 ? ${tot_cpu[gs.screen]} : 1)")"
echo "our peak memory: $((max_rss / 1024)) MiB; on $big_file (largest image, $big_pixels pixels): $((big_rss / 1024)) MiB"
echo "files our output made larger: ${#grew[@]}"
for g in "${grew[@]}"; do echo "  $g"; done
[ "${#failed[@]}" -gt 0 ] && { echo "skipped (some tool wrote nothing):"; for f in "${failed[@]}"; do echo "  $f"; done; }
exit 0

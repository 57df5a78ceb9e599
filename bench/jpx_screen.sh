#!/usr/bin/env bash
# JPEG 2000 against DCT for the "screen" preset, on the files a corpus
# manifest tags photo:
#   dct   osselcli -screen
#   jpx   osselcli -screen -ColorImageFilter JPXEncode -GrayImageFilter JPXEncode
# Prints per file the input size and each output's size (bytes and ratio to
# the input) with wall and CPU seconds and peak memory (/usr/bin/time -v),
# then totals, and both runs' peak memory on the file holding the largest
# 8-bit colour or gray image (the kind JPEG 2000 is chosen for): the
# JPEG 2000 encoder buffers the whole image, so that is where its memory
# grows. The machine may be shared: CPU seconds (user + system) are the
# fairer measure of cost, wall seconds are shown beside them.
# This is a benchmark, not a test: it checks nothing and exits 0 once it ran.
#
#   bench/jpx_screen.sh [corpus-folder] [osselcli]
#
# Defaults: $OSSEL_CORPUS_DIR or ../shared/corpus beside the checkout, and
# build/cli/osselcli. Tags come from the manifest's features column,
# passwords from its password_if_any column. Needs pdfimages (poppler-utils)
# and /usr/bin/time.
set -uo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:-${OSSEL_CORPUS_DIR:-$top/../shared/corpus}}
cli=${2:-$top/build/cli/osselcli}

for tool in pdfimages /usr/bin/time; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "jpx_screen.sh: $tool is missing (run OSSEL_BENCH_DEPS=1 scripts/deps.sh)" >&2
    exit 1
  fi
done
if [ ! -x "$cli" ]; then
  echo "jpx_screen.sh: $cli not found (build first: scripts/build.sh)" >&2
  exit 1
fi
if [ ! -f "$corpus/MANIFEST.tsv" ]; then
  echo "jpx_screen.sh: no corpus manifest at $corpus/MANIFEST.tsv" >&2
  exit 1
fi
corpus=$(cd "$corpus" && pwd)
cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
size_of() { if [ -f "$1" ]; then stat -c %s "$1"; else echo 0; fi; }

# run NAME COMMAND...: exit status, wall and CPU seconds, peak KiB in NAME.*
run() {
  local name=$1; shift
  ( cd "$work" && timeout 600 /usr/bin/time -v -o "$work/$name.time" "$@" >/dev/null 2>"$work/$name.err" )
  echo $? >"$work/$name.rc"
  awk -F': ' '
    /User time/ { u = $2 } /System time/ { s = $2 } /Maximum resident/ { m = $2 }
    /Elapsed \(wall clock\)/ { n = split($2, p, ":"); w = 0; for (i = 1; i <= n; i++) w = w * 60 + p[i] }
    END { printf "%.2f %.2f %d\n", w, u + s, m }' "$work/$name.time" >"$work/$name.fig" 2>/dev/null ||
    echo "0 0 0" >"$work/$name.fig"
}

# Largest 8-bit colour or gray image (pixels) of a file, from pdfimages -list.
largest_image() {
  local pwargs=()
  [ -n "$2" ] && pwargs=(-opw "$2")
  timeout 120 pdfimages -list "${pwargs[@]}" "$1" 2>/dev/null |
    awk 'NR > 2 && $3 == "image" && $8 == 8 && $6 ~ /^(gray|rgb|cmyk|icc)$/ { p = $4 * $5; if (p > m) m = p }
         END { print m + 0 }'
}

modes=(dct jpx)
declare -A tot_size tot_wall tot_cpu
for m in "${modes[@]}"; do tot_size[$m]=0; tot_wall[$m]=0; tot_cpu[$m]=0; done
total_in=0; counted=0; failed=(); big_pixels=-1; big_file=""; big_dct=0; big_jpx=0

printf '%-40s %10s %10s %6s %6s %6s %5s %10s %6s %6s %6s %5s\n' file input dct ratio wall cpu MiB \
  jpx ratio wall cpu MiB
while IFS=$'\x1f' read -r file tags pw; do
  case ",$tags," in *,photo,*) ;; *) continue ;; esac
  in="$corpus/$file"
  [ -f "$in" ] || continue
  rm -f "$work"/*.pdf
  pwargs=()
  [ -n "$pw" ] && pwargs=(-password "$pw")
  run dct "$cli" -screen "${pwargs[@]}" -o "$work/dct.pdf" "$in"
  run jpx "$cli" -screen -ColorImageFilter JPXEncode -GrayImageFilter JPXEncode "${pwargs[@]}" \
    -o "$work/jpx.pdf" "$in"
  insize=$(size_of "$in")
  ok=1
  for m in "${modes[@]}"; do
    if [ "$(cat "$work/$m.rc")" -ne 0 ] || [ "$(size_of "$work/$m.pdf")" -eq 0 ]; then ok=0; fi
  done
  if [ "$ok" -ne 1 ]; then
    failed+=("$file (dct rc $(cat "$work/dct.rc"), jpx rc $(cat "$work/jpx.rc"))")
    continue
  fi
  counted=$((counted + 1))
  total_in=$((total_in + insize))
  line=$(printf '%-40s %10d' "${file:0:40}" "$insize")
  for m in "${modes[@]}"; do
    read -r wall cpu rss <"$work/$m.fig"
    s=$(size_of "$work/$m.pdf")
    tot_size[$m]=$((tot_size[$m] + s))
    tot_wall[$m]=$(calc "${tot_wall[$m]} + $wall")
    tot_cpu[$m]=$(calc "${tot_cpu[$m]} + $cpu")
    line+=$(printf ' %10d %6.3f %6.2f %6.2f %5d' "$s" "$(calc "$s / $insize")" "$wall" "$cpu" "$((rss / 1024))")
  done
  echo "$line"
  px=$(largest_image "$in" "$pw")
  if [ "$px" -gt "$big_pixels" ]; then
    big_pixels=$px; big_file=$file
    big_dct=$(awk '{ print $3 }' "$work/dct.fig"); big_jpx=$(awk '{ print $3 }' "$work/jpx.fig")
  fi
done < <(awk -F'\t' 'NR > 1 { print $1 "\x1f" $9 "\x1f" $10 }' "$corpus/MANIFEST.tsv")

echo
echo "files: $counted; input bytes: $total_in"
printf '%-5s %12s %8s %9s %9s\n' mode 'out bytes' ratio 'wall s' 'cpu s'
for m in "${modes[@]}"; do
  printf '%-5s %12d %8.3f %9.2f %9.2f\n' "$m" "${tot_size[$m]}" \
    "$(calc "${tot_size[$m]} / ($total_in > 0 ? $total_in : 1)")" "${tot_wall[$m]}" "${tot_cpu[$m]}"
done
echo "jpx / dct: size $(calc "${tot_size[jpx]} / (${tot_size[dct]} > 0 ? ${tot_size[dct]} : 1)")," \
  "wall $(calc "${tot_wall[jpx]} / (${tot_wall[dct]} > 0 ? ${tot_wall[dct]} : 1)")," \
  "cpu $(calc "${tot_cpu[jpx]} / (${tot_cpu[dct]} > 0 ? ${tot_cpu[dct]} : 1)")"
echo "peak memory on $big_file (largest 8-bit colour or gray image, $big_pixels pixels): dct $((big_dct / 1024)) MiB," \
  "jpx $((big_jpx / 1024)) MiB"
if [ "${#failed[@]}" -gt 0 ]; then
  echo "skipped (no output):"
  for f in "${failed[@]}"; do echo "  $f"; done
fi
exit 0

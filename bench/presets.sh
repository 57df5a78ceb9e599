#!/usr/bin/env bash
# Sizes of the presets -lossless and -smallest beside three peers, over a
# folder of PDFs:
#   lossless  osselcli -lossless
#   smallest  osselcli -smallest
#   qpdf      qpdf --recompress-flate --compression-level=9 --object-streams=generate
#   mutool    mutool clean -gggz
#   gs        gs -sDEVICE=pdfwrite -dPDFSETTINGS=/screen
# Prints each output's size relative to the input per file, then geometric
# means over the files every tool wrote: on the whole folder and on the files
# the manifest tags scan_like or photo; and how many files -lossless writes
# more than 2% larger than qpdf. A failed or missing output counts as the
# input (ratio 1). A benchmark, not a test: it checks nothing.
#
#   bench/presets.sh [corpus-folder] [osselcli]
set -uo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:-${OSSEL_CORPUS_DIR:-$top/../shared/corpus}}
cli=${2:-$top/build/cli/osselcli}
for tool in qpdf mutool gs; do
  command -v "$tool" >/dev/null 2>&1 || { echo "presets.sh: $tool is missing" >&2; exit 1; }
done
[ -x "$cli" ] || { echo "presets.sh: $cli not found (build first: scripts/build.sh)" >&2; exit 1; }
[ -d "$corpus" ] || { echo "presets.sh: no corpus folder at $corpus" >&2; exit 1; }
corpus=$(cd "$corpus" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

manifest_field() { # FILE COLUMN
  [ -f "$corpus/MANIFEST.tsv" ] || return 0
  awk -F'\t' -v f="$1" -v c="$2" 'NR > 1 && $1 == f { print $c }' "$corpus/MANIFEST.tsv"
}
size_of() { if [ -s "$1" ]; then stat -c %s "$1"; else echo 0; fi; }

printf '%-52s %10s %8s %8s %8s %8s %8s\n' file input lossless smallest qpdf mutool gs
rows="$work/rows"
: >"$rows"
for in in "$corpus"/*.pdf; do
  [ -f "$in" ] || continue
  file=$(basename "$in")
  pw=$(manifest_field "$file" 10)
  tags=$(manifest_field "$file" 9)
  rm -f "$work"/*.pdf
  pwarg=(); qpw=(); mpw=(); gpw=()
  if [ -n "$pw" ]; then
    pwarg=(-password "$pw"); qpw=(--password="$pw"); mpw=(-p "$pw"); gpw=(-sPDFPassword="$pw")
  fi
  "$cli" -lossless "${pwarg[@]}" -o "$work/lossless.pdf" "$in" >/dev/null 2>&1
  "$cli" -smallest "${pwarg[@]}" -o "$work/smallest.pdf" "$in" >/dev/null 2>&1
  qpdf "${qpw[@]}" --recompress-flate --compression-level=9 --object-streams=generate "$in" "$work/qpdf.pdf" \
    >/dev/null 2>&1
  mutool clean -gggz "${mpw[@]}" "$in" "$work/mutool.pdf" >/dev/null 2>&1
  timeout 300 gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dPDFSETTINGS=/screen "${gpw[@]}" \
    -sOutputFile="$work/gs.pdf" "$in" >/dev/null 2>&1
  bytes=$(stat -c %s "$in")
  line="$file $bytes"
  for t in lossless smallest qpdf mutool gs; do
    s=$(size_of "$work/$t.pdf")
    [ "$s" -gt 0 ] || s=$bytes
    line="$line $s"
  done
  case ",$tags," in *,scan_like,*|*,photo,*) line="$line 1" ;; *) line="$line 0" ;; esac
  echo "$line" >>"$rows"
  echo "$line" | awk '{ printf "%-52s %10d %8.3f %8.3f %8.3f %8.3f %8.3f\n", $1, $2, $3/$2, $4/$2, $5/$2, $6/$2, $7/$2 }'
done

awk '
  { n++; for (t = 3; t <= 7; t++) all[t] += log($t / $2)
    if ($8 == 1) { m++; for (t = 3; t <= 7; t++) img[t] += log($t / $2) }
    if ($3 > 1.02 * $5) { worse++; list = list " " $1 "(x" sprintf("%.2f", $3 / $5) ")" }
    lq += log($3 / $5) }
  END {
    printf "\ngeometric mean of size / input over %d files:\n", n
    printf "  %-10s %8.4f\n  %-10s %8.4f\n  %-10s %8.4f\n  %-10s %8.4f\n  %-10s %8.4f\n",
      "lossless", exp(all[3] / n), "smallest", exp(all[4] / n), "qpdf", exp(all[5] / n),
      "mutool", exp(all[6] / n), "gs", exp(all[7] / n)
    if (m > 0) {
      printf "over the %d files tagged scan_like or photo:\n", m
      printf "  %-10s %8.4f\n  %-10s %8.4f\n  %-10s %8.4f\n", "smallest", exp(img[4] / m), "gs", exp(img[7] / m),
        "lossless", exp(img[3] / m)
    }
    printf "lossless / qpdf geometric mean: %.4f\n", exp(lq / n)
    printf "files where lossless is more than 2%% larger than qpdf: %d%s\n", worse, list
  }' "$rows"

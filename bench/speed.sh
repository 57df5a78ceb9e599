#!/usr/bin/env bash
# Speed beside the peers, in one run, on a folder of PDFs and on one large
# document made of all its valid unencrypted files (qpdf --empty --pages):
#   screen    osselcli -screen                     vs gs -dPDFSETTINGS=/screen
#   minsize   osselcli -minsize -ObjectStreams true vs qpdf --recompress-flate
#             --compression-level=9 --object-streams=generate
#   merged    osselcli -minsize on the merged file  vs mutool clean -gggz
# Each line gives the summed wall and CPU seconds (user + system) of every
# tool, the ratio ours / peer, and our largest peak resident memory. Files a
# tool cannot write still count their time. Extra osselcli options (e.g.
# -Threads 1) go after the folder and program. A benchmark, not a test: it
# checks nothing.
#
#   bench/speed.sh [corpus-folder] [osselcli] [osselcli options...]
set -uo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:-${OSSEL_CORPUS_DIR:-$top/../shared/corpus}}
cli=${2:-$top/build/cli/osselcli}
shift 2 2>/dev/null || shift $#
extra=("$@")

for tool in qpdf mutool gs /usr/bin/time; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "speed.sh: $tool is missing (run OSSEL_BENCH_DEPS=1 scripts/deps.sh)" >&2
    exit 1
  fi
done
[ -x "$cli" ] || { echo "speed.sh: $cli not found (build first: scripts/build.sh)" >&2; exit 1; }
[ -d "$corpus" ] || { echo "speed.sh: no corpus folder at $corpus" >&2; exit 1; }
corpus=$(cd "$corpus" && pwd)
cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

password_of() {
  [ -f "$corpus/MANIFEST.tsv" ] || return 0
  awk -F'\t' -v f="$1" 'NR > 1 && $1 == f { print $10 }' "$corpus/MANIFEST.tsv"
}
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }

# timed KEY COMMAND...: adds the command's wall and CPU seconds to KEY's
# totals and keeps KEY's largest peak resident memory (KiB).
declare -A wall cpu rss
timed() {
  local key=$1; shift
  local start end
  start=$(date +%s.%N)
  ( cd "$work" && /usr/bin/time -f '%U %S %M' -o "$work/time" timeout 600 "$@" >/dev/null 2>&1 )
  end=$(date +%s.%N)
  read -r user sys peak <"$work/time" 2>/dev/null || { user=0; sys=0; peak=0; }
  [[ $user =~ ^[0-9.]+$ ]] || { user=0; sys=0; peak=0; }
  wall[$key]=$(calc "${wall[$key]:-0} + $end - $start")
  cpu[$key]=$(calc "${cpu[$key]:-0} + $user + $sys")
  if [ "${peak:-0}" -gt "${rss[$key]:-0}" ]; then rss[$key]=$peak; fi
  rm -f "$work"/out.pdf
}

inputs=()
for in in "$corpus"/*.pdf; do
  [ -f "$in" ] || continue
  file=$(basename "$in")
  pw=$(password_of "$file")
  pwOurs=(); pwGs=(); pwQpdf=()
  if [ -n "$pw" ]; then
    pwOurs=(-password "$pw"); pwGs=("-sPDFPassword=$pw"); pwQpdf=("--password=$pw")
  fi
  timed ours_screen "$cli" -screen "${extra[@]}" "${pwOurs[@]}" -o "$work/out.pdf" "$in"
  timed gs_screen gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dPDFSETTINGS=/screen "${pwGs[@]}" \
    -sOutputFile="$work/out.pdf" "$in"
  timed ours_minsize "$cli" -minsize -ObjectStreams true "${extra[@]}" "${pwOurs[@]}" -o "$work/out.pdf" "$in"
  timed qpdf_minsize qpdf "${pwQpdf[@]}" --decrypt --recompress-flate --compression-level=9 \
    --object-streams=generate "$in" "$work/out.pdf"
  if [ -z "$pw" ] && ! qpdf --is-encrypted "$in" >/dev/null 2>&1 && qpdf --check "$in" >/dev/null 2>&1; then
    inputs+=("$in")
  fi
done

merged="$work/merged.pdf"
pages="-"
if [ ${#inputs[@]} -gt 0 ]; then
  qpdf --empty --pages "${inputs[@]}" -- "$merged" >/dev/null 2>&1 # 3: written with warnings
fi
if [ -s "$merged" ]; then
  pages=$(qpdf --show-npages "$merged" 2>/dev/null || echo "?")
  timed ours_merged "$cli" -minsize "${extra[@]}" -o "$work/out.pdf" "$merged"
  timed mutool_merged mutool clean -gggz "$merged" "$work/out.pdf"
fi

echo "osselcli: $cli ${extra[*]}"
echo "merged file: ${#inputs[@]} files, $pages pages, $(stat -c %s "$merged" 2>/dev/null || echo 0) bytes"
printf '%-9s %9s %9s %9s %9s %9s %9s %11s\n' run ours.wall peer.wall wall/peer ours.cpu peer.cpu cpu/peer peak.MiB
for pair in "screen ours_screen gs_screen" "minsize ours_minsize qpdf_minsize" "merged ours_merged mutool_merged"; do
  set -- $pair
  [ -n "${wall[$2]:-}" ] || continue
  printf '%-9s %9s %9s %9s %9s %9s %9s %11s\n' "$1" "${wall[$2]}" "${wall[$3]}" \
    "$(calc "${wall[$2]} / (${wall[$3]} + 1e-9)")" "${cpu[$2]}" "${cpu[$3]}" \
    "$(calc "${cpu[$2]} / (${cpu[$3]} + 1e-9)")" "$(calc "${rss[$2]:-0} / 1024")"
done
exit 0

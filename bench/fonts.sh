#!/usr/bin/env bash
# Font subsetting against the plain preset:
#   plain   osselcli -minsize
#   subset  osselcli -minsize -SubsetFonts true
# For the files that embed a complete (not already subset) TrueType, CFF or
# OpenType program outside the form-field fonts, prints the stored bytes of
# all font programs and the file size of both outputs, each subset figure
# relative to the plain one, and their geometric means. Over the whole
# corpus it prints the total wall time of both runs and their ratio.
# This is a benchmark, not a test: it checks nothing and exits 0 once it has
# run.
#
#   bench/fonts.sh [corpus-folder] [osselcli]
#
# Defaults: $OSSEL_CORPUS_DIR or ../shared/corpus beside the checkout, and
# build/cli/osselcli. Passwords come from the folder's MANIFEST.tsv. Needs
# qpdf, pdffonts (poppler-utils) and python3.
set -uo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:-${OSSEL_CORPUS_DIR:-$top/../shared/corpus}}
cli=${2:-$top/build/cli/osselcli}
for tool in qpdf pdffonts python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "fonts.sh: $tool is missing" >&2; exit 1; }
done
[ -x "$cli" ] || { echo "fonts.sh: $cli not found (build first: scripts/build.sh)" >&2; exit 1; }
[ -d "$corpus" ] || { echo "fonts.sh: no corpus folder at $corpus" >&2; exit 1; }
corpus=$(cd "$corpus" && pwd)
cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

password_of() {
  [ -f "$corpus/MANIFEST.tsv" ] || return 0
  awk -F'\t' -v f="$1" 'NR > 1 && $1 == f { print $10 }' "$corpus/MANIFEST.tsv"
}

now() { date +%s.%N; }

# Stored bytes of every font file stream (objects named by /FontFile,
# /FontFile2 or /FontFile3) of a file.
font_bytes() {
  qpdf --json --json-stream-data=none ${2:+--password="$2"} "$1" 2>/dev/null | python3 -c '
import json, sys
try:
    doc = json.load(sys.stdin)
except Exception:
    print(-1); sys.exit()
objs = {}
for part in doc.get("qpdf", [{}, {}])[1:]:
    objs.update(part)
refs = set()
for v in objs.values():
    d = v.get("value")
    if isinstance(d, dict):
        for k in ("/FontFile", "/FontFile2", "/FontFile3"):
            if isinstance(d.get(k), str):
                refs.add(d[k])
total = 0
for r in refs:
    s = objs.get("obj:" + r, {}).get("stream")
    if s:
        total += int(s["dict"].get("/Length", 0))
print(total)'
}

# Whether the input embeds a complete TrueType, CFF or OpenType program
# that the subset run did not keep whole as a form-field font.
has_complete_program() {
  local pdf=$1 pw=$2 report=$3
  pdffonts ${pw:+-upw "$pw"} "$pdf" 2>/dev/null | tail -n +3 |
    grep -E '(TrueType|Type 1C|Type 0C)' | grep -E ' yes +no +(yes|no) ' |
    awk '{ print $1 }' | sed 's/^[A-Z]\{6\}+//' | sort -u > "$work/complete"
  [ -s "$work/complete" ] || return 1
  python3 - "$report" "$work/complete" <<'PY'
import json, sys
try:
    fonts = json.load(open(sys.argv[1])).get("fonts", [])
except Exception:
    sys.exit(1)
form = {f["name"].split("+")[-1] for f in fonts if "form field" in f.get("reason", "")}
complete = {l.strip() for l in open(sys.argv[2]) if l.strip()}
sys.exit(0 if complete - form else 1)
PY
}

printf '%-58s %10s %10s %6s %10s %10s %6s\n' file fonts-min fonts-sub ratio size-min size-sub ratio
t_plain=0; t_subset=0; n=0; nf=0
sum_log_size=0; sum_log_fonts=0
for pdf in "$corpus"/*.pdf; do
  name=$(basename "$pdf")
  pw=$(password_of "$name")
  pwargs=(); [ -n "$pw" ] && pwargs=(-password "$pw")
  a=$(now); "$cli" -minsize "${pwargs[@]}" -o "$work/plain.pdf" "$pdf" >/dev/null 2>&1; rp=$?; b=$(now)
  "$cli" -minsize -SubsetFonts true -report "$work/report.json" "${pwargs[@]}" -o "$work/subset.pdf" "$pdf" \
    >/dev/null 2>&1; rs=$?; c=$(now)
  t_plain=$(python3 -c "print($t_plain + $b - $a)"); t_subset=$(python3 -c "print($t_subset + $c - $b)")
  [ $rp = 0 ] && [ $rs = 0 ] || continue
  has_complete_program "$pdf" "$pw" "$work/report.json" || continue
  fm=$(font_bytes "$work/plain.pdf" "$pw"); fs=$(font_bytes "$work/subset.pdf" "$pw")
  sm=$(stat -c %s "$work/plain.pdf"); ss=$(stat -c %s "$work/subset.pdf")
  read -r fr sr <<<"$(python3 -c "print(f'{$fs/$fm if $fm > 0 and $fs >= 0 else -1:.3f} {$ss/$sm:.3f}')")"
  if [ "$fr" = "-1.000" ]; then
    # qpdf could not list the objects: no font figure for this file.
    fm=n/a; fs=n/a; fr=n/a
  else
    sum_log_fonts=$(python3 -c "import math; print($sum_log_fonts + math.log(max($fr, 1e-6)))")
    nf=$((nf + 1))
  fi
  printf '%-58s %10s %10s %6s %10s %10s %6s\n' "${name:0:58}" "$fm" "$fs" "$fr" "$sm" "$ss" "$sr"
  sum_log_size=$(python3 -c "import math; print($sum_log_size + math.log($sr))")
  n=$((n + 1))
done
if [ $n -gt 0 ]; then
  python3 -c "import math; print(f'geometric mean of -minsize: file size {math.exp($sum_log_size/$n):.3f} over $n files, font bytes {math.exp($sum_log_fonts/max($nf, 1)):.3f} over $nf files')"
fi
python3 -c "print(f'whole corpus wall time: -minsize {$t_plain:.1f} s, -SubsetFonts true {$t_subset:.1f} s, ratio {$t_subset/$t_plain:.3f}')"

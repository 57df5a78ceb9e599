#!/usr/bin/env bash
# What document cleanup and duplicate images save: runs osselcli on every PDF
# of a folder twice,
#   with     osselcli -minsize
#   without  osselcli -minsize -RemoveDuplicateObjects false -RemoveMetadata false
#                     -RemovePieceInfo false -RemoveThumbnails false
# and prints, per file and in total, both output sizes, the bytes these steps
# save, and the wall time of both runs. Files that fail in either run are
# listed but left out of the totals.
# This is a benchmark, not a test: it checks nothing and always exits 0 once
# it has run.
#
#   bench/cleanup_savings.sh [corpus-folder] [osselcli]
#
# Defaults: $OSSEL_CORPUS_DIR or ../shared/corpus beside the checkout, and
# build/cli/osselcli. Passwords come from the folder's MANIFEST.tsv (column
# password_if_any) when it has one.
set -uo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:-${OSSEL_CORPUS_DIR:-$top/../shared/corpus}}
cli=${2:-$top/build/cli/osselcli}

if [ ! -x "$cli" ]; then
  echo "cleanup_savings.sh: $cli not found (build first: scripts/build.sh)" >&2
  exit 1
fi
if [ ! -d "$corpus" ]; then
  echo "cleanup_savings.sh: no corpus folder at $corpus" >&2
  exit 1
fi
corpus=$(cd "$corpus" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

password_of() {
  [ -f "$corpus/MANIFEST.tsv" ] || return 0
  awk -F'\t' -v f="$1" 'NR > 1 && $1 == f { print $10 }' "$corpus/MANIFEST.tsv"
}

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }

# run OUT ARGS...: osselcli ARGS -o OUT; prints "status seconds size".
run() {
  local out=$1; shift
  local start end status size
  rm -f "$out"
  start=$(now)
  "$cli" "$@" -o "$out" >/dev/null 2>&1
  status=$?
  end=$(now)
  size=$(stat -c %s "$out" 2>/dev/null || echo 0)
  echo "$status $(calc "$end - $start") $size"
}

off=(-RemoveDuplicateObjects false -RemoveMetadata false -RemovePieceInfo false -RemoveThumbnails false)

printf '%-48s %12s %12s %12s %10s %8s %8s\n' file input without with saved t_without t_with
total_in=0 total_without=0 total_with=0 time_without=0 time_with=0 failed=()
for in in "$corpus"/*.pdf; do
  [ -f "$in" ] || continue
  name=$(basename "$in")
  pw=$(password_of "$name")
  args=(-minsize)
  [ -n "$pw" ] && args+=(-password "$pw")
  read -r s1 t1 without < <(run "$work/without.pdf" "${args[@]}" "${off[@]}" "$in")
  read -r s2 t2 with < <(run "$work/with.pdf" "${args[@]}" "$in")
  if [ "$s1" != 0 ] || [ "$s2" != 0 ]; then
    failed+=("$name (results $s1, $s2)")
    continue
  fi
  input=$(stat -c %s "$in")
  printf '%-48s %12d %12d %12d %10d %8.2f %8.2f\n' "${name:0:48}" "$input" "$without" "$with" \
    $((without - with)) "$t1" "$t2"
  total_in=$((total_in + input))
  total_without=$((total_without + without))
  total_with=$((total_with + with))
  time_without=$(calc "$time_without + $t1")
  time_with=$(calc "$time_with + $t2")
done

echo
printf 'total input %d bytes; without the steps %d (%.2f%% of input); with them %d (%.2f%%)\n' \
  "$total_in" "$total_without" "$(calc "100 * $total_without / ($total_in > 0 ? $total_in : 1)")" \
  "$total_with" "$(calc "100 * $total_with / ($total_in > 0 ? $total_in : 1)")"
printf 'the steps save %d bytes (%.2f%% of the output without them); wall time %.2f s without, %.2f s with\n' \
  $((total_without - total_with)) "$(calc "100 * ($total_without - $total_with) / ($total_without > 0 ? $total_without : 1)")" \
  "$time_without" "$time_with"
if [ ${#failed[@]} -gt 0 ]; then
  echo "not counted (a run failed):"
  printf '  %s\n' "${failed[@]}"
fi
exit 0

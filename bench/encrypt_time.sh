#!/usr/bin/env bash
# What output encryption costs: runs osselcli -minsize on every PDF of a
# folder without encryption and with -encrypt true at each key length (40
# and 128 bits RC4, 256 bits AES), and prints per file and in total the CPU
# seconds (user + system, the least of several interleaved rounds, so that
# other load on the machine counts as little as possible) and each
# encrypted run's time relative to the unencrypted one.
# This is a benchmark, not a test: it checks nothing and always exits 0 once
# it has run.
#
#   bench/encrypt_time.sh [corpus-folder] [osselcli] [rounds]
#
# Defaults: $OSSEL_CORPUS_DIR or ../shared/corpus beside the checkout,
# build/cli/osselcli, 3 rounds. Passwords of protected inputs come from the
# folder's MANIFEST.tsv (column password_if_any). Needs /usr/bin/time.
set -uo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:-${OSSEL_CORPUS_DIR:-$top/../shared/corpus}}
cli=${2:-$top/build/cli/osselcli}
rounds=${3:-3}

if [ ! -x /usr/bin/time ]; then
  echo "encrypt_time.sh: /usr/bin/time is missing (run OSSEL_BENCH_DEPS=1 scripts/deps.sh)" >&2
  exit 1
fi
if [ ! -x "$cli" ] || [ ! -d "$corpus" ]; then
  echo "encrypt_time.sh: need $cli (build first) and the folder $corpus" >&2
  exit 1
fi
corpus=$(cd "$corpus" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

password_of() {
  [ -f "$corpus/MANIFEST.tsv" ] || return 0
  awk -F'\t' -v f="$1" 'NR > 1 && $1 == f { print $10 }' "$corpus/MANIFEST.tsv"
}

calc() { awk "BEGIN { printf \"%.4f\", $1 }"; }

configs=(none 40 128 256)

# cpu CONFIG IN PW: CPU seconds of one run; "fail" when it does not succeed.
cpu() {
  local args=(-minsize -o "$work/out.pdf")
  [ "$1" = none ] || args+=(-encrypt true -keyLength "$1" -ownerPass owner -openPass user)
  [ -z "$3" ] || args+=(-password "$3")
  if /usr/bin/time -f '%U %S' -o "$work/t" "$cli" "${args[@]}" "$2" >/dev/null 2>&1; then
    awk '{ printf "%.4f", $1 + $2 }' "$work/t"
  else
    echo fail
  fi
}

printf '%-46s %9s %9s %9s %9s\n' file none.s 40/none 128/none 256/none
declare -A total
for c in "${configs[@]}"; do total[$c]=0; done
counted=0

for in in "$corpus"/*.pdf; do
  [ -f "$in" ] || continue
  file=$(basename "$in")
  pw=$(password_of "$file")
  declare -A best=()
  failed=no
  for ((r = 0; r < rounds; r++)); do
    for c in "${configs[@]}"; do
      t=$(cpu "$c" "$in" "$pw")
      if [ "$t" = fail ]; then failed=yes; continue; fi
      if [ -z "${best[$c]:-}" ] || awk "BEGIN { exit !($t < ${best[$c]}) }"; then best[$c]=$t; fi
    done
  done
  if [ "$failed" = yes ]; then
    printf '%-46.46s %9s\n' "$file" fail
    unset best
    continue
  fi
  counted=$((counted + 1))
  for c in "${configs[@]}"; do total[$c]=$(calc "${total[$c]} + ${best[$c]}"); done
  ratio() { if awk "BEGIN { exit !(${best[none]} > 0) }"; then calc "${best[$1]} / ${best[none]}"; else echo -; fi; }
  printf '%-46.46s %9s %9s %9s %9s\n' "$file" "${best[none]}" "$(ratio 40)" "$(ratio 128)" "$(ratio 256)"
  unset best
done

echo
printf 'total over %d files: unencrypted %s s' "$counted" "${total[none]}"
for c in 40 128 256; do
  printf ', %s-bit %s s (%s)' "$c" "${total[$c]}" "$(calc "${total[$c]} / (${total[none]} > 0 ? ${total[none]} : 1)")"
done
echo
exit 0

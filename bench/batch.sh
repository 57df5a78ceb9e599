#!/usr/bin/env bash
# Wall time of osselbatch --jobs 2 over a folder of PDFs against osselcli run
# on each file one after the other, with the same optimizer options, in one
# go. Prints both times, their ratio and the batch's summary.
# This is a benchmark, not a test: it checks nothing and always exits 0 once
# it has run.
#
#   bench/batch.sh [corpus-folder] [build-folder] [-- osselcli options]
#
# Defaults: $OSSEL_CORPUS_DIR or ../shared/corpus beside the checkout, the
# build folder build/, and the options -minsize. Each file runs without a
# password in both ways, so encrypted files fail the same way in both.
set -uo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
corpus=${OSSEL_CORPUS_DIR:-$top/../shared/corpus}
build=$top/build
if [ $# -gt 0 ] && [ "$1" != -- ]; then corpus=$1; shift; fi
if [ $# -gt 0 ] && [ "$1" != -- ]; then build=$1; shift; fi
if [ $# -gt 0 ] && [ "$1" = -- ]; then shift; fi
opts=("$@")
[ ${#opts[@]} -gt 0 ] || opts=(-minsize)
jobs=${OSSEL_BENCH_JOBS:-2}

cli=$build/cli/osselcli
batch=$build/batch/osselbatch
for prog in "$cli" "$batch"; do
  if [ ! -x "$prog" ]; then
    echo "batch.sh: $prog not found (build first: scripts/build.sh)" >&2
    exit 1
  fi
done
if [ ! -d "$corpus" ]; then
  echo "batch.sh: no corpus folder at $corpus" >&2
  exit 1
fi
corpus=$(cd "$corpus" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }

# The files as osselbatch finds them (any depth, *.pdf in any letter case).
mapfile -d '' files < <(cd "$corpus" && find . -type f -iname '*.pdf' -print0 | sort -z)
total_in=0
for f in "${files[@]}"; do total_in=$((total_in + $(stat -c %s "$corpus/$f"))); done
echo "corpus: $corpus (${#files[@]} files, $total_in bytes); options: ${opts[*]}; $(nproc) cores"

# Read everything once so that neither way pays for a cold page cache.
cat "${files[@]/#/$corpus/}" >/dev/null 2>&1

# One after the other: osselcli per file, outputs mirrored like the batch's.
mkdir -p "$work/serial"
ok=0; fail=0
start=$(now)
for f in "${files[@]}"; do
  out="$work/serial/$f"
  mkdir -p "$(dirname "$out")"
  if "$cli" "${opts[@]}" -o "$out" "$corpus/$f" >/dev/null 2>&1; then ok=$((ok + 1)); else fail=$((fail + 1)); fi
done
end=$(now)
t_serial=$(calc "$end - $start")
echo "one after the other: $(printf '%.2f' "$t_serial") s ($ok written, $fail failed)"

# The batch, same options, $jobs children at once.
start=$(now)
"$batch" --jobs "$jobs" "$corpus" "$work/batch" -- "${opts[@]}" >"$work/batch.out" 2>"$work/batch.err"
rc=$?
end=$(now)
t_batch=$(calc "$end - $start")
echo "osselbatch --jobs $jobs: $(printf '%.2f' "$t_batch") s (exit status $rc)"
sed 's/^/  /' "$work/batch.out"
printf 'ratio batch / one after the other: %.3f\n' "$(calc "$t_batch / $t_serial")"
exit 0

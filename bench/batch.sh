#!/usr/bin/env bash
# Wall time of osselbatch --jobs 2 over a folder of PDFs against osselcli run
# on each file one after the other, with the same optimizer options, in one
# go. Prints both wall and CPU times, their ratio, the batch's summary and
# the load average around the runs (a busy machine cannot show the gain).
# Needs /usr/bin/time: OSSEL_BENCH_DEPS=1 scripts/deps.sh installs it.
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
for prog in "$cli" "$batch" /usr/bin/time; do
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

calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }

# The files as osselbatch finds them (any depth, *.pdf in any letter case).
mapfile -d '' files < <(cd "$corpus" && find . -type f -iname '*.pdf' -print0 | sort -z)
total_in=0
for f in "${files[@]}"; do total_in=$((total_in + $(stat -c %s "$corpus/$f"))); done
echo "corpus: $corpus (${#files[@]} files, $total_in bytes); options: ${opts[*]}; $(nproc) cores"

# Read everything once so that neither way pays for a cold page cache.
cat "${files[@]/#/$corpus/}" >/dev/null 2>&1

load() { cut -d' ' -f1-3 /proc/loadavg; }
# secs FILE / cpu FILE: wall and CPU seconds (user + system, children
# included) recorded by /usr/bin/time -f '%e %U %S' on the file's last line
# (a line before it notes a nonzero exit status).
secs() { tail -n 1 "$1" | awk '{ print $1 }'; }
cpu() { tail -n 1 "$1" | awk '{ printf "%.2f", $2 + $3 }'; }
echo "load average before: $(load)"

# One after the other: osselcli per file, outputs mirrored like the batch's.
mkdir -p "$work/serial"
printf '%s\0' "${files[@]}" >"$work/list"
/usr/bin/time -f '%e %U %S' -o "$work/serial.time" bash -c '
  cli=$1 corpus=$2 out=$3 list=$4; shift 4
  ok=0 fail=0
  while IFS= read -r -d "" f; do
    mkdir -p "$(dirname "$out/$f")"
    if "$cli" "$@" -o "$out/$f" "$corpus/$f" >/dev/null 2>&1; then ok=$((ok + 1)); else fail=$((fail + 1)); fi
  done <"$list"
  echo "$ok written, $fail failed" >"$out/../serial.counts"
' serial "$cli" "$corpus" "$work/serial" "$work/list" "${opts[@]}"
t_serial=$(secs "$work/serial.time")
echo "one after the other: $t_serial s wall, $(cpu "$work/serial.time") s CPU ($(cat "$work/serial.counts"))"

# The batch, same options, $jobs children at once.
/usr/bin/time -f '%e %U %S' -o "$work/batch.time" \
  "$batch" --jobs "$jobs" "$corpus" "$work/batch" -- "${opts[@]}" >"$work/batch.out" 2>"$work/batch.err"
rc=$?
t_batch=$(secs "$work/batch.time")
echo "osselbatch --jobs $jobs: $t_batch s wall, $(cpu "$work/batch.time") s CPU (exit status $rc)"
sed 's/^/  /' "$work/batch.out"
printf 'ratio batch / one after the other (wall): %.3f\n' "$(calc "$t_batch / $t_serial")"
echo "load average after: $(load)"
exit 0

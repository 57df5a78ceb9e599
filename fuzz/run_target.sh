#!/usr/bin/env bash
# Runs one fuzz target: first every regression input kept in
# fuzz/regressions/TARGET (each must pass), then coverage-guided fuzzing for
# SECONDS from the seeds; long runs keep what they learn in
# BUILD/fuzz-work/TARGET.
#   run_target.sh BUILD SOURCE TARGET SECONDS [smoke|long]
# smoke: the seeds, one process, a fresh start (for the test suite).
# long: the seeds and what earlier long runs kept, -fork on all cores.
# Exits non-zero on a finding; the input that caused it is kept as
# BUILD/fuzz-findings/TARGET-*.
set -euo pipefail
build=$1
src=$2
target=$3
seconds=$4
mode=${5:-smoke}
bin="$build/fuzz/$target"
[ -x "$bin" ] || { echo "no fuzz target $bin" >&2; exit 2; }

# Long runs keep what they learn between runs; a smoke run starts from the
# seeds alone every time, so its length does not grow with the corpus that
# long runs have gathered.
if [ "$mode" = long ]; then
  work="$build/fuzz-work/$target"
else
  work="$build/fuzz-smoke/$target"
  rm -rf "$work"
fi
seeds="$build/fuzz-seeds/$target"
findings="$build/fuzz-findings"
mkdir -p "$work" "$findings"
rm -rf "$seeds"
mkdir -p "$seeds"

# Seeds: the project's own small inputs, and for the whole optimizer PDFs
# written at run time and the small real PDFs beside the checkout (read in
# place, never copied into the project).
if [ -d "$src/fuzz/seeds/$target" ]; then
  for f in "$src/fuzz/seeds/$target"/*; do [ -f "$f" ] && ln -s "$f" "$seeds/"; done
fi
if [ "$target" = optimizer_fuzz ]; then
  # Small PDFs written for every feature (and their qpdf variants), then
  # the real PDFs beside the checkout that fit the input size limit.
  "$src/fuzz/make_seeds.sh" "$build" "$src" "$seeds"
  ln -sf "$src/examples/sample.pdf" "$seeds/sample.pdf"
  corpus="$src/../shared/corpus"
  if [ -d "$corpus" ]; then
    find "$corpus" -maxdepth 1 -name '*.pdf' -size -64k -exec ln -sf {} "$seeds/" \;
  else
    echo "note: $corpus is absent; seeding from the written seeds only" >&2
  fi
fi

options=(-timeout=120 -rss_limit_mb=4096 -print_final_stats=1
         -artifact_prefix="$findings/$target-")
[ -f "$src/fuzz/$target.dict" ] && options+=(-dict="$src/fuzz/$target.dict")
# Inputs stay below 64 KB: big enough for every feature, small enough that
# one input runs in milliseconds.
[ "$target" = optimizer_fuzz ] && options+=(-max_len=65536)

# Regression inputs first: each is run once.
regressions=()
if [ -d "$src/fuzz/regressions/$target" ]; then
  while IFS= read -r -d '' f; do regressions+=("$f"); done < <(find "$src/fuzz/regressions/$target" -type f -print0)
fi
if [ ${#regressions[@]} -gt 0 ]; then
  "$bin" "${options[@]}" "${regressions[@]}" >"$build/fuzz-$target-regressions.log" 2>&1 || {
    tail -n 60 "$build/fuzz-$target-regressions.log" >&2
    echo "FAIL: $target regression inputs" >&2
    exit 1
  }
fi

if [ "$mode" = long ]; then
  options+=(-fork="$(nproc)" -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0)
fi
log="$build/fuzz-$target.log"
# The reading core's own messages are silenced by a setup file in the
# folder the target runs in.
run_dir="$build/fuzz-run/$target"
mkdir -p "$run_dir"
printf 'errQuiet yes\n' > "$run_dir/.ossel"
if ! (cd "$run_dir" && "$bin" "${options[@]}" -max_total_time="$seconds" "$work" "$seeds") >"$log" 2>&1; then
  tail -n 80 "$log" >&2
  echo "FAIL: $target found a fault; input kept in $findings" >&2
  exit 1
fi
# One process prints its final statistics; with -fork the parent prints
# only progress lines ("#RUNS: cov: ..."), the last of which holds the total.
runs=$(awk '/^stat::number_of_executed_units:/ {s += $2; stat = 1}
            /^#[0-9]+:/ {n = substr($1, 2) + 0}
            END {print stat ? s : n + 0}' "$log")
cov=$(awk '{for (i = 1; i < NF; ++i) if ($i == "cov:") c = $(i + 1)} END {print c}' "$log")
echo "$target: ${runs} executions, coverage ${cov:-?} edges, no findings (${#regressions[@]} regression inputs)"

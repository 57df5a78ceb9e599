#!/usr/bin/env bash
# Times the image survey and a whole -minsize run on one large document made
# of every valid, unencrypted PDF of a folder (qpdf --empty --pages), beside
# mutool clean -gggz on the same document. Times are CPU seconds (user +
# system, from /usr/bin/time), which a busy machine disturbs less than
# elapsed time. A benchmark, not a test: it checks nothing.
#
#   bench/survey_merged.sh [corpus-folder] [build-folder]
#
# Defaults: $OSSEL_CORPUS_DIR or ../shared/corpus beside the checkout, and
# build. The survey is timed with ossel_survey_dump, built with
# -DOSSEL_BUILD_BENCH=ON; without it only the run and mutool are timed.
set -uo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:-${OSSEL_CORPUS_DIR:-$top/../shared/corpus}}
build=${2:-$top/build}

for tool in qpdf mutool /usr/bin/time; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "survey_merged.sh: $tool is missing (run OSSEL_BENCH_DEPS=1 scripts/deps.sh)" >&2
    exit 1
  fi
done
if [ ! -x "$build/cli/osselcli" ]; then
  echo "survey_merged.sh: $build/cli/osselcli not found (build first: scripts/build.sh)" >&2
  exit 1
fi
if [ ! -d "$corpus" ]; then
  echo "survey_merged.sh: no corpus folder at $corpus" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

inputs=()
for f in "$corpus"/*.pdf; do
  # qpdf --is-encrypted exits 0 for an encrypted file.
  qpdf --is-encrypted "$f" >/dev/null 2>&1 && continue
  qpdf --check "$f" >/dev/null 2>&1 || continue
  inputs+=("$f")
done
merged=$work/merged.pdf
if ! qpdf --empty --pages "${inputs[@]}" -- "$merged"; then
  echo "survey_merged.sh: qpdf could not merge the files" >&2
  exit 1
fi
pages=$(qpdf --show-npages "$merged")
echo "merged ${#inputs[@]} files: $pages pages, $(stat -c %s "$merged") bytes"

cpu() { # label command...
  local label=$1
  shift
  if /usr/bin/time -f "%U %S" -o "$work/time" "$@" >/dev/null 2>&1; then
    awk -v l="$label" '{ printf "%-22s %6.2f s CPU\n", l, $1 + $2 }' "$work/time"
  else
    echo "$label: failed"
  fi
}

if [ -x "$build/bench/ossel_survey_dump" ]; then
  cpu "survey" "$build/bench/ossel_survey_dump" "$merged"
fi
cpu "osselcli -minsize" "$build/cli/osselcli" -minsize -o "$work/ours.pdf" "$merged"
cpu "mutool clean -gggz" mutool clean -gggz "$merged" "$work/mutool.pdf"
exit 0

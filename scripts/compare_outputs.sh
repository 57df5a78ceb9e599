#!/usr/bin/env bash
# Runs two builds of osselcli over every PDF of the corpus under the default
# settings, -screen and -minsize, and lists every output whose bytes differ
# (the written PDF or the exit status). A refactor must list nothing.
#
#   scripts/compare_outputs.sh OLD_CLI NEW_CLI [WORKDIR]
#
# A program whose folder holds libosselcore.so.1 is run with that library
# (LD_LIBRARY_PATH), so a copied build can be compared with the tree's own.
# Outputs are kept in WORKDIR (default: a temporary folder, removed after).
# When WORKDIR/old/complete exists, the old outputs are reused. The corpus
# folder is OSSEL_CORPUS_DIR or ../shared/corpus; passwords come from its
# MANIFEST.tsv. Exit status: 0 when all outputs match, 1 when some differ,
# 2 on a usage error.
set -uo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
old=${1:?usage: scripts/compare_outputs.sh OLD_CLI NEW_CLI [WORKDIR]}
new=${2:?usage: scripts/compare_outputs.sh OLD_CLI NEW_CLI [WORKDIR]}
work=${3:-}
corpus=${OSSEL_CORPUS_DIR:-$top/../shared/corpus}

for cli in "$old" "$new"; do
  [ -x "$cli" ] || { echo "compare_outputs.sh: $cli is not a program" >&2; exit 2; }
done
[ -d "$corpus" ] || { echo "compare_outputs.sh: no corpus folder at $corpus" >&2; exit 2; }
if [ -z "$work" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"

run_outputs() { # CLI OUTDIR
  local dir
  dir=$(cd "$(dirname "$1")" && pwd)
  if [ -e "$dir/libosselcore.so.1" ]; then
    LD_LIBRARY_PATH="$dir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
      OSSEL_OPTION_SETS="default:;screen:-screen;minsize:-minsize" \
      "$top/scripts/corpus_outputs.sh" "$2" "$1" "$corpus"
  else
    OSSEL_OPTION_SETS="default:;screen:-screen;minsize:-minsize" \
      "$top/scripts/corpus_outputs.sh" "$2" "$1" "$corpus"
  fi
}

if [ ! -e "$work/old/complete" ]; then
  rm -rf "$work/old"
  run_outputs "$old" "$work/old" && touch "$work/old/complete"
fi
rm -rf "$work/new"
run_outputs "$new" "$work/new"

differ=0
compared=0
for set in default screen minsize; do
  for in in "$corpus"/*.pdf; do
    file=$(basename "$in")
    for part in "$file" "$file.rc"; do
      a="$work/old/$set/$part"
      b="$work/new/$set/$part"
      if [ ! -e "$a" ] && [ ! -e "$b" ]; then
        continue
      fi
      compared=$((compared + 1))
      if [ ! -e "$a" ] || [ ! -e "$b" ] || ! cmp -s "$a" "$b"; then
        echo "differs: $set/$part"
        differ=$((differ + 1))
      fi
    done
  done
done
echo "compare_outputs.sh: $compared outputs compared, $differ differ"
[ "$differ" -eq 0 ]

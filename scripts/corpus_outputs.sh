#!/usr/bin/env bash
# Runs osselcli over every PDF of a corpus folder under a list of option
# sets and keeps the outputs, so that two builds (or two settings of one
# build) can be compared byte for byte:
#
#   scripts/corpus_outputs.sh OUTDIR [osselcli] [corpus-folder]
#   cmp -s / diff -r OUTDIR_A OUTDIR_B
#
# OUTDIR gets one folder per option set (default, screen, minsize; override
# with OSSEL_OPTION_SETS="name:options;name:options") holding FILE.pdf for
# every input the run wrote and FILE.rc with the exit status. Passwords come
# from the folder's MANIFEST.tsv (column password_if_any). Extra options for
# every run (for example "-Threads 2") come from OSSEL_EXTRA_OPTIONS.
set -uo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: scripts/corpus_outputs.sh OUTDIR [osselcli] [corpus-folder]}
cli=${2:-$top/build/cli/osselcli}
corpus=${3:-${OSSEL_CORPUS_DIR:-$top/../shared/corpus}}
sets=${OSSEL_OPTION_SETS:-"default:;screen:-screen;minsize:-minsize"}
extra=${OSSEL_EXTRA_OPTIONS:-}

[ -x "$cli" ] || { echo "corpus_outputs.sh: $cli not found" >&2; exit 1; }
[ -d "$corpus" ] || { echo "corpus_outputs.sh: no corpus folder at $corpus" >&2; exit 1; }
corpus=$(cd "$corpus" && pwd)
cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")
mkdir -p "$out"
out=$(cd "$out" && pwd)

password_of() {
  [ -f "$corpus/MANIFEST.tsv" ] || return 0
  awk -F'\t' -v f="$1" 'NR > 1 && $1 == f { print $10 }' "$corpus/MANIFEST.tsv"
}

IFS=';' read -r -a set_list <<<"$sets"
for entry in "${set_list[@]}"; do
  name=${entry%%:*}
  opts=${entry#*:}
  mkdir -p "$out/$name"
  for in in "$corpus"/*.pdf; do
    file=$(basename "$in")
    pw=$(password_of "$file")
    args=()
    [ -n "$pw" ] && args+=(-password "$pw")
    # shellcheck disable=SC2206 # option strings are split on blanks on purpose
    args+=($opts $extra -o "$out/$name/$file" "$in")
    (cd "$out/$name" && "$cli" "${args[@]}" >/dev/null 2>&1)
    echo $? >"$out/$name/$file.rc"
  done
done
echo "corpus_outputs.sh: outputs in $out" >&2

#!/usr/bin/env bash
# Writes the whole-pipeline target's seeds into OUTDIR: the small PDFs of
# make_seeds (one per feature), then variants of some of them made by qpdf:
# object and cross-reference streams, a linearized file, and each kind of
# encryption (RC4 40 and 128 bits, AES 128 and 256 bits; empty user
# password, so the optimizer opens them as it is given them).
#   make_seeds.sh BUILD SOURCE OUTDIR
set -euo pipefail
build=$1
src=$2
out=$3
mkdir -p "$out"
ttf=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
otf=/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf
fonts=()
[ -f "$ttf" ] && [ -f "$otf" ] && fonts=("$ttf" "$otf")
"$build/fuzz/make_seeds" "$out" "$src/fuzz/seeds/font_subset_fuzz" "${fonts[@]}" >/dev/null

# qpdf exits 3 when it only warns.
variant() {
  local base=$1 name=$2
  shift 2
  [ -f "$out/$base.pdf" ] || return 0
  qpdf "$@" "$out/$base.pdf" "$out/$name.pdf" >/dev/null 2>&1 || [ $? = 3 ] ||
    { echo "make_seeds.sh: qpdf could not make $name" >&2; rm -f "$out/$name.pdf"; }
}
for base in fonts forms_annotations pages_duplicates_inline optional_content; do
  variant "$base" "objstm_$base" --object-streams=generate
done
variant pages_duplicates_inline linearized --linearize
for base in forms_annotations soft_mask_matte; do
  variant "$base" "rc4_40_$base" --allow-weak-crypto --encrypt "" owner 40 --
  variant "$base" "rc4_128_$base" --allow-weak-crypto --encrypt "" owner 128 --use-aes=n --
  variant "$base" "aes_128_$base" --encrypt "" owner 128 --use-aes=y --
  variant "$base" "aes_256_$base" --encrypt "" owner 256 --
done
variant fonts aes_256_objstm_fonts --encrypt "" owner 256 -- --object-streams=generate
variant fonts aes_128_clear_metadata --encrypt "" owner 128 --use-aes=y --cleartext-metadata -- \
  --object-streams=generate

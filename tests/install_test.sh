#!/usr/bin/env bash
# Installs the build into a fresh prefix and uses it as a packager or a
# program author would: the files are where they belong, a C program builds
# against the headers and libraries found by pkg-config and runs, the
# installed program runs from the prefix, and the manual page renders
# without warnings.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

libdir=$(cd "$prefix" && ls -d lib* | head -n1)
for f in bin/osselcli bin/osselbatch include/tagopt.h include/ossel.h include/sealkit.h \
         "$libdir/pkgconfig/osselcore.pc" "$libdir/pkgconfig/sealkit.pc" \
         share/man/man1/osselcli.1; do
  [ -e "$prefix/$f" ] || fail "missing $f"
done
# Versioned library names with the development link beside them.
for lib in osselcore sealkit; do
  ls "$prefix/$libdir/lib$lib.so."[0-9]*.[0-9]*.[0-9]* >/dev/null 2>&1 || fail "no fully versioned lib$lib"
  [ -L "$prefix/$libdir/lib$lib.so" ] || fail "lib$lib.so is not a link"
  soname=$(objdump -p "$prefix/$libdir/lib$lib.so" | awk '/SONAME/ {print $2}')
  [ "$soname" = "lib$lib.so.1" ] || fail "lib$lib soname is '$soname'"
done

export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
[ "$(pkg-config --modversion osselcore)" = "$(pkg-config --modversion sealkit)" ] || fail "versions differ"

cat > "$work/use.c" <<'C'
#include <stdio.h>
#include <string.h>
#include "ossel.h"
#include "sealkit.h"
int main(void)
{
    tagopt_handle *h = tagopt_initialize(ossel_get_opts(), 0);
    const char *res = tagopt_get(h, "ColorImageResolution");
    int ok = h != NULL && res != NULL && strcmp(res, "72.0") == 0 && ossel_get_version() > 0;
    tagopt_release(h);
    printf("%s\n", ok ? "ok" : "bad");
    return ok ? 0 : 1;
}
C
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror -o "$work/use" "$work/use.c" $(pkg-config --cflags --libs osselcore sealkit) \
  || fail "a C program does not build against the installed tree"
out=$(LD_LIBRARY_PATH="$prefix/$libdir" "$work/use") || fail "the C program failed: $out"
[ "$out" = ok ] || fail "the C program printed '$out'"

# The installed program runs from the prefix alone.
(cd "$work" && env -u LD_LIBRARY_PATH "$prefix/bin/osselcli" -minsize -o "$work/out.pdf" "$src/examples/sample.pdf" 2>/dev/null) \
  || fail "the installed osselcli did not run"
head -c 5 "$work/out.pdf" | grep -q '%PDF-' || fail "the installed osselcli wrote no PDF"

# The manual page renders, and groff has nothing to say about it.
warnings=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/osselcli.1" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man page warnings: $warnings"
MANWIDTH=80 man -l "$prefix/share/man/man1/osselcli.1" 2>/dev/null | grep -q "EXIT STATUS" || fail "man page does not render"
echo "install tree ok"

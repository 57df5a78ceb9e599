#!/usr/bin/env python3
"""Compares two PDFs object by object as qpdf reads them.

    same_objects.py A.pdf B.pdf

Every object of A must be in B with the same value (for streams: the same
dictionary apart from /Length, and the same decoded data); B may hold more
objects (object streams, a cross-reference stream). The trailers must name
the same /Root, /Info and /ID. Exit status 0 when they agree, 1 with the
first differences on standard error otherwise.
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile


def objects(path, folder, level):
    """The objects of path as qpdf reads them at a decode level: values, and
    for streams (dictionary without /Length, SHA-256 of the data qpdf gives
    at that level)."""
    os.makedirs(folder, exist_ok=True)
    prefix = os.path.join(folder, "data")
    out = subprocess.run(
        ["qpdf", "--json=2", "--json-key=qpdf", "--json-stream-data=file",
         "--json-stream-prefix=" + prefix, "--decode-level=" + level, path],
        check=False, capture_output=True)
    if out.returncode not in (0, 3):
        sys.exit("qpdf cannot read %s: %s" % (path, out.stderr.decode(errors="replace")))
    doc = json.loads(out.stdout)["qpdf"][1]
    result = {}
    for key, value in doc.items():
        if "stream" in value:
            stream = dict(value["stream"])
            d = dict(stream.get("dict", {}))
            d.pop("/Length", None)
            digest = hashlib.sha256()
            if "datafile" in stream:
                with open(stream["datafile"], "rb") as f:
                    for block in iter(lambda: f.read(1 << 20), b""):
                        digest.update(block)
                os.remove(stream["datafile"])
            result[key] = ("stream", d, digest.hexdigest())
        else:
            result[key] = value
    return result


def compare_objects(a, b, folder):
    """The objects of a and of b, streams as qpdf decodes them (decode level
    "all": the data decoded, the dictionary without the filters undone).
    Both files are read undecoded first: a stream with the same dictionary
    and the same stored data in both decodes alike, so only the other
    streams are taken from a decoded reading, which spares decoding every
    image of a large scan."""
    oa = objects(a, os.path.join(folder, "a"), "none")
    ob = objects(b, os.path.join(folder, "b"), "none")
    undecided = [key for key, value in oa.items()
                 if isinstance(value, tuple) and isinstance(ob.get(key), tuple) and value != ob[key]]
    if undecided:
        da = objects(a, os.path.join(folder, "da"), "all")
        db = objects(b, os.path.join(folder, "db"), "all")
        for key in undecided:
            oa[key], ob[key] = da[key], db[key]
    return oa, ob


def main():
    a, b = sys.argv[1], sys.argv[2]
    folder = tempfile.mkdtemp()
    try:
        oa, ob = compare_objects(a, b, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    problems = []
    for key, value in oa.items():
        if key == "trailer":
            ta, tb = value.get("value", {}), ob.get("trailer", {}).get("value", {})
            for k in ("/Root", "/Info", "/ID"):
                if ta.get(k) != tb.get(k):
                    problems.append("trailer %s: %r != %r" % (k, ta.get(k), tb.get(k)))
            continue
        if key not in ob:
            problems.append("%s missing from %s" % (key, b))
        elif ob[key] != value:
            problems.append("%s differs" % key)
    for p in problems[:20]:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

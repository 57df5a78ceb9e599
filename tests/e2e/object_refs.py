#!/usr/bin/env python3
"""Lists the objects of a PDF as qpdf reads them, one line each, and every
reference that names no object of the file.

    object_refs.py FILE [PASSWORD [digests]]

Output lines (values as compact JSON with sorted keys, in qpdf's JSON form:
names "/Name", references "N G R"):
    trailer JSON                    the trailer dictionary
    page NUM GEN                    a page object, in page order, as qpdf finds it through the page tree
    obj NUM GEN value JSON          an object that is not a stream
    obj NUM GEN stream JSON         a stream (its dictionary)
    dangling NUM GEN R              a reference names an object that the file's cross-reference table
                                    does not hold (qpdf reads it as null and leaves it out of the
                                    dictionary that holds it, so the holder is not named)
    data NUM GEN SHA256             with "digests": a stream's data as stored (decrypted, filters not
                                    undone), as its SHA-256
Exit status 0, or 2 when qpdf cannot read the file.
"""
import base64
import hashlib
import json
import re
import subprocess
import sys

REF = re.compile(r"^(\d+) (\d+) R$")


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    digests = len(sys.argv) > 3 and sys.argv[3] == "digests"
    cmd = ["qpdf", "--json=2", "--json-key=qpdf", "--json-key=pages", "--decode-level=none"]
    if len(sys.argv) > 2 and sys.argv[2]:
        cmd.append("--password=" + sys.argv[2])
    xref_args = cmd[4:]
    if digests:
        cmd.append("--json-stream-data=inline")
    cmd.append(sys.argv[1])
    run = subprocess.run(cmd, capture_output=True, text=True)
    if run.returncode not in (0, 3):
        print(run.stderr, file=sys.stderr)
        return 2
    whole = json.loads(run.stdout)
    data = whole["qpdf"][1]
    objects = {}
    data_digests = {}
    trailer = None
    for key, body in data.items():
        if key == "trailer":
            trailer = body.get("value")
            continue
        m = re.match(r"^obj:(\d+) (\d+) R$", key)
        if not m:
            continue
        num, gen = int(m.group(1)), int(m.group(2))
        if "stream" in body:
            objects[(num, gen)] = ("stream", body["stream"].get("dict", {}))
            if "data" in body["stream"]:
                raw = base64.b64decode(body["stream"]["data"])
                data_digests[(num, gen)] = hashlib.sha256(raw).hexdigest()
        else:
            objects[(num, gen)] = ("value", body.get("value"))
    # qpdf lists a reference to an object that the file does not hold as a
    # null object; a null object the table really holds is no fault.
    xref = subprocess.run(["qpdf", "--show-xref"] + xref_args + [sys.argv[1]], capture_output=True,
                          text=True).stdout
    held = set()
    for line in xref.splitlines():
        m = re.match(r"^(\d+)/(\d+): (uncompressed|compressed)", line)
        if m:
            held.add((int(m.group(1)), int(m.group(2))))
    print("trailer %s" % json.dumps(trailer, sort_keys=True, separators=(",", ":")))
    for page in whole.get("pages", []):
        m = REF.match(page.get("object", ""))
        if m:
            print("page %s %s" % (m.group(1), m.group(2)))
    for (num, gen), (kind, value) in sorted(objects.items()):
        if kind == "value" and value is None and (num, gen) not in held:
            print("dangling %d %d R" % (num, gen))
        else:
            print("obj %d %d %s %s" % (num, gen, kind, json.dumps(value, sort_keys=True, separators=(",", ":"))))
    for (num, gen), digest in sorted(data_digests.items()):
        print("data %d %d %s" % (num, gen, digest))
    return 0


if __name__ == "__main__":
    sys.exit(main())

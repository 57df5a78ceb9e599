#!/usr/bin/env python3
"""Compares two PDF files object by object through qpdf's JSON form: every
value of every object, stream data as stored (after decryption), and the
trailer. qpdf does all reading and decrypting; this script only compares.

    same_content.py plain.pdf other.pdf [password [more.pdf ...]]

The other file may be the encrypted form of the plain one: its password is
given to qpdf, its Encrypt dictionary and the trailer's Encrypt, ID and Size
entries are left out, and stream Length entries are not compared (AES makes
streams longer). An image stream may be stored differently in the two files
(the growth check counts the bytes AES adds, so an image that is smaller
rewritten in one file may keep its original form in the other): such a
stream still counts as equal when both forms have the same size in pixels
and, where qpdf can decode both (its specialized level: not CCITT, DCT,
JPEG 2000 or JBIG2), the same decoded bytes. (The rewritten form's
dictionary is the image path's own; the pages' renders are compared
elsewhere.)
More files after the password are compared with the plain one in the same
way (same password); the plain file is read once for all of them, and each
difference line then starts with the other file's name.
Exit status 0 when equal, 1 with the differences listed,
2 when qpdf cannot read a file.
"""
import json
import subprocess
import sys


def load(path, password, level='none'):
    cmd = ['qpdf', '--json', '--json-key=qpdf', '--json-stream-data=inline', '--decode-level=' + level]
    if password:
        cmd.append('--password=' + password)
    cmd.append(path)
    run = subprocess.run(cmd, capture_output=True)
    if run.returncode not in (0, 3):
        sys.stderr.write(run.stderr.decode(errors='replace'))
        sys.exit(2)
    return json.loads(run.stdout)['qpdf'][1]


def without_length(value):
    if isinstance(value, dict) and 'stream' in value:
        stream = dict(value['stream'])
        stream['dict'] = {k: v for k, v in stream['dict'].items() if k != '/Length'}
        return {'stream': stream}
    return value


UNDECODED = ('/CCITTFaxDecode', '/DCTDecode', '/JPXDecode', '/JBIG2Decode')


def filters(value):
    f = value['stream']['dict'].get('/Filter', [])
    return f if isinstance(f, list) else [f]


def same_image(a, b):
    """Two forms of one image: same size; same decoded bytes where both decode."""
    da, db = a['stream']['dict'], b['stream']['dict']
    if (da.get('/Width'), da.get('/Height')) != (db.get('/Width'), db.get('/Height')):
        return False
    if any(f in UNDECODED for f in filters(a) + filters(b)):
        return True
    return a['stream'].get('data') == b['stream'].get('data')


def is_image(value):
    return isinstance(value, dict) and 'stream' in value and value['stream']['dict'].get('/Subtype') == '/Image'


def main():
    if len(sys.argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    password = sys.argv[3] if len(sys.argv) > 3 else ''
    others = [sys.argv[2]] + sys.argv[4:]
    plain_read = {}  # the plain file at each decode level, read once
    status = 0
    for path in others:
        differences = compare(sys.argv[1], path, password, plain_read)
        prefix = path + ': ' if len(others) > 1 else ''
        for line in differences[:20]:
            print(prefix + line)
        if len(differences) > 20:
            print('%s... and %d more' % (prefix, len(differences) - 20))
        status = max(status, 1 if differences else 0)
    return status


def compare(plain_path, other_path, password, plain_read):
    """The differences between the plain file and another, as lines."""
    def read_plain(level):
        if level not in plain_read:
            plain_read[level] = load(plain_path, None, level)
        return dict(plain_read[level])  # a copy of the top level, which the caller changes

    plain = read_plain('none')
    other = load(other_path, password)
    trailer_plain = dict(plain.pop('trailer', {}).get('value', {}))
    trailer_other = dict(other.pop('trailer', {}).get('value', {}))
    encrypt = trailer_other.get('/Encrypt')
    if encrypt:
        other.pop('obj:' + encrypt, None)
    for key in ('/Encrypt', '/ID', '/Size'):
        trailer_plain.pop(key, None)
        trailer_other.pop(key, None)

    decoded = []  # both files at the specialized decode level, read on demand

    def same_decoded(name):
        if not decoded:
            decoded.append(read_plain('specialized'))
            decoded.append(load(other_path, password, 'specialized'))
        a, b = decoded[0].get(name), decoded[1].get(name)
        return a is not None and b is not None and same_image(a, b)

    differences = []
    if trailer_plain != trailer_other:
        differences.append('trailer: %s != %s' % (trailer_plain, trailer_other))
    for name in sorted(set(plain) | set(other)):
        if name not in plain or name not in other:
            differences.append('%s only in %s' % (name, 'the first' if name in plain else 'the second'))
        elif without_length(plain[name]) != without_length(other[name]) and not (
                is_image(plain[name]) and is_image(other[name]) and same_decoded(name)):
            differences.append('%s differs: %.300s != %.300s' % (name, plain[name], other[name]))
    return differences


if __name__ == '__main__':
    sys.exit(main())

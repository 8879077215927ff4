#!/usr/bin/python3
"""Seeds of the install fuzz targets. The installer's sandbox
(corpus/FuzzInstallPackage):
packages, stored and compressed by jlha, whose entries aim at every way out of
the installation folder the sandbox sets up (.., absolute names, the links
link.dll and dirlink, the folder sub, the installer's own temporary names),
and packages that replace the files the sandbox holds, so that the undo
backup keeps them (one file hard-linked outside, one read-only, one in
another letter case, one replaced twice). The undo journal
(corpus/FuzzUndoJournal): a layout byte, then journals of both formats, whole
and damaged, beside kept files of every kind.

Needs what tests/data/package/make_fixtures.py needs. Run from anywhere:
/usr/bin/python3 make_fuzz_seeds.py
"""
import hashlib
import os
import random
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from make_fixtures import fixtures  # noqa: E402  (the package fixtures' helpers)

HOSTILE = [
    b"..\\..\\..\\outside\\victim.dll", b"../../x.dll", b"/tmp/x.dll", b"link.dll", b"dirlink",
    b"dirlink\\inner.dll", b"sub", b"sub\\inner.dll", b"..", b".", b"", b"bin\\", b"a\x00b.dll",
    b"C:\\x.dll", b".morvane-upd-abcdefghij.tmp", b"existing.dll", b"n" * 300 + b".dll",
    b"A.dll", b"a.dll", "żółw.dll".encode("cp1250"), b"x\x81.dll",
]

REPLACED = [b"existing.dll", b"a.dll", b"A.DLL", b"TaRoN.exe", b"readonly.dll", b"shared.dll"]


def main():
    rnd = random.Random(5201)
    out = os.path.join(HERE, "corpus", "FuzzInstallPackage")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    normal = fixtures.collection([(b"bin\\a.dll", b"MZ" + fixtures.sample_binary(rnd, 600)),
                                  (b"b.txt", fixtures.sample_text(rnd, 400)), (b"empty.dat", b"")])
    seeds = {
        "stored": b"  " + normal,
        "compressed": b"& " + fixtures.lzs(normal),
        "encrypted": b" *" + bytes(16),
        "empty-image": b"  " + fixtures.SIGNATURE + bytes(4),
        "truncated": (b"  " + normal)[:40],
    }
    for i, name in enumerate(HOSTILE):
        seeds["hostile-%02d" % i] = b"  " + fixtures.collection([(name, b"hostile %d" % i), (b"ok.dll", b"ok")])
    everything = fixtures.collection([(name, b"x" * (i + 1)) for i, name in enumerate(HOSTILE)])
    seeds["hostile-all-stored"] = b"  " + everything
    seeds["hostile-all-compressed"] = b"& " + fixtures.lzs(everything)
    for name in REPLACED:
        seeds["replace-" + name.decode()] = b"  " + fixtures.collection([(name, b"new " + name)])
    replacing = fixtures.collection([(b"bin\\existing.dll", b"new existing"), (b"a.dll", b"new a"),
                                     (b"TaRoN.exe", b"MZ new"), (b"shared.dll", b"new shared"),
                                     (b"c.dll", b"added"), (b"x\\A.DLL", b"a again")])
    seeds["replace-many-stored"] = b"  " + replacing
    seeds["replace-many-compressed"] = b"& " + fixtures.lzs(replacing)
    seeds["replace-then-refused"] = b"  " + fixtures.collection([(b"a.dll", b"new a"), (b"readonly.dll", b"x")])
    for name, data in seeds.items():
        open(os.path.join(out, name), "wb").write(data)
    print("FuzzInstallPackage: %d seeds" % len(seeds))


def imprint(data, seconds):
    return "%d,%d,0,%s" % (len(data), seconds, hashlib.sha256(data).hexdigest())


# The layout byte of FuzzUndoJournal.
SWITCH, NEXT, STALE, COPY, IN_PLACE, ELSEWHERE, FIFO, LINKED_OUT, SYMLINK = 1, 2, 3, 4, 8, 16, 32, 64, 128


def journal_seeds():
    out = os.path.join(HERE, "corpus", "FuzzUndoJournal")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    head = "MorvaneUpd2 undo 2\ndir $D\ncomplete 1\n"
    a = "kept 0 1500000000 0 644 5 a.dll %s -\n" % imprint(b"new a", 1700000000)
    c = "added c.dll %s -\n" % imprint(b"added c", 1700000000)
    b = "dated 1500000000 0 b.dll %s %s\n" % (imprint(b"new b", 1700000000), imprint(b"new b", 1600000000))
    whole = head + a + c + b + "end 3\n"
    seeds = {
        "whole": (COPY, whole),
        "switch": (SWITCH | COPY, whole),
        "next-only": (NEXT | COPY, whole),
        "stale-previous": (STALE | COPY, whole),
        "first-format": (COPY, "MorvaneUpd2 undo 1\ndir $D\ncomplete 0\n"
                         "kept 1500000000 0 644 5 a.dll\nadded c.dll\nend 2\n"),
        "changed": (COPY, head + a.replace(hashlib.sha256(b"new a").hexdigest(), "0" * 64) + c + "end 2\n"),
        "in-place": (IN_PLACE, head + "kept 1 1500000000 0 644 5 b.dll %s -\nend 1\n" % imprint(b"new b", 1)),
        "linked-elsewhere": (ELSEWHERE, head + "kept 2 1500000000 0 600 6 b.dll %s -\nend 1\n"
                             % imprint(b"new b", 1700000000)),
        "fifo": (FIFO, head + "kept 3 1500000000 0 644 5 a.dll %s -\nend 1\n" % imprint(b"new a", 1700000000)),
        "symlink": (SYMLINK, head + "kept 4 1500000000 0 600 6 a.dll %s -\nend 1\n"
                    % imprint(b"new a", 1700000000)),
        "linked-out": (LINKED_OUT | COPY, whole),
        "linked-out-switch": (LINKED_OUT | SWITCH, whole),
        "cut-short": (COPY, whole[:len(whole) // 2]),
        "other-directory": (COPY, whole.replace("$D", "/elsewhere")),
    }
    for name, (layout, text) in seeds.items():
        open(os.path.join(out, name), "wb").write(bytes([layout]) + text.encode())
    print("FuzzUndoJournal: %d seeds" % len(seeds))


if __name__ == "__main__":
    main()
    journal_seeds()

#!/usr/bin/python3
"""Seeds of the installer's sandbox fuzz target (corpus/FuzzInstallPackage):
packages, stored and compressed by jlha, whose entries aim at every way out of
the installation folder the sandbox sets up (.., absolute names, the links
link.dll and dirlink, the folder sub, the installer's own temporary names).

Needs what tests/data/package/make_fixtures.py needs. Run from anywhere:
/usr/bin/python3 make_fuzz_seeds.py
"""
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
    for name, data in seeds.items():
        open(os.path.join(out, name), "wb").write(data)
    print("FuzzInstallPackage: %d seeds" % len(seeds))


if __name__ == "__main__":
    main()

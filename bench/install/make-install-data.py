#!/usr/bin/python3
"""Makes the installation benchmark's package: one entry, big.dll, of 64 MiB
that -lh5- (jlha) barely shrinks, so that the package itself is close to
64 MiB. The bytes are seeded pseudo-random with every eighth byte zero:
the same on every machine. Writes OUTDIR/big.trn (and the files beside it
that make-bench-data.py keeps). Usage: make-install-data.py OUTDIR
"""
import importlib.util
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
found = importlib.util.spec_from_file_location("benchdata", os.path.join(HERE, "..", "package", "make-bench-data.py"))
benchdata = importlib.util.module_from_spec(found)
found.loader.exec_module(benchdata)

SIZE = 64 << 20


def payload():
    data = bytearray(random.Random(6401).randbytes(SIZE))
    data[7::8] = bytes(len(data[7::8]))
    return bytes(data)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    benchdata.make_sample(out, "big", None, SIZE, b"big.dll", payload())


if __name__ == "__main__":
    main()

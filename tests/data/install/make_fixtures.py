#!/usr/bin/python3
"""Makes the installer's fixture: packed.trn, an update package whose
collection image (one entry, bin\\packed.dll) was compressed by jlha, the
independent -lh5- encoder that the package reader's fixtures use too.

Needs what tests/data/package/make_fixtures.py needs. Run from anywhere:
/usr/bin/python3 make_fixtures.py
"""
import importlib.util
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
found = importlib.util.spec_from_file_location("packagefixtures",
                                              os.path.join(HERE, "..", "package", "make_fixtures.py"))
fixtures = importlib.util.module_from_spec(found)
found.loader.exec_module(fixtures)


def main():
    rnd = random.Random(5101)
    data = fixtures.sample_text(rnd, 6000) + fixtures.sample_binary(rnd, 6000)
    img = fixtures.collection([(b"bin\\packed.dll", data)])
    open(os.path.join(HERE, "packed.trn"), "wb").write(b"& " + fixtures.lzs(img))
    open(os.path.join(HERE, "packed.dll"), "wb").write(data)
    print("packed.trn: %d bytes for %d" % (os.path.getsize(os.path.join(HERE, "packed.trn")), len(data)))


if __name__ == "__main__":
    main()

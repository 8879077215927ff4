#!/usr/bin/python3
"""Seeds of the publish, list and install round trip (corpus/FuzzPublishRoundTrip).

Each seed is a flags byte (1 store, 2 encrypt, 4 the first file is the
information page) and files: name length byte, UTF-8 name, 2-byte
little-endian data length, data. Run from anywhere: python3 make_fuzz_seeds.py
"""
import os
import random
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def seed(flags, files):
    out = bytes([flags])
    for name, data in files:
        n = name.encode("utf-8")
        out += bytes([len(n)]) + n + struct.pack("<H", len(data)) + data
    return out


def main():
    rnd = random.Random(5301)
    text = " ".join(rnd.choice(["plik", "wersja", "TaRoN", "aktualizacja", "the", "of"]) for _ in range(300))
    binary = bytes(rnd.randrange(256) for _ in range(500)) * 3
    product = [("TaRoN.dll", b"MZ" + binary), ("readme.txt", text.encode()), ("zażółć.cfg", "gęślą jaźń".encode())]
    seeds = {
        "compressed": seed(0, product),
        "stored": seed(1, product),
        "encrypted": seed(2, product),
        "stored-encrypted": seed(3, product),
        "page": seed(4, [("MorvaneUpd2Txt.html", b"<html>nowosci</html>")] + product),
        "page-named-old": seed(4, [("old", b"page")] + product),
        "no-stem": seed(0, [("noext", b"a"), ("new", b"b")]),
        "one-stem": seed(0, [("a.dll", b"1"), ("a.exe", b"2")]),
        "index-name": seed(0, [("MorvaneUpd.exe", b"x")]),
        "long-name": seed(0, [("n" * 249 + ".dll", b"x")]),
        "long-derived": seed(0, [("n" * 251 + ".d", b"x")]),
        "long-polish": seed(0, [("ł" * 126 + ".d", b"x")]),
        "no-character": seed(0, [("a\u0081.dll", b"x")]),
        "staging-prefix": seed(0, [(".morvane-publish-x.dll", b"x")]),
        "installer-temp": seed(0, [(".morvane-upd-abcdefghij.tmp", b"x")]),
        "empty": seed(0, []),
        "empty-file": seed(0, [("empty.dat", b"")]),
    }
    out = os.path.join(HERE, "corpus", "FuzzPublishRoundTrip")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    for name, data in seeds.items():
        open(os.path.join(out, name), "wb").write(data)
    print("FuzzPublishRoundTrip: %d seeds" % len(seeds))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Makes a package of a few hundred bytes whose one entry, big.dll, decodes to
SIZE bytes (default 1 GiB): the kind of package a hostile or broken source
can send. The -lh5- stream is written by hand: one block of literals for the
collection image's header, then blocks whose only symbol is a match of 256
bytes at distance 1, coded in zero bits (a code of one symbol).

Usage: make-large-package.py OUT [SIZE]
"""
import struct
import sys


class Bits:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, bits):
        for i in range(bits - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> i) & 1)
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                self.acc = self.n = 0

    def finish(self):
        if self.n:
            self.out.append(self.acc << (8 - self.n))
        return bytes(self.out)


def literal_block(w, data):
    w.put(len(data), 16)
    w.put(0, 5), w.put(10, 5)  # code-length code: the one symbol 10, length 8
    w.put(256, 9)  # literal lengths: 256 of 8 (each from zero bits), the rest 0
    w.put(0, 4), w.put(0, 4)  # distance: class 0 alone
    for b in data:
        w.put(b, 8)  # eight-bit canonical codes are the bytes themselves


def run_block(w, symbols):
    w.put(symbols & 0xFFFF, 16)  # 0 stands for 65536
    w.put(0, 5), w.put(0, 5)
    w.put(0, 9), w.put(509, 9)  # the match of 256 alone
    w.put(0, 4), w.put(0, 4)  # at distance 1


def main():
    out = sys.argv[1]
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 1 << 30
    if size % (256 * 65536):  # whole blocks; 0 gives an empty entry
        raise SystemExit("SIZE must be a multiple of 16 MiB")
    name = b"big.dll"
    header = bytes([1, 2, 3, 4, 5, 6, 7, 8]) + struct.pack("<iH", 1, len(name)) + name + struct.pack("<i", size)
    w = Bits()
    literal_block(w, header)
    for _ in range(size // (256 * 65536)):
        run_block(w, 65536)
    body = struct.pack("<i", len(header) + size) + w.finish()
    with open(out, "wb") as f:
        f.write(b"& " + body)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Makes the LZH benchmark data: for each sample, a 32 MiB collection image
with one entry, compressed by jlha (-lh5-), kept three ways:

  NAME.lzh  the LHA archive (for lhasa)
  NAME.lzs  its -lh5- stream with the 4-byte decoded size in front
  NAME.trn  an update package: compression mark, plain mark, NAME.lzs

Samples: "text" (source headers and documents of this machine) and "mixed"
(shared libraries of this machine). Usage: make-bench-data.py OUTDIR
"""
import glob
import os
import struct
import subprocess
import sys

SIZE = 32 << 20
SIGNATURE = bytes([1, 2, 3, 4, 5, 6, 7, 8])


def gather(patterns, size=SIZE):
    out = bytearray()
    for pattern in patterns:
        for path in sorted(glob.glob(pattern, recursive=True)):
            if len(out) >= size:
                return bytes(out[:size])
            if os.path.isfile(path) and not os.path.islink(path):
                out += open(path, "rb").read()
    raise SystemExit("not enough sample data for %s" % patterns)


def image(payload, name, size=SIZE):
    # Signature, one entry, its name and data; the payload fills the rest.
    data = payload[: size - 8 - 4 - 2 - len(name) - 4]
    return SIGNATURE + struct.pack("<iH", 1, len(name)) + name + struct.pack("<i", len(data)) + data


SAMPLES = {
    "text": ["/usr/include/**/*.h", "/usr/share/doc/**/*.txt", "/usr/share/common-licenses/*"],
    "mixed": ["/usr/lib/x86_64-linux-gnu/*.so*", "/usr/bin/*"],
}


def make_sample(out, name, patterns, size=SIZE, entry=None, payload=None):
    """Writes NAME.img, NAME.lzh, NAME.lzs and NAME.trn into OUT unless
    NAME.trn is there already; the entry, called ENTRY (default NAME.dat),
    holds PAYLOAD or else the files that PATTERNS name."""
    if os.path.exists(os.path.join(out, name + ".trn")):
        return
    if payload is None:
        payload = gather(patterns, size)
    img = image(payload, entry or (name + ".dat").encode(), size)
    member = os.path.join(out, name + ".img")
    open(member, "wb").write(img)
    archive = os.path.join(out, name + ".lzh")
    if os.path.exists(archive):
        os.remove(archive)
    subprocess.run(["jlha", "ao52", name + ".lzh", name + ".img"], cwd=out, check=True,
                   stdout=subprocess.DEVNULL)
    raw = open(archive, "rb").read()
    header_size = struct.unpack_from("<H", raw, 0)[0]
    assert raw[2:7] == b"-lh5-", raw[2:7]
    packed, original = struct.unpack_from("<II", raw, 7)
    assert original == len(img)
    lzs = struct.pack("<i", len(img)) + raw[header_size:header_size + packed]
    open(os.path.join(out, name + ".lzs"), "wb").write(lzs)
    open(os.path.join(out, name + ".trn"), "wb").write(b"& " + lzs)
    print("%s: %d bytes -> %d" % (name, len(img), len(lzs)))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, patterns in SAMPLES.items():
        make_sample(out, name, patterns)


if __name__ == "__main__":
    main()

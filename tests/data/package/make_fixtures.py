#!/usr/bin/python3
"""Makes the package reader's test fixtures from independent tools.

- Blowfish: checks the published vectors (blowfish/vectors.txt) against
  pycryptodome and OpenSSL's legacy Blowfish, then encrypts a few bodies with
  OpenSSL (every key length the reader accepts) as DecryptStream fixtures.
- LZH: compresses sample inputs with jlha (-lh5-), cuts the raw stream out
  of the archive, prefixes the decoded size and checks the archive against
  lhasa's decoding.
- Packages: collection images, stored, compressed with jlha, encrypted with
  OpenSSL, and both.
- Fuzz seed corpora from the above.

Needs (scripts/packages/extra/package.txt): jlha-utils, lhasa, openssl,
python3-pycryptodome. Run from anywhere: /usr/bin/python3 make_fixtures.py
Everything it writes is deterministic except for jlha's own output.
"""
import ctypes
import ctypes.util
import os
import random
import shutil
import struct
import subprocess
import tempfile

from Cryptodome.Cipher import Blowfish

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
CORPUS = os.path.join(HERE, "corpus")

# --- Blowfish ----------------------------------------------------------------

_crypto = ctypes.CDLL(ctypes.util.find_library("crypto"))


class _BfKey(ctypes.Structure):
    _fields_ = [("P", ctypes.c_uint32 * 18), ("S", ctypes.c_uint32 * 1024)]


def openssl_ecb(key, data, encrypt):
    """Standard Blowfish ECB (big-endian halves) through OpenSSL's BF_* API."""
    ks = _BfKey()
    _crypto.BF_set_key(ctypes.byref(ks), len(key), key)
    out = bytearray()
    for i in range(0, len(data), 8):
        src = ctypes.create_string_buffer(bytes(data[i:i + 8]), 8)
        dst = ctypes.create_string_buffer(8)
        _crypto.BF_ecb_encrypt(src, dst, ctypes.byref(ks), 1 if encrypt else 0)
        out += dst.raw
    return bytes(out)


def swap_halves(data):
    """The reader loads each 4-byte half little-endian; the cipher is defined
    on big-endian halves."""
    return b"".join(data[i:i + 4][::-1] for i in range(0, len(data), 4))


def check_published_vectors():
    n = 0
    for line in open(os.path.join(HERE, "blowfish", "vectors.txt")):
        f = line.split()
        if not f or f[0].startswith("#"):
            continue
        if f[0] == "ecb":
            key, clear, cipher = (bytes.fromhex(x) for x in f[1:4])
        else:
            key, clear, cipher = bytes.fromhex(f[1]), bytes.fromhex("FEDCBA9876543210"), bytes.fromhex(f[2])
        assert openssl_ecb(key, clear, True) == cipher, line
        if 4 <= len(key) <= 56:
            assert Blowfish.new(key, Blowfish.MODE_ECB).encrypt(clear) == cipher, line
        n += 1
    print("blowfish: %d published vectors agree with OpenSSL and pycryptodome" % n)


def encrypt_body(payload, key, fill):
    """Payload, `fill` fill bytes and the fill count, encrypted block by block."""
    assert (len(payload) + fill + 1) % 8 == 0
    plain = payload + bytes((0xA5 + i) & 255 for i in range(fill)) + bytes([fill])
    # The reader's key schedule uses at most 72 key bytes; so does OpenSSL's.
    enc = openssl_ecb(key, swap_halves(plain), True)
    if 4 <= len(key) <= 56:
        assert Blowfish.new(key, Blowfish.MODE_ECB).encrypt(swap_halves(plain)) == enc
    return swap_halves(enc)


def make_blowfish_streams():
    rnd = random.Random(4302)
    cases = [
        ("key1", b"K", 61, 2),                                   # one key byte, repeated
        ("key16", b"0123456789abcdef", 100, 3),
        ("key56", bytes(rnd.randrange(256) for _ in range(56)), 200, 7),
        ("key72", bytes(rnd.randrange(256) for _ in range(72)), 30, 1),
        ("fill20", b"Morvane", 19, 20),                          # fill longer than 7
    ]
    out = os.path.join(HERE, "blowfish")
    with open(os.path.join(out, "streams.txt"), "w") as idx:
        idx.write("# name key-hex: <name>.enc decrypts with the key to <name>.plain\n")
        for name, key, size, fill in cases:
            payload = bytes(rnd.randrange(256) for _ in range(size))
            open(os.path.join(out, name + ".enc"), "wb").write(encrypt_body(payload, key, fill))
            open(os.path.join(out, name + ".plain"), "wb").write(payload)
            idx.write("%s %s\n" % (name, key.hex()))
    print("blowfish: %d stream fixtures" % len(cases))


# --- LZH ---------------------------------------------------------------------

def jlha_lh5(data):
    """-lh5- bit stream of `data` from jlha, checked with lhasa."""
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "member")
        open(src, "wb").write(data)
        subprocess.run(["jlha", "ao52", "a.lzh", "member"], cwd=tmp, check=True, stdout=subprocess.DEVNULL)
        archive = open(os.path.join(tmp, "a.lzh"), "rb").read()
        # Level-2 header: header size, method, packed size, original size.
        header_size = struct.unpack_from("<H", archive, 0)[0]
        method = archive[2:7]
        packed, original = struct.unpack_from("<II", archive, 7)
        assert method == b"-lh5-", method
        assert original == len(data)
        out = os.path.join(tmp, "x")
        os.mkdir(out)
        subprocess.run(["lhasa", "xqfw=" + out, os.path.join(tmp, "a.lzh")], check=True)
        assert open(os.path.join(out, "member"), "rb").read() == data, "lhasa disagrees"
        return archive[header_size:header_size + packed]


def lzs(data):
    return struct.pack("<i", len(data)) + jlha_lh5(data)


def sample_text(rnd, size):
    words = ("paczka aktualizacja plik wersja katalog serwer Morvane TaRoN the of and to in is "
             "that for it with as was on be by this are from or an which").split()
    out = []
    n = 0
    while n < size:
        w = rnd.choice(words)
        if rnd.random() < 0.08:
            w += rnd.choice(".,;:") + "\n"
        out.append(w)
        n += len(w) + 1
    return " ".join(out).encode()[:size]


def sample_binary(rnd, size):
    out = bytearray()
    while len(out) < size:
        kind = rnd.randrange(4)
        if kind == 0:
            out += bytes(rnd.randrange(256) for _ in range(rnd.randrange(16, 400)))
        elif kind == 1 and len(out) > 300:  # repeats from far back in the window
            start = rnd.randrange(max(0, len(out) - 8000), len(out) - 200)
            out += out[start:start + rnd.randrange(3, 300)]
        elif kind == 2:
            out += struct.pack("<I", rnd.randrange(1 << 20)) * rnd.randrange(1, 40)
        else:
            out += bytes([rnd.randrange(256)]) * rnd.randrange(1, 600)
    return bytes(out[:size])


def make_lzh():
    rnd = random.Random(4201)
    samples = {
        "text": sample_text(rnd, 30000),
        "binary": sample_binary(rnd, 40000),
        # Over 65536 symbols so jlha starts more than one block.
        "long": sample_binary(rnd, 120000),
        "tiny": b"abc" * 40 + b"X",
        "zeros": bytes(20000),
    }
    out = os.path.join(HERE, "lzh")
    os.makedirs(out, exist_ok=True)
    for name, data in samples.items():
        open(os.path.join(out, name + ".lzs"), "wb").write(lzs(data))
        open(os.path.join(out, name + ".out"), "wb").write(data)
    print("lzh: %d streams cut from jlha archives, checked with lhasa" % len(samples))


# --- Packages ----------------------------------------------------------------

SIGNATURE = bytes([1, 2, 3, 4, 5, 6, 7, 8])


def collection(entries):
    img = SIGNATURE + struct.pack("<i", len(entries))
    for name, data in entries:
        img += struct.pack("<H", len(name)) + name + struct.pack("<i", len(data)) + data
    return img


def sample_entries(rnd):
    return [
        (b"b.dll", b"MZ" + bytes(rnd.randrange(256) for _ in range(700))),
        (b"A.dll", sample_text(rnd, 900)),
        (b"bin\\c.dll", sample_binary(rnd, 2500)),
        ("Zażółć.txt".encode("cp1250"), "Zażółć gęślą jaźń\r\n".encode("cp1250") * 3),
        (b"empty.dat", b""),
        (b"a.DLL", b"second of the same name: never read"),
    ]


def encrypt_package_body(body, key):
    fill = (7 - len(body)) % 8  # the smallest fill that ends on a block
    return encrypt_body(body, key, fill)


PACKAGE_KEY = b"Morvane-fixture-key"


def make_packages():
    rnd = random.Random(4101)
    entries = sample_entries(rnd)
    img = collection(entries)
    out = os.path.join(HERE, "packages")
    os.makedirs(out, exist_ok=True)
    packed = lzs(img)
    pkgs = {
        "plain": b"  " + img,
        "compressed": b"& " + packed,
        "encrypted": b" *" + encrypt_package_body(img, PACKAGE_KEY),
        "compressed-encrypted": b"&*" + encrypt_package_body(packed, PACKAGE_KEY),
        # A fill count that the decrypted data cannot hold.
        "bad-fill": b" *" + swap_halves(openssl_ecb(PACKAGE_KEY, swap_halves(img[:15] + b"\xff"), True)),
    }
    for name, data in pkgs.items():
        open(os.path.join(out, name + ".trn"), "wb").write(data)
    with open(os.path.join(out, "manifest.txt"), "w") as m:
        m.write("# key %s\n# entries in package order: name-hex data-hex ('-' for none)\n" % PACKAGE_KEY.hex())
        for name, data in entries:
            m.write("%s %s\n" % (name.hex(), data.hex() or "-"))
    print("packages: %d" % len(pkgs))
    return pkgs


# --- Fuzz seeds --------------------------------------------------------------

def make_corpora(pkgs):
    load = os.path.join(CORPUS, "LoadPackageStream")
    lzh = os.path.join(CORPUS, "DecodeLzhStream")
    for d in (load, lzh):
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
    # The fuzz target answers encrypted packages with PACKAGE_KEY.
    for name, data in pkgs.items():
        open(os.path.join(load, name), "wb").write(data)
    rnd = random.Random(4401)
    small = collection([(b"x.dll", b"hello"), (b"y\\z.dll", sample_text(rnd, 300))])
    open(os.path.join(load, "small-compressed"), "wb").write(b"& " + lzs(small))
    open(os.path.join(load, "empty-image"), "wb").write(b"  " + SIGNATURE + bytes(4))
    open(os.path.join(lzh, "tiny"), "wb").write(lzs(b"abc" * 40 + b"X"))
    open(os.path.join(lzh, "text"), "wb").write(lzs(sample_text(rnd, 3000)))
    open(os.path.join(lzh, "binary"), "wb").write(lzs(sample_binary(rnd, 12000)))
    print("corpora written")


def main():
    check_published_vectors()
    make_blowfish_streams()
    make_lzh()
    make_corpora(make_packages())


if __name__ == "__main__":
    main()

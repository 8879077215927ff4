"""Prints what pefile reads from each fixture and checks it against the
values the tests expect, so that the tests never rest on our reader alone."""
import pefile

EXPECTED = {
    "polish64.dll": ((0x0415, 1250), "041504E2", "2.5.0.17"),
    "polish32.dll": ((0x0415, 1250), "041504E2", "2.5.0.17"),
    "polish64.exe": ((0x0415, 1250), "041504E2", "2.5.0.17"),
    "polish32.exe": ((0x0415, 1250), "041504E2", "2.5.0.17"),
    "wrongkey.dll": ((0x0409, 0x04B0), None, None),
    "multi.dll": ((0x0415, 1250), "041504E2", "3.1.0.0"),
    "noversion.dll": (None, None, None),
}

for name, (translation, table, version) in EXPECTED.items():
    pe = pefile.PE(name)
    first, tables = None, {}
    for fi in getattr(pe, "FileInfo", []):
        for block in fi:
            if block.Key == b"VarFileInfo":
                for var in block.Var:
                    # pefile keeps only the last pair of the list; read the
                    # value behind the key "Translation" (6 + 24 bytes) whole.
                    start = var.get_file_offset() + 32
                    raw = pe.__data__[start:start + var.ValueLength]
                    pairs = [int.from_bytes(raw[i:i + 2], "little") for i in range(0, len(raw), 2)]
                    first = (pairs[0], pairs[1])
                    print(f"{name}: translations {[hex(p) for p in pairs]}")
            if block.Key == b"StringFileInfo":
                for st in block.StringTable:
                    tables[st.LangID.decode().upper()] = st.entries
    key = "%04X%04X" % first if first else None
    strings = tables.get(key, {})
    found = strings.get(b"FileVersion")
    print(f"{name}: translation {first}, table {key}, FileVersion {found!r}")
    for k, v in strings.items():
        print(f"    {k.decode()}: {v.decode()}")
    assert first == translation, name
    assert (key if key in tables else None) == table, name
    assert (found.decode() if found else None) == version, name
print("fixtures agree with pefile")

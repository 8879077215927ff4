"""Seed corpora of the fuzz targets, from the fixtures and a few made here."""
import os
import pefile

os.makedirs("corpus/fuzz_pe_version", exist_ok=True)
os.makedirs("corpus/fuzz_catalogue_text", exist_ok=True)

for name in ["polish64.dll", "polish32.exe", "multi.dll", "wrongkey.dll", "badblock.dll", "looped.dll"]:
    data = open(name, "rb").read()
    open(f"corpus/fuzz_pe_version/{name}", "wb").write(data)

# The bare version block too, so the fuzzer also works on the tree itself.
pe = pefile.PE("multi.dll")
for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
    if entry.id == 16:
        data = entry.directory.entries[0].directory.entries[0].data.struct
        block = pe.get_data(data.OffsetToData, data.Size)
        open("corpus/fuzz_pe_version/multi.versioninfo", "wb").write(block)


def record(first, version, date):
    out = b""
    for text in (first, version, date):
        out += bytes([len(text)]) + text + b"\0" * (255 - len(text))
    return out


text = {
    "index-crlf": b"abc.dll\r\nMorvaneUpd2Txt.html\r\n\r\n a.b.dll\r\n",
    "index-mixed": b"a\rb\nc\r\n\n\0tail",
    "descriptor": record(b"", b"1.0.0.10", b"2005.03.01 14:25"),
    "descriptor-date-alone": record(b"x", b"", b"2005-03-01") + record(b"y", b"2", b"2099-12-31 23:59"),
    "descriptor-date-20": record(b"", b"2.5.0.17", b"2005-03-01 14:25:59!"),
    # Control characters (ESC, and 0x90, a C1 control) and a Polish letter
    # where the hour should be.
    "descriptor-controls": record(b"", b"1.0\x1b[31m\x90", "2005.03.01 1\u017c:25".encode("cp1250")),
    "date": b"2005-03-01  14:25",
    "date-alone": b"2005-03-01 ",
}
for name, data in text.items():
    open(f"corpus/fuzz_catalogue_text/{name}", "wb").write(data)

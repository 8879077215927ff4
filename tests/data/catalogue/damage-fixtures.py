"""Derives damaged images from polish64.dll."""
import pefile

src = open("polish64.dll", "rb").read()
pe = pefile.PE(data=src)
res = pe.OPTIONAL_HEADER.DATA_DIRECTORY[2]
res_off = pe.get_offset_from_rva(res.VirtualAddress)

# Cut inside the resource section: the headers still name it.
open("truncated.dll", "wb").write(src[: res_off + 24])

# The RT_VERSION entry of the root directory points back at the root, so a
# reader that follows directories without a depth limit never ends.
looped = bytearray(src)
named, ids = (int.from_bytes(looped[res_off + 12 + 2 * i: res_off + 14 + 2 * i], "little") for i in range(2))
for i in range(named + ids):
    entry = res_off + 16 + 8 * i
    if int.from_bytes(looped[entry:entry + 4], "little") == 16:
        looped[entry + 4:entry + 8] = (0x80000000).to_bytes(4, "little")
open("looped.dll", "wb").write(bytes(looped))

# The version block claims more bytes than its resource holds, and its
# first child claims a length of zero.
bad = bytearray(src)
for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
    if entry.id == 16:
        data = entry.directory.entries[0].directory.entries[0].data.struct
        off = pe.get_offset_from_rva(data.OffsetToData)
        bad[off:off + 2] = (0xFFFF).to_bytes(2, "little")
        child = off + 0x5C  # after the key and the 52-byte fixed info
        bad[child:child + 2] = (0).to_bytes(2, "little")
open("badblock.dll", "wb").write(bytes(bad))

open("plain.txt", "wb").write(b"MZ is how this text starts, but it is not an image.\r\n")

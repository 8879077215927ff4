#!/usr/bin/env bash
# Regenerates the fuzz seeds with the minisign tool and a throwaway key
# (unencrypted; it signs nothing but these seeds).
set -euo pipefail
cd "$(dirname "$0")/corpus"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
minisign -G -W -p "$tmp/k.pub" -s "$tmp/k.key" >/dev/null
printf 'morvane-manifest 1\nserial 1\n' >"$tmp/m"
minisign -S -s "$tmp/k.key" -t 'timestamp:1	file:MorvaneUpd.manifest	hashed' -m "$tmp/m" >/dev/null
cp "$tmp/m.minisig" "$tmp/prehashed"
minisign -S -l -s "$tmp/k.key" -m "$tmp/m" >/dev/null
# The first byte picks the parser: 0 signature, 1 public key, 2 secret key.
m=fuzz_minisign
{ printf '\0'; cat "$tmp/prehashed"; } >$m/signature-prehashed
{ printf '\0'; cat "$tmp/m.minisig"; } >$m/signature-legacy
{ printf '\1'; cat "$tmp/k.pub"; } >$m/public-key-file
{ printf '\1'; sed -n 2p "$tmp/k.pub"; } >$m/public-key-line
{ printf '\2'; cat "$tmp/k.key"; } >$m/secret-key
# Once a crash: a trusted comment line ending in CR CR LF kept one CR.
{ printf '\0'; sed '3s/$/\r\r/' "$tmp/prehashed"; } >$m/trusted-comment-cr-cr-lf
# 3: the harness's own signature, then edits of four bytes (op, offset, byte;
# op & 3: 0 flip, 1 insert, 2 erase, 3 swap; op >> 2: 0 the file, 1 the data).
printf '\3\0' >$m/made-prehashed
printf '\3\1' >$m/made-legacy
printf '\3\2' >$m/made-other-key
printf '\3\0\0\0\200\1' >$m/made-signature-line-flipped
printf '\3\1\4\0\5\1' >$m/made-data-flipped
printf '\3\0\2\0\1\0' >$m/made-comment-cut
s=fuzz_source_manifest
h=ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad
printf 'morvane-manifest 1\nserial 20261217093000\nsha256 %s 3 MorvaneUpd.info\nsha256 %s 3 grafika.trn\nsha256 %s 3 zażółć gęślą.html\n' $h $h $h >$s/manifest
printf 'morvane-manifest 1\r\nserial 0\r\nsha256 %s 0 a b\r\n' $h >$s/crlf
printf 'morvane-manifest 1\nserial 20261217093000\nexpires 20270116093000\nsha256 %s 3 MorvaneUpd.info\n' $h >$s/expires
# The settings store: a line "key<TAB>name<TAB>value to write<TAB>other name",
# then the file.
t=fuzz_settings_store
mkdir -p $t
printf 'Software\\Morvane\\MorvaneUpd\\TaronDir\tDir\t/home/u/TaRoN/\tOther\n[Software\\Morvane\\MorvaneUpd\\TaronDir]\n"Dir"="C:\\\\Gry\\\\TaRoN\\\\"\n' >$t/taron-dir
printf 'Software\\Morvane\\MorvaneUpd\\KeySerials\t359FBEF0900F3860\t20261217093000\thttp://127.0.0.1/\n[Software\\Morvane\\MorvaneUpd\\SourceSerials]\r\n"http://127.0.0.1/"="10"\r\n\r\n[Software\\Morvane\\MorvaneUpd\\KeySerials]\r\n"359fbef0900f3860"=dword:0000000a\r\n; kept\r\n' >$t/serials
printf 'k\tn\ta"b\\c\rd\tN\n[K]\n"N"="x\\ny"\n"n"="bad\\q"\nnot understood\n[k]\n"n"="second"\n' >$t/escapes
# The signed gate: a byte of choices (bit 0 legacy, bit 1 expiring, bits 2-3
# the floor, bits 4-5 the time), then edits as for fuzz_minisign over the
# manifest, the signature, the cached descriptor and the served files.
g=fuzz_signed_gate
mkdir -p $g
printf '\0' >$g/as-signed
printf '\1' >$g/legacy
printf '\2' >$g/expiring-a-second-before
printf '\22' >$g/expiring-at-the-second
printf '\14' >$g/floor-above
printf '\0\0\0\40\1' >$g/manifest-flipped
printf '\0\14\0\5\1' >$g/index-flipped
printf '\0\23\0\0\5' >$g/descriptors-swapped
printf '\0\10\0\20\1' >$g/cached-copy-flipped
printf '\0\25\0\3\0' >$g/package-byte-inserted

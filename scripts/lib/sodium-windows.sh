#!/usr/bin/env bash
# Builds libsodium for 64-bit Windows from its release source into a prefix
# (default build-windows/deps/sodium). Debian packages libsodium for Linux
# only; the release tarball is kept beside the checkout, and its checksum is
# checked before it is used. Done once: a prefix with the library is kept.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
prefix=${1:-$root/build-windows/deps/sodium}
tarball=${MORVANE_SODIUM_TARBALL:-$root/../shared/deps/libsodium-1.0.18.tar.gz}
sha256=2133589242cd21b8d0b0e3da4f1b247db330aa63a1217817647b4bff574b4f07

if [ -f "$prefix/lib/libsodium.a" ] && [ -f "$prefix/include/sodium.h" ]; then
  exit 0
fi
if [ ! -f "$tarball" ]; then
  cat >&2 <<MSG
sodium-windows: $tarball is missing.
The Windows build needs libsodium 1.0.18's release source (Debian has it for
Linux only). Fetch libsodium-1.0.18.tar.gz from
  https://download.libsodium.org/libsodium/releases/libsodium-1.0.18.tar.gz
(or the 1.0.18-RELEASE tag's release asset on GitHub), check that its SHA-256 is
  $sha256
and put it there, or name it with MORVANE_SODIUM_TARBALL=/path/to/it.
MSG
  exit 1
fi
if ! echo "$sha256  $tarball" | sha256sum -c --quiet - >/dev/null 2>&1; then
  echo "sodium-windows: $tarball is not libsodium 1.0.18's release (SHA-256 differs); not used." >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/morvane-sodium-XXXXXX")
trap 'rm -rf "$work"' EXIT
tar xzf "$tarball" -C "$work"
cd "$work"/libsodium-1.0.18
echo "sodium-windows: building libsodium 1.0.18 for Windows into $prefix"
./configure --host=x86_64-w64-mingw32 CC=x86_64-w64-mingw32-gcc-posix \
  --disable-shared --enable-static --prefix="$prefix" >"$work/configure.log" 2>&1 ||
  { tail -30 "$work/configure.log" >&2; exit 1; }
make -j "${MORVANE_JOBS:-$(nproc)}" >"$work/make.log" 2>&1 || { tail -30 "$work/make.log" >&2; exit 1; }
make install >/dev/null

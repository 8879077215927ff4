/*
 * Builds test input byte by byte, so that the reader and the writer are checked against an
 * independent idea of both formats. Collection lays out an image and Package puts the two mark
 * bytes before a body. For compressed data, tokens made by Lit and Match go into Blocks with their
 * codes, PutBlock sends these through one BitWriter, and LzhStream puts the decoded size in front.
 * Expand gives the bytes that the same tokens must decode to. SimpleLzh does the whole path with
 * fitting codes, while a Block filled in by hand can have unusual ones.
 */
#pragma once
// Helpers for the package reader's tests: fixture files, a collection image
// builder and a small -lh5- writer for streams that real encoders rarely
// produce.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "NorvStream.h"

namespace morvane::test {

using Bytes = std::vector<std::uint8_t>;

inline std::string DataPath(const std::string& relative) {
  return std::string(MORVANE_TEST_DATA) + "/package/" + relative;
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Without this a missing fixture would read as empty and could pass for valid empty data.
  if (!in) throw std::runtime_error("missing fixture " + path);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline Bytes Fixture(const std::string& relative) {
  return ReadFile(DataPath(relative));
}

inline Bytes ToBytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

inline TMemoryStream StreamOf(const Bytes& bytes) {
  TMemoryStream s;
  s.WriteBuffer(bytes.data(), bytes.size());
  // Writing leaves the position at the end, so a reader would find nothing without the rewind.
  s.SetPosition(0);
  return s;
}

// Takes the whole buffer whatever the position is, and does not move it.
inline Bytes Contents(const TMemoryStream& s) {
  return Bytes(s.Memory(), s.Memory() + s.Size());
}

inline void PutLE32(Bytes& out, std::int32_t v) {
  // Shifting the unsigned form keeps negative values exact: -1 becomes FF FF FF FF.
  auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}

inline void PutLE16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Collection image: signature, count, entries.
struct Entry {
  std::string name;
  Bytes data;
};

inline const Bytes kSignature = {1, 2, 3, 4, 5, 6, 7, 8};

// A given `count` replaces the real number of entries, so an image can claim more or fewer than it
// holds.
inline Bytes Collection(const std::vector<Entry>& entries, std::optional<std::int32_t> count = std::nullopt) {
  Bytes img = kSignature;
  PutLE32(img, count.value_or(static_cast<std::int32_t>(entries.size())));
  for (const auto& e : entries) {
    // The length field has 16 bits, so names must not exceed 65535 bytes here.
    PutLE16(img, static_cast<std::uint16_t>(e.name.size()));
    img.insert(img.end(), e.name.begin(), e.name.end());
    PutLE32(img, static_cast<std::int32_t>(e.data.size()));
    img.insert(img.end(), e.data.begin(), e.data.end());
  }
  return img;
}

inline Bytes Package(std::uint8_t compressionMark, std::uint8_t encryptionMark, const Bytes& body) {
  return Concat({compressionMark, encryptionMark}, body);
}

// --- -lh5- writer ------------------------------------------------------------

class BitWriter {
 public:
  // Sends the low `bits` bits of the value, highest first, and ignores those above them; with 0
  // bits it writes nothing.
  void Put(std::uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      acc_ = static_cast<std::uint8_t>(acc_ << 1 | ((value >> i) & 1));
      if (++n_ == 8) {
        out_.push_back(acc_);
        acc_ = 0;
        n_ = 0;
      }
    }
  }
  Bytes Finish() {
    // Pads a copy, so the writer itself stays as it was. The last bits move to the top of their
    // byte: a pending 101 becomes A0.
    Bytes out = out_;
    if (n_ > 0) out.push_back(static_cast<std::uint8_t>(acc_ << (8 - n_)));
    return out;
  }

 private:
  Bytes out_;
  std::uint8_t acc_ = 0;
  int n_ = 0;
};

// A code given by its lengths (0 = absent), or a single symbol sent with a
// count of 0.
struct CodeSpec {
  std::vector<int> lengths;
  // A value of 0 or more takes precedence, and `lengths` is then not looked at.
  int single = -1;
};

inline CodeSpec Single(int symbol) {
  return CodeSpec{{}, symbol};
}

// Complete code over `used` symbols, lengths as even as possible.
inline CodeSpec Balanced(int alphabet, const std::vector<int>& used) {
  // Needs at least two symbols, since a lone one would get length 0, which means absent. With k =
  // 5, L becomes 2 and `longer` 2, so the lengths are 2, 2, 2, 3, 3 and fill the code space
  // exactly: 3/4 + 2/8 = 1.
  int k = static_cast<int>(used.size());
  int L = 0;
  while ((2 << L) <= k) ++L;
  int longer = 2 * (k - (1 << L));
  CodeSpec c{std::vector<int>(alphabet, 0)};
  for (int i = 0; i < k; ++i) c.lengths[used[i]] = i < k - longer ? L : L + 1;
  return c;
}

// Complete code with lengths 1, 2, ..., k-1, k-1: the last symbols get the
// longest codes (k <= 17 keeps them within 16 bits).
inline CodeSpec Skewed(int alphabet, const std::vector<int>& used) {
  CodeSpec c{std::vector<int>(alphabet, 0)};
  int k = static_cast<int>(used.size());
  // Four symbols get 1, 2, 3, 3; repeating the last length is what completes the code.
  for (int i = 0; i < k; ++i) c.lengths[used[i]] = i < k - 1 ? i + 1 : k - 1;
  return c;
}

// Canonical codes: shorter first, then by symbol.
inline std::vector<std::uint32_t> CanonicalCodes(const std::vector<int>& lengths) {
  // Lengths 2, 1, 3, 3 give the codes 10, 0, 110, 111: the shift after each length makes room for
  // the next bit. Absent symbols keep 0, so callers must check the length first.
  std::vector<std::uint32_t> codes(lengths.size(), 0);
  std::uint32_t next = 0;
  for (int len = 1; len <= 16; ++len) {
    for (std::size_t s = 0; s < lengths.size(); ++s)
      if (lengths[s] == len) codes[s] = next++;
    next <<= 1;
  }
  return codes;
}

struct Token {
  int literal = -1;  // a byte, or -1 for a match
  int length = 0;
  int distance = 0;
};

inline Token Lit(int byte) {
  return Token{byte, 0, 0};
}
inline Token Match(int length, int distance) {
  return Token{-1, length, distance};
}

struct Block {
  std::uint32_t countField;  // as written; 0 means 65536
  CodeSpec lengthCode;       // 19 symbols
  CodeSpec literalCode;      // 510 symbols
  CodeSpec distanceCode;     // 14 symbols
  std::vector<Token> tokens;
};

inline int DistanceClass(int d) {
  // The class is the number of bits in d - 1: distances 3 and 4 give 2, and 5 to 8 give 3. The 14
  // classes of a block reach up to distance 8192.
  if (d == 1) return 0;
  int c = 0;
  while ((1 << c) <= d - 1) ++c;
  return c;
}

inline void PutCode(BitWriter& w, const CodeSpec& code, int symbol) {
  // A single-symbol code costs no bits, because the header has already named the symbol. Asking
  // for another one is a mistake in the test and throws instead of producing a wrong stream.
  if (code.single >= 0) {
    if (symbol != code.single) throw std::logic_error("symbol outside a single-symbol code");
    return;
  }
  if (code.lengths.at(symbol) == 0) throw std::logic_error("symbol without a code");
  w.Put(CanonicalCodes(code.lengths)[symbol], code.lengths[symbol]);
}

// Trailing absent symbols are not sent, so the count stops after the last nonzero length.
inline int UsedCount(const std::vector<int>& lengths) {
  int n = static_cast<int>(lengths.size());
  while (n > 0 && lengths[n - 1] == 0) --n;
  return n;
}

inline void PutSmallLength(BitWriter& w, int len) {
  // Lengths 0 to 6 fit three bits. From 7 on, 111 is followed by a one for each step above 7 and a
  // closing zero, so 9 is 111 110.
  if (len < 7) return w.Put(static_cast<std::uint32_t>(len), 3);
  w.Put(7, 3);
  for (int i = 7; i < len; ++i) w.Put(1, 1);
  w.Put(0, 1);
}

// The code-length code (zeroRunAfter 3) or the distance code (-1).
inline void PutSmallCode(BitWriter& w, const CodeSpec& code, int countBits, int zeroRunAfter) {
  if (code.single >= 0) {
    // A count of 0 tells the decoder that the one symbol follows instead of a list of lengths.
    w.Put(0, countBits);
    w.Put(static_cast<std::uint32_t>(code.single), countBits);
    return;
  }
  int n = UsedCount(code.lengths);
  w.Put(static_cast<std::uint32_t>(n), countBits);
  for (int i = 0; i < n;) {
    PutSmallLength(w, code.lengths[i++]);
    // Once three lengths are out, a two-bit field says how many zero lengths are skipped, and it
    // is written even when that is none. For 4, 4, 3, 0, 0, 5 it holds 2 and the loop goes on at
    // the 5. With -1 the test never holds, as `i` is at least 1 here.
    if (i == zeroRunAfter) {
      int z = 0;
      while (z < 3 && i + z < n && code.lengths[i + z] == 0) ++z;
      w.Put(static_cast<std::uint32_t>(z), 2);
      i += z;
    }
  }
}

inline void PutLiteralLengths(BitWriter& w, const CodeSpec& literal, const CodeSpec& lengthCode) {
  if (literal.single >= 0) {
    w.Put(0, 9);
    w.Put(static_cast<std::uint32_t>(literal.single), 9);
    return;
  }
  int n = UsedCount(literal.lengths);
  w.Put(static_cast<std::uint32_t>(n), 9);
  for (int i = 0; i < n;) {
    if (literal.lengths[i] != 0) {
      // Symbols 0 to 2 stand for runs of zeros, so real lengths are moved up by two.
      PutCode(w, lengthCode, literal.lengths[i++] + 2);
      continue;
    }
    int run = 0;
    while (i + run < n && literal.lengths[i + run] == 0) ++run;
    // A run of 19 falls between the two run symbols, which cover 3 to 18 and 20 upwards. One zero
    // is sent alone, and the next round sends the other 18 as a run.
    if (run <= 2 || run == 19) {
      PutCode(w, lengthCode, 0);
      i += 1;
    } else if (run <= 18) {
      PutCode(w, lengthCode, 1);
      w.Put(static_cast<std::uint32_t>(run - 3), 4);
      i += run;
    } else {
      // The nine-bit field holds at most 511, and 20 + 511 = 531. A run of 100 is sent as symbol 2
      // and the value 80.
      run = std::min(run, 531);
      PutCode(w, lengthCode, 2);
      w.Put(static_cast<std::uint32_t>(run - 20), 9);
      i += run;
    }
  }
}

inline void PutBlock(BitWriter& w, const Block& b) {
  w.Put(b.countField, 16);
  // The length code must go first, because the literal lengths after it are written with it.
  PutSmallCode(w, b.lengthCode, 5, 3);
  PutLiteralLengths(w, b.literalCode, b.lengthCode);
  PutSmallCode(w, b.distanceCode, 4, -1);
  for (const Token& t : b.tokens) {
    if (t.literal >= 0) {
      PutCode(w, b.literalCode, t.literal);
      continue;
    }
    // Match lengths follow the 256 byte values: 3 becomes symbol 256, and 256 becomes 509, the
    // last of the alphabet.
    PutCode(w, b.literalCode, t.length + 253);
    int c = DistanceClass(t.distance);
    PutCode(w, b.distanceCode, c);
    // The class implies the top bit of distance - 1, so only the bits below it follow. For
    // distance 7, 6 has class 3 and the value 6 - 4 = 2 goes out in two bits; distances 1 and 2
    // need none.
    if (c > 1) w.Put(static_cast<std::uint32_t>(t.distance - 1 - (1 << (c - 1))), c - 1);
  }
}

// The code-length code that a literal code needs: the symbols for its
// lengths and for zero runs.
inline CodeSpec LengthCodeFor(const CodeSpec& literal) {
  // A single literal is written without this code, so any valid one will do.
  if (literal.single >= 0) return Single(0);
  // The zero-run symbols are always included, so that PutLiteralLengths can use whichever it
  // needs.
  std::vector<int> used = {0, 1, 2};
  for (int len = 1; len <= 16; ++len)
    for (int l : literal.lengths)
      if (l == len) {
        used.push_back(len + 2);
        break;
      }
  return Balanced(19, used);
}

inline Bytes LzhStream(std::int32_t decodedSize, const std::vector<Block>& blocks) {
  BitWriter w;
  // The blocks share one writer, so each starts at the bit where the last ended, without
  // alignment.
  for (const auto& b : blocks) PutBlock(w, b);
  Bytes out;
  // The size is the caller's and is not checked against the tokens, so a stream can state a wrong
  // one.
  PutLE32(out, decodedSize);
  return Concat(out, w.Finish());
}

// What the tokens stand for.
inline Bytes Expand(const std::vector<Token>& tokens) {
  Bytes out;
  for (const Token& t : tokens) {
    if (t.literal >= 0) {
      out.push_back(static_cast<std::uint8_t>(t.literal));
      continue;
    }
    // Copying byte by byte lets a match read what it has just written: "a" and then Match(3, 1)
    // give "aaaa". The distance must not exceed the bytes already out.
    for (int i = 0; i < t.length; ++i) out.push_back(out[out.size() - static_cast<std::size_t>(t.distance)]);
  }
  return out;
}

// One block over the tokens, with balanced codes for the symbols they use.
inline Block SimpleBlock(const std::vector<Token>& tokens, std::uint32_t countField) {
  std::vector<bool> lit(510), dist(14);
  for (const Token& t : tokens) {
    if (t.literal >= 0) {
      lit[t.literal] = true;
    } else {
      lit[t.length + 253] = true;
      dist[DistanceClass(t.distance)] = true;
    }
  }
  auto usedOf = [](const std::vector<bool>& v) {
    std::vector<int> u;
    for (std::size_t i = 0; i < v.size(); ++i)
      if (v[i]) u.push_back(static_cast<int>(i));
    return u;
  };
  auto code = [&](int alphabet, const std::vector<int>& used) {
    // With no matches there is no distance to code, but the header still needs a code, so symbol 0
    // stands in.
    if (used.empty()) return Single(0);
    // Balanced would give a lone symbol length 0, so it has to go out as a single.
    if (used.size() == 1) return Single(used[0]);
    return Balanced(alphabet, used);
  };
  CodeSpec literal = code(510, usedOf(lit));
  return Block{countField, LengthCodeFor(literal), literal, code(14, usedOf(dist)), tokens};
}

inline Bytes SimpleLzh(const std::vector<Token>& tokens) {
  // The block count is 16 bits wide, so 65536 tokens are written as 0, which means just that; more
  // would not fit in one block.
  return LzhStream(static_cast<std::int32_t>(Expand(tokens).size()),
                   {SimpleBlock(tokens, static_cast<std::uint32_t>(tokens.size()))});
}

}  // namespace morvane::test

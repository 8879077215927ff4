#pragma once
// The -lh5- stream's fixed sizes, shared by the decoder and the encoder.

namespace morvane::lh5 {

constexpr int kWindowSize = 8192;
constexpr int kLiteralSymbols = 510;  // 0..255 bytes, 256..509 match lengths 3..256
constexpr int kLengthSymbols = 19;    // the code-length code
constexpr int kDistanceSymbols = 14;
constexpr int kMaxCodeLength = 16;
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 256;
// The literal/length symbol of a match of length n is n + kMatchSymbolBias.
constexpr int kMatchSymbolBias = 256 - kMinMatch;

}  // namespace morvane::lh5

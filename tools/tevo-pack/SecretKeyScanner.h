#pragma once
// Finds the seed of a secret signing key in bytes, in the plain forms a copy of a key takes when
// it is pasted, dumped or encoded by hand or by common tools: the raw bytes; hex in any case, with
// or without separators (colons, spaces, commas, folded lines), as a C byte array ("0x1f, ...") or
// escapes ("\x1f"); base64 (standard or URL-safe, folded or not) and base32 of the raw key or of
// its hex text (the key file itself) at any byte offset; each of these also as UTF-16 text.
//
// The bytes are read once, front to back, into four views: the raw bytes, the hex digits among
// them (case folded, a "0x" prefix dropped), the base64 characters (both alphabets as one) and the
// base32 characters (case folded). A view skips every byte outside its alphabet, so separators,
// line breaks, quotes, padding and the zero bytes of UTF-16 text vanish and the key's form is one
// unbroken run of the view. Each view looks for either half of the seed (16 bytes) in that view's
// form, in every alignment the encoding gives it: a key split in two anywhere leaves one half
// whole in one piece. A half is 128 bits (base64: at least 120), so content holds one by chance
// with odds of about 2^-120.
//
// Out of reach: compressed or encrypted copies, decimal byte lists, and forms mixed within a
// half (one half partly in hex, partly in base64). Finding is bounded in time by the length of
// the bytes; nothing is allocated per call.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tevo::pack {

class SecretKeyScanner {
 public:
  static constexpr size_t kSeedSize = 32;

  // `seed`: the 32 bytes of the secret key that sign.
  explicit SecretKeyScanner(std::span<const uint8_t, kSeedSize> seed);

  // Whether `bytes` hold either half of the seed in one of the forms above.
  bool Finds(std::span<const uint8_t> bytes) const;

 private:
  static constexpr uint8_t kSkip = 0xff;   // a byte outside the view's alphabet
  static constexpr size_t kRing = 64;      // symbols a view remembers: the longest pattern fits
  static constexpr int kFilterBits = 14;   // of the filter over pattern tails

  // One form of one half: its symbols in the view, and its last `window` symbols packed.
  struct Pattern {
    std::vector<uint8_t> symbols;
    uint64_t tail = 0;
  };
  enum class ViewKind {
    Raw,     // every byte is a symbol
    Hex,     // 4 bits a symbol
    Base64,  // 6 bits a symbol
    Base32,  // 5 bits a symbol
  };
  struct View {
    ViewKind kind = ViewKind::Raw;
    int bits = 8;     // per symbol
    int window = 8;   // symbols in a packed tail: as many as 64 bits hold
    uint64_t mask = ~uint64_t{0};
    std::array<uint8_t, 256> symbolOf{};  // the symbol of each byte, or kSkip
    std::vector<Pattern> patterns;
    std::array<uint64_t, (size_t{1} << kFilterBits) / 64> filter{};  // bit set: some pattern may end here
  };

  static size_t FilterSlot(uint64_t tail) { return static_cast<size_t>((tail * 0x9E3779B97F4A7C15ull) >> (64 - kFilterBits)); }
  static void AddPattern(View& view, std::vector<uint8_t> symbols);

  std::array<View, 4> m_views;
};

}  // namespace tevo::pack

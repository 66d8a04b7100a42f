#pragma once
// Finds the seed of a secret signing key in bytes, in the plain forms a copy of a key takes when
// it is pasted, dumped or encoded by hand or by common tools: the raw bytes; hex in any case, with
// or without separators (colons, spaces, commas, folded lines), as a C byte array ("0x1f, ...") or
// escapes ("\x1f"); base64 (standard or URL-safe, folded or not) and base32 of the raw key or of
// its hex text (the key file itself) at any byte offset; each of these also as UTF-16 text.
//
// What is looked for is either half of the seed (16 bytes): a key split in two anywhere leaves one
// half whole in one piece. A half is 128 bits (in base64 at least 120), so content holds one by
// chance with odds of about 2^-120. The raw halves are searched for as they are. The text forms
// are looked for in runs of text (printable ASCII, tabs, line breaks and the zero bytes of UTF-16
// text) of at least kMinRun bytes, each read front to back by three views: the hex
// digits (case folded, the "0" of a "0x" prefix dropped), the base64 characters (both alphabets
// as one) and the base32 characters (case folded). A view skips every byte outside its alphabet,
// so separators, line breaks, quotes, padding and zero bytes vanish, and a form of a half is one
// unbroken sequence of the view's symbols; it is matched at every alignment its encoding gives.
//
// Binary content costs little: a run of text shorter than kMinRun holds no form of a half, and
// one look at a byte that is not text skips kMinRun bytes (about 1 GB/s). Text costs a pass of
// the three views, a chunk at a time (about 180 to 280 MB/s; bench/KeyScanBench).
//
// Out of reach: compressed or encrypted copies, decimal byte lists, forms mixed within a half
// (one half partly in hex, partly in base64) and text forms with other bytes inside. Nothing is
// allocated by a search.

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
  static constexpr size_t kMinRun = 20;    // bytes: the shortest text form of a half (base64)
  static constexpr size_t kRing = 64;      // symbols a view keeps from before: the longest pattern fits
  static constexpr int kFilterBits = 14;   // of the filter over pattern tails

  // One form of one half: its symbols in the view, and its last `window` symbols packed.
  struct Pattern {
    std::vector<uint8_t> symbols;
    uint64_t tail = 0;
  };
  enum class ViewKind {
    Hex,     // 4 bits a symbol
    Base64,  // 6 bits a symbol
    Base32,  // 5 bits a symbol
  };
  struct View {
    ViewKind kind = ViewKind::Hex;
    int bits = 4;     // per symbol
    int window = 16;  // symbols in a packed tail: as many as 64 bits hold
    std::array<uint8_t, 256> symbolOf{};  // the symbol of each byte, or kSkip
    std::vector<Pattern> patterns;
    std::array<uint64_t, (size_t{1} << kFilterBits) / 64> filter{};  // bit set: some pattern may end here
  };

  static size_t FilterSlot(uint64_t tail) {
    return static_cast<size_t>((tail * 0x9E3779B97F4A7C15ull) >> (64 - kFilterBits));
  }
  static void AddPattern(View& view, std::vector<uint8_t> symbols);
  // Printable ASCII, tab, line breaks, form feeds and zero bytes.
  static bool IsText(uint8_t c) { return (c >= 0x20 && c < 0x7f) || (c >= '\t' && c <= '\r') || c == 0; }
  // Whether a run of text holds a text form of a half: one pass of each view.
  bool FindsInText(std::span<const uint8_t> text) const;
  static constexpr size_t kChunk = 4096;  // bytes of a run of text the views take at a time
  template <int Bits>
  struct Lane;
  // Whether a pattern of the view ends with its last symbol: `packed` its packed tail, `count`
  // the symbols so far, `end` one past the last symbol (at least kRing symbols, or all there
  // were, lie before it).
  static bool EndsAPattern(const View& view, uint64_t packed, uint64_t count, const uint8_t* end);

  std::array<std::array<uint8_t, kSeedSize / 2>, 2> m_rawHalves{};
  std::array<View, 3> m_views;
};

}  // namespace tevo::pack

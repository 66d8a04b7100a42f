#include "tevo-pack/SecretKeyScanner.h"

#include <algorithm>
#include <cassert>
#include <functional>
#include <iterator>
#include <string_view>
#include <tuple>

namespace tevo::pack {
namespace {

constexpr std::string_view kHexLower = "0123456789abcdef";
constexpr std::string_view kHexUpper = "0123456789ABCDEF";

// The symbols of `bits` bits each that an encoding of a stream gives where `source` stands
// `offset` bytes into the stream: only those that no byte around `source` has a bit in.
std::vector<uint8_t> EncodedSymbols(std::span<const uint8_t> source, size_t offset, int bits) {
  const size_t step = static_cast<size_t>(bits);
  const size_t begin = offset * 8;
  const size_t end = begin + source.size() * 8;
  auto bit = [&](size_t at) { return (source[(at - begin) / 8] >> (7 - (at - begin) % 8)) & 1; };
  std::vector<uint8_t> symbols;
  for (size_t start = (begin + step - 1) / step * step; start + step <= end; start += step) {
    uint8_t value = 0;
    for (size_t k = 0; k < step; ++k) value = static_cast<uint8_t>(value << 1 | bit(start + k));
    symbols.push_back(value);
  }
  return symbols;
}

std::vector<uint8_t> HexText(std::span<const uint8_t> bytes, std::string_view digits) {
  std::vector<uint8_t> text;
  for (uint8_t b : bytes) {
    text.push_back(static_cast<uint8_t>(digits[b >> 4]));
    text.push_back(static_cast<uint8_t>(digits[b & 15]));
  }
  return text;
}

}  // namespace

SecretKeyScanner::SecretKeyScanner(std::span<const uint8_t, kSeedSize> seed) {
  // Per view: its kind, bits per symbol, and the byte offsets at which a form may stand relative
  // to the encoding's groups (base64 groups 3 bytes, base32 5).
  struct Shape {
    ViewKind kind;
    int bits;
    size_t offsets;
  };
  constexpr Shape kShapes[] = {{ViewKind::Hex, 4, 1}, {ViewKind::Base64, 6, 3}, {ViewKind::Base32, 5, 5}};
  static_assert(std::size(kShapes) == std::tuple_size_v<decltype(m_views)>);
  for (size_t v = 0; v < m_views.size(); ++v) {
    View& view = m_views[v];
    view.kind = kShapes[v].kind;
    view.bits = kShapes[v].bits;
    view.window = 64 / view.bits;
    view.symbolOf.fill(kSkip);
  }
  View& hex = m_views[0];
  for (int d = 0; d < 16; ++d) {
    hex.symbolOf[static_cast<uint8_t>(kHexLower[d])] = static_cast<uint8_t>(d);
    hex.symbolOf[static_cast<uint8_t>(kHexUpper[d])] = static_cast<uint8_t>(d);
  }
  View& base64 = m_views[1];
  View& base32 = m_views[2];
  for (int i = 0; i < 26; ++i) {
    base64.symbolOf['A' + i] = static_cast<uint8_t>(i);
    base64.symbolOf['a' + i] = static_cast<uint8_t>(26 + i);
    base32.symbolOf['A' + i] = static_cast<uint8_t>(i);
    base32.symbolOf['a' + i] = static_cast<uint8_t>(i);
  }
  for (int i = 0; i < 10; ++i) base64.symbolOf['0' + i] = static_cast<uint8_t>(52 + i);
  for (int i = 0; i < 6; ++i) base32.symbolOf['2' + i] = static_cast<uint8_t>(26 + i);
  base64.symbolOf['+'] = base64.symbolOf['-'] = 62;  // standard and URL-safe alphabets alike
  base64.symbolOf['/'] = base64.symbolOf['_'] = 63;

  for (size_t h = 0; h < 2; ++h) {
    const std::span<const uint8_t> half = seed.subspan(h * kSeedSize / 2, kSeedSize / 2);
    std::copy(half.begin(), half.end(), m_rawHalves[h].begin());
    const std::vector<uint8_t> texts[] = {HexText(half, kHexLower), HexText(half, kHexUpper)};
    for (size_t v = 0; v < m_views.size(); ++v) {
      View& view = m_views[v];
      for (size_t offset = 0; offset < kShapes[v].offsets; ++offset) {
        AddPattern(view, EncodedSymbols(half, offset, view.bits));
        // The key file is hex text; base64 and base32 of it hold the hex text's encoding.
        if (view.kind == ViewKind::Base64 || view.kind == ViewKind::Base32) {
          for (const auto& text : texts) AddPattern(view, EncodedSymbols(text, offset, view.bits));
        }
      }
    }
  }
}

void SecretKeyScanner::AddPattern(View& view, std::vector<uint8_t> symbols) {
  assert(symbols.size() >= kMinRun && symbols.size() <= kRing && "a form of a half fits the text run and the ring");
  Pattern pattern;
  for (size_t i = symbols.size() - static_cast<size_t>(view.window); i < symbols.size(); ++i) {
    pattern.tail = (pattern.tail << view.bits) | symbols[i];
  }
  const size_t slot = FilterSlot(pattern.tail);
  view.filter[slot / 64] |= uint64_t{1} << (slot % 64);
  pattern.symbols = std::move(symbols);
  view.patterns.push_back(std::move(pattern));
}

bool SecretKeyScanner::Finds(std::span<const uint8_t> bytes) const {
  for (const auto& half : m_rawHalves) {
    const std::boyer_moore_horspool_searcher searcher(half.begin(), half.end());
    if (std::search(bytes.begin(), bytes.end(), searcher) != bytes.end()) return true;
  }
  // Text runs only: a run of kMinRun bytes must hold the byte at `at + kMinRun - 1`, so one look
  // there skips kMinRun bytes of binary content (where a byte is text with odds of about 0.4).
  // The byte before `at` is never text, so a run found there starts at `at` or later.
  const size_t size = bytes.size();
  size_t at = 0;
  while (at + kMinRun <= size) {
    const size_t probe = at + kMinRun - 1;
    if (!IsText(bytes[probe])) {
      at = probe + 1;
      continue;
    }
    size_t begin = probe;
    while (begin > at && IsText(bytes[begin - 1])) --begin;
    size_t end = probe + 1;
    while (end < size && IsText(bytes[end])) ++end;
    if (end - begin >= kMinRun && FindsInText(bytes.subspan(begin, end - begin))) return true;
    at = end + 1;
  }
  return false;
}

bool SecretKeyScanner::EndsAPattern(const View& view, uint64_t packed, uint64_t count, const uint8_t* end) {
  for (const Pattern& pattern : view.patterns) {
    const size_t length = pattern.symbols.size();
    if (pattern.tail != packed || count < length) continue;
    if (std::equal(pattern.symbols.begin(), pattern.symbols.end(), end - length)) return true;
  }
  return false;
}

namespace {

// Whether `c` is the letter of an escape ("\n", "\r", "\t") when it follows a backslash.
bool IsEscapeLetter(uint8_t c) { return c == 'n' || c == 'r' || c == 't'; }

}  // namespace

// A view's place in a run of text, carried from chunk to chunk.
template <int Bits>
struct SecretKeyScanner::Lane {
  static constexpr int kWindow = 64 / Bits;
  static constexpr uint64_t kMask = kWindow * Bits == 64 ? ~uint64_t{0} : (uint64_t{1} << (kWindow * Bits)) - 1;
  // kRing symbols kept from before, the chunk's, and one slot where a skipped byte's symbol lands.
  std::array<uint8_t, kRing + kChunk + 1> symbols;
  size_t done = 0;     // symbols[0, done) are rolled into the tail
  size_t n = 0;        // symbols[done, n) are kept and not rolled in yet
  uint64_t tail = 0;
  uint64_t count = 0;  // symbols rolled in so far

  // Rolls symbols[done, end) into the tail, looking each tail up in the view's filter; then keeps
  // the last kRing symbols rolled in and those after `end` at the front.
  bool Roll(const View& view, size_t end) {
    for (size_t i = done; i < end; ++i) {
      tail = (tail << Bits) | symbols[i];
      ++count;
      const uint64_t packed = tail & kMask;
      const size_t slot = FilterSlot(packed);
      if (((view.filter[slot / 64] >> (slot % 64)) & 1) != 0) [[unlikely]] {
        if (EndsAPattern(view, packed, count, symbols.data() + i + 1)) return true;
      }
    }
    const size_t keep = std::min(end, kRing);
    std::copy(symbols.begin() + static_cast<std::ptrdiff_t>(end - keep), symbols.begin() + static_cast<std::ptrdiff_t>(n),
              symbols.begin());
    n -= end - keep;
    done = keep;
    return false;
  }
};

// The views over a run of text, a chunk at a time in two steps: one loop over the chunk's bytes
// keeps each view's symbols (without a branch on each byte, which mixed text makes
// unpredictable), then each view rolls its symbols into its packed tail and looks each tail up
// in its filter. The symbols of a view before the chunk (kRing of them) stay in front, for the
// rare full comparison.
bool SecretKeyScanner::FindsInText(std::span<const uint8_t> text) const {
  Lane<4> hex;
  Lane<6> base64;
  Lane<5> base32;
  const View& hexView = m_views[0];
  const View& base64View = m_views[1];
  const View& base32View = m_views[2];
  bool zeroLast = false;  // the last byte other than a zero byte was '0'
  bool backslashLast = false;
  for (size_t at = 0; at < text.size(); at += kChunk) {
    size_t hexN = hex.n;
    size_t base64N = base64.n;
    size_t base32N = base32.n;
    for (const uint8_t c : text.subspan(at, std::min(kChunk, text.size() - at))) {
      hexN -= ((c | 0x20) == 'x' && zeroLast) ? 1 : 0;  // the "0" of a "0x" prefix is no digit of the key
      const bool escaped = backslashLast && IsEscapeLetter(c);  // nor an escape's letter a character
      const uint8_t hexSymbol = hexView.symbolOf[c];
      const uint8_t base64Symbol = escaped ? kSkip : base64View.symbolOf[c];
      const uint8_t base32Symbol = escaped ? kSkip : base32View.symbolOf[c];
      hex.symbols[hexN] = hexSymbol;
      base64.symbols[base64N] = base64Symbol;
      base32.symbols[base32N] = base32Symbol;
      hexN += hexSymbol != kSkip ? 1 : 0;
      base64N += base64Symbol != kSkip ? 1 : 0;
      base32N += base32Symbol != kSkip ? 1 : 0;
      if (c != 0) {
        zeroLast = c == '0';
        backslashLast = c == '\\';
      }
    }
    hex.n = hexN;
    base64.n = base64N;
    base32.n = base32N;
    // A "0" that ends the chunk may yet be taken back by an "x" at the start of the next one.
    const bool last = at + kChunk >= text.size();
    const size_t held = zeroLast && !last && hex.n > hex.done ? 1 : 0;
    if (hex.Roll(hexView, hex.n - held) || base64.Roll(base64View, base64.n) || base32.Roll(base32View, base32.n)) {
      return true;
    }
  }
  return false;
}

}  // namespace tevo::pack

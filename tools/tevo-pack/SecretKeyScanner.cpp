#include "tevo-pack/SecretKeyScanner.h"

#include <string_view>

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

// Where a view stands in the bytes: its last symbols, packed and in a ring.
struct ViewState {
  uint64_t tail = 0;
  uint64_t count = 0;  // symbols so far
  uint64_t tailBefore = 0;  // before the last symbol, so that a hex "0x" can take its "0" back
  std::array<uint8_t, 64> ring{};
};

}  // namespace

SecretKeyScanner::SecretKeyScanner(std::span<const uint8_t, kSeedSize> seed) {
  // Per view: its kind, bits per symbol, and the byte offsets at which a form may stand relative
  // to the encoding's groups (base64 groups 3 bytes, base32 5).
  struct Shape {
    ViewKind kind;
    int bits;
    size_t offsets;
  };
  constexpr Shape kShapes[] = {
      {ViewKind::Raw, 8, 1}, {ViewKind::Hex, 4, 1}, {ViewKind::Base64, 6, 3}, {ViewKind::Base32, 5, 5}};
  for (size_t v = 0; v < m_views.size(); ++v) {
    View& view = m_views[v];
    view.kind = kShapes[v].kind;
    view.bits = kShapes[v].bits;
    view.window = 64 / view.bits;
    view.mask = view.window * view.bits == 64 ? ~uint64_t{0} : (uint64_t{1} << (view.window * view.bits)) - 1;
    view.symbolOf.fill(kSkip);
  }
  View& raw = m_views[0];
  for (int c = 0; c < 256; ++c) raw.symbolOf[c] = static_cast<uint8_t>(c);
  View& hex = m_views[1];
  for (int d = 0; d < 16; ++d) {
    hex.symbolOf[static_cast<uint8_t>(kHexLower[d])] = static_cast<uint8_t>(d);
    hex.symbolOf[static_cast<uint8_t>(kHexUpper[d])] = static_cast<uint8_t>(d);
  }
  View& base64 = m_views[2];
  View& base32 = m_views[3];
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
  std::array<ViewState, 4> states{};
  // The hex view drops the "0" of a "0x" prefix; the base64 and base32 views the letter of a
  // "\n", "\r" or "\t" escape (a text folded inside a quoted string). Zero bytes between (UTF-16)
  // do not count.
  bool hexZeroLast = false;
  bool backslashLast = false;

  // Adds `symbol` to the view; true when a pattern ends with it.
  auto push = [](const View& view, ViewState& state, uint8_t symbol) {
    state.tailBefore = state.tail;
    state.tail = ((state.tail << view.bits) | symbol) & view.mask;
    state.ring[state.count % kRing] = symbol;
    ++state.count;
    const size_t slot = FilterSlot(state.tail);
    if (state.count < static_cast<uint64_t>(view.window) || ((view.filter[slot / 64] >> (slot % 64)) & 1) == 0) {
      return false;
    }
    for (const Pattern& pattern : view.patterns) {
      const size_t length = pattern.symbols.size();
      if (pattern.tail != state.tail || state.count < length) continue;
      const uint64_t first = state.count - length;
      bool same = true;
      for (size_t i = 0; same && i + static_cast<size_t>(view.window) < length; ++i) {
        same = state.ring[(first + i) % kRing] == pattern.symbols[i];
      }
      if (same) return true;
    }
    return false;
  };

  for (const uint8_t c : bytes) {
    if (push(m_views[0], states[0], c)) return true;
    if (c == 0) continue;  // nothing else reads a zero byte
    const bool escaped = backslashLast && (c == 'n' || c == 'r' || c == 't');
    backslashLast = c == '\\';

    if ((c == 'x' || c == 'X') && hexZeroLast) {
      ViewState& hexState = states[1];
      hexState.tail = hexState.tailBefore;
      --hexState.count;
    }
    hexZeroLast = false;
    if (const uint8_t symbol = m_views[1].symbolOf[c]; symbol != kSkip) {
      if (push(m_views[1], states[1], symbol)) return true;
      hexZeroLast = c == '0';
    }
    if (const uint8_t symbol = m_views[2].symbolOf[c]; symbol != kSkip && !escaped) {
      if (push(m_views[2], states[2], symbol)) return true;
    }
    if (const uint8_t symbol = m_views[3].symbolOf[c]; symbol != kSkip && !escaped) {
      if (push(m_views[3], states[3], symbol)) return true;
    }
  }
  return false;
}

}  // namespace tevo::pack

#include "engine/BoundedJson.h"

namespace tevo::engine {

std::optional<size_t> BoundedJson::FindTooDeep(std::string_view text, size_t maxDepth) {
  size_t depth = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '"') {
      // A string: brackets inside do not count. Skips to its closing quote, past escapes.
      ++pos;
      for (;;) {
        pos = text.find_first_of("\"\\", pos);
        if (pos == std::string_view::npos) return std::nullopt;  // unterminated: the parse reports it
        if (text[pos] == '"') break;
        pos += 2;
      }
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return pos;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
    ++pos;
  }
  return std::nullopt;
}

std::string BoundedJson::TooDeepMessage(size_t offset, size_t maxDepth) {
  return "nested deeper than " + std::to_string(maxDepth) + " levels at byte " + std::to_string(offset);
}

}  // namespace tevo::engine

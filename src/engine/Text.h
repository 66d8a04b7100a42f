// Small text helpers shared by the layer, the host and the tools.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tevo::engine {

// `text` with A-Z turned into a-z and every other byte left as it is, whatever the locale.
inline std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// `text` without the spaces and tabs around it.
inline std::string_view TrimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The items of a comma-separated list, each without the blanks around it; empty items are left out.
inline std::vector<std::string_view> SplitByComma(std::string_view list) {
  std::vector<std::string_view> items;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    if (const std::string_view item = TrimBlanks(list.substr(start, comma - start)); !item.empty()) items.push_back(item);
    start = comma + 1;
  }
  return items;
}

// The number that `text` is exactly, in decimal (a leading "-" for a negative one); nothing for an
// empty text, any other character, blanks around it, or a value out of T's range. Floating-point
// T takes plain decimal and exponent notation and may give infinity or NaN for "inf" and "nan".
template <typename T>
std::optional<T> ParseWhole(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace tevo::engine

#pragma once
// Composite formatting of the layer's messages: "{0}", "{1}", ... in a format text are replaced by
// the text of the matching argument. "{{" and "}}" stand for literal braces; a format item may
// carry a format after a colon ("{0:F2}": fixed with two decimals, "{0:D3}": at least three
// digits); others are ignored. An item whose index has no argument stays as written.
//
// Numbers read the way the game's messages always have: booleans as "True" and "False", 32-bit
// floats in the general form with up to 7 significant digits, 64-bit floats with up to 15,
// integers in plain decimal.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tevo {

// One argument's text, and the number it came from when it is one (for "{0:F2}" and alike).
struct FormatArg {
  std::string text;
  enum class Kind { Text, Integer, Float } kind = Kind::Text;
  double number = 0;
};

FormatArg ToFormatArg(bool value);
FormatArg ToFormatArg(float value);
FormatArg ToFormatArg(double value);
FormatArg ToFormatArg(std::string_view value);
FormatArg ToFormatArg(const std::optional<std::string>& value);
inline FormatArg ToFormatArg(const std::string& value) { return ToFormatArg(std::string_view(value)); }
inline FormatArg ToFormatArg(const char* value) { return ToFormatArg(std::string_view(value ? value : "")); }
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
FormatArg ToFormatArg(T value) {
  return {std::to_string(value), FormatArg::Kind::Integer, static_cast<double>(value)};
}
template <class T>
  requires std::is_enum_v<T>
FormatArg ToFormatArg(T value) {
  return ToFormatArg(static_cast<std::underlying_type_t<T>>(value));
}
// Lists read as their elements joined by ", ".
template <class T>
FormatArg ToFormatArg(const std::vector<T>& values) {
  std::string text;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ", ";
    text += ToFormatArg(values[i]).text;
  }
  return {std::move(text)};
}

std::string FormatArgs(std::string_view format, std::span<const FormatArg> args);

template <class... Args>
std::string Format(std::string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return FormatArgs(format, {});
  } else {
    const std::array<FormatArg, sizeof...(Args)> texts{ToFormatArg(args)...};
    return FormatArgs(format, texts);
  }
}

}  // namespace tevo

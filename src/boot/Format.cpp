/*
 * Turns values into text and places them in message templates. The ToFormatArg overloads prepare
 * the default text up front and keep the number beside it for numeric kinds. FormatArgs then walks
 * the template and hands each usable item to Apply, which either returns that text or prints the
 * number again as the item's format asks.
 */
#include "boot/Format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tevo {
namespace {

// The general form with `digits` significant digits: fixed notation unless the exponent is below
// -5 or at least `digits`, trailing zeros dropped, exponents written "E+07"/"E-05".
std::string General(double value, int digits) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char buffer[64];
  // With 7 digits, 1234567 stays as it is, while 12345678 becomes 1.234568E+07.
  std::snprintf(buffer, sizeof buffer, "%.*G", digits, value);
  return buffer;
}

// "F<n>": fixed point with n decimals; "D<n>": integer with at least n digits; "N<n>": fixed
// point with thousands separators. Anything else: the plain text.
std::string Apply(const FormatArg& arg, std::string_view spec) {
  if (spec.empty() || arg.kind == FormatArg::Kind::Text) return arg.text;
  const char kind = static_cast<char>(std::toupper(static_cast<unsigned char>(spec[0])));
  // -1 marks a format without a count: "F" and "N" then use two decimals and "D" at least one
  // digit.
  int digits = -1;
  if (spec.size() > 1) digits = std::atoi(std::string(spec.substr(1)).c_str());
  char buffer[128];
  switch (kind) {
    case 'F':
      std::snprintf(buffer, sizeof buffer, "%.*f", digits < 0 ? 2 : digits, arg.number);
      return buffer;
    case 'D':
      if (arg.kind != FormatArg::Kind::Integer) return arg.text;
      // The width includes the sign, so a negative number gets one more place: -5 under "D3" has
      // width 4 and gives "-005".
      std::snprintf(buffer, sizeof buffer, "%0*lld", digits < 0 ? 1 : digits + (arg.number < 0 ? 1 : 0),
                    static_cast<long long>(arg.number));
      return buffer;
    case 'N': {
      std::snprintf(buffer, sizeof buffer, "%.*f", digits < 0 ? 2 : digits, arg.number);
      const std::string_view fixed = buffer;
      const size_t start = fixed[0] == '-' ? 1 : 0;
      size_t point = fixed.find('.');
      if (point == std::string_view::npos) point = fixed.size();
      std::string grouped(fixed.substr(0, start));
      for (size_t i = start; i < point; ++i) {
        // A comma goes in wherever a multiple of three digits remains before the point. For
        // 1234567.89 the point is at 7, so commas precede positions 1 and 4: "1,234,567.89". The
        // start test keeps one from leading the number or following a minus sign.
        if (i > start && (point - i) % 3 == 0) grouped += ',';
        grouped += fixed[i];
      }
      grouped += fixed.substr(point);
      return grouped;
    }
    default:
      return arg.text;
  }
}

}  // namespace

// The kind stays Text, so Apply ignores any format given for a boolean.
FormatArg ToFormatArg(bool value) { return {value ? "True" : "False"}; }
FormatArg ToFormatArg(float value) { return {General(value, 7), FormatArg::Kind::Float, value}; }
FormatArg ToFormatArg(double value) { return {General(value, 15), FormatArg::Kind::Float, value}; }
FormatArg ToFormatArg(std::string_view value) { return {std::string(value)}; }
FormatArg ToFormatArg(const std::optional<std::string>& value) { return {value.value_or("")}; }

std::string FormatArgs(std::string_view format, std::span<const FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    // Doubled braces are tested before items, otherwise "{{0}}" would have its inner part read as
    // an item instead of giving "{0}".
    if (c == '{' && i + 1 < format.size() && format[i + 1] == '{') {
      out += '{';
      ++i;
      continue;
    }
    if (c == '}' && i + 1 < format.size() && format[i + 1] == '}') {
      out += '}';
      ++i;
      continue;
    }
    if (c == '{') {
      const size_t close = format.find('}', i);
      if (close != std::string_view::npos) {
        const std::string_view item = format.substr(i + 1, close - i - 1);
        const size_t colon = item.find(':');
        const std::string_view index = item.substr(0, colon);
        const std::string_view spec = colon == std::string_view::npos ? std::string_view{} : item.substr(colon + 1);
        size_t n = 0;
        bool numeric = !index.empty();
        for (char d : index) {
          if (d < '0' || d > '9') {
            numeric = false;
            break;
          }
          n = n * 10 + static_cast<size_t>(d - '0');
        }
        if (numeric && n < args.size()) {
          out += Apply(args[n], spec);
          // Jumps to the closing brace, and the loop's increment steps past it.
          i = close;
          continue;
        }
      }
    }
    // A rejected item loses nothing: only its "{" is copied here and scanning resumes right after
    // it, so a valid item further on is still replaced.
    out += c;
  }
  return out;
}

}  // namespace tevo

#pragma once
// Path patterns of the release config, matched against logical names ('/'-separated, lower case):
//
//   *     any run of characters within one folder level (never a '/')
//   ?     one character other than '/'
//   **/   zero or more whole folders ("**/*.png" matches "a.png" and "ui/icons/a.png")
//   **    elsewhere: any run of characters, '/' included ("audio/**" is everything under audio)
//
// Every other character stands for itself. Patterns are lowered like the names they match, so
// "UI/*" and "ui/*" are the same pattern.

#include <string>
#include <string_view>

namespace tevo::pack {

class NamePattern {
 public:
  explicit NamePattern(std::string_view pattern);

  bool Matches(std::string_view name) const;
  const std::string& text() const { return m_pattern; }

 private:
  std::string m_pattern;
};

// ASCII letters lowered; every other byte (UTF-8 included) kept as it is.
std::string ToLowerAscii(std::string_view text);

}  // namespace tevo::pack

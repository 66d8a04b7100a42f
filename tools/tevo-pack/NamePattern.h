#pragma once
// Path patterns of the release config, matched against logical names ('/'-separated, lower case):
//
//   *     any run of characters within one folder level (never a '/')
//   ?     one character other than '/'
//   **/   zero or more whole folders ("**/*.png" matches "a.png" and "ui/icons/a.png")
//   **    elsewhere: any run of characters, '/' included ("audio/**" is everything under audio)
//
// Every other character stands for itself. Patterns are lowered like the names they match, so
// "UI/*" and "ui/*" are the same pattern. Matching takes time in proportion to the pattern's length
// times the name's, however many stars the pattern has.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Text.h"

namespace tevo::pack {

// One state of a pattern's automaton. A name is matched by stepping the set of live states one
// character at a time, so the work is the pattern's length times the name's, whatever the stars.
struct PatternState {
  enum class Step : uint8_t {
    Literal,     // the one character `c`
    One,         // '?': one character other than '/'
    Star,        // '*': stays on any character other than '/'; may also be left without one
    Any,         // '**' not before '/': stays on any character; may be left without one
    Folders,     // '**/': may be left without a character; '/' stays, anything else goes to FolderName
    FolderName,  // inside a folder name of '**/': stays on anything but '/', which returns to Folders
  };
  Step step;
  char c = 0;
};

class NamePattern {
 public:
  explicit NamePattern(std::string_view pattern);

  bool Matches(std::string_view name) const;
  const std::string& text() const { return m_pattern; }

 private:
  std::string m_pattern;
  std::vector<PatternState> m_states;
};

// ASCII letters lowered; every other byte (UTF-8 included) kept as it is.
using engine::ToLowerAscii;

}  // namespace tevo::pack

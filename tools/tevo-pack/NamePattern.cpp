#include "tevo-pack/NamePattern.h"

namespace tevo::pack {
namespace {

// Backtracking match; patterns are a few characters long, so the worst case does not matter.
bool Match(std::string_view p, std::string_view n) {
  while (!p.empty()) {
    if (p.starts_with("**")) {
      p.remove_prefix(2);
      if (p.starts_with('/')) {
        const std::string_view rest = p.substr(1);
        if (Match(rest, n)) return true;
        for (size_t i = 0; i < n.size(); ++i) {
          if (n[i] == '/' && Match(rest, n.substr(i + 1))) return true;
        }
        return false;
      }
      for (size_t i = 0; i <= n.size(); ++i) {
        if (Match(p, n.substr(i))) return true;
      }
      return false;
    }
    if (p.front() == '*') {
      p.remove_prefix(1);
      for (size_t i = 0;; ++i) {
        if (Match(p, n.substr(i))) return true;
        if (i == n.size() || n[i] == '/') return false;
      }
    }
    if (n.empty()) return false;
    if (p.front() == '?' ? n.front() == '/' : p.front() != n.front()) return false;
    p.remove_prefix(1);
    n.remove_prefix(1);
  }
  return n.empty();
}

}  // namespace

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

NamePattern::NamePattern(std::string_view pattern) : m_pattern(ToLowerAscii(pattern)) {}

bool NamePattern::Matches(std::string_view name) const { return Match(m_pattern, name); }

}  // namespace tevo::pack

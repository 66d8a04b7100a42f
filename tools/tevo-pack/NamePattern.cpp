/*
 * Matches names against wildcard patterns without backtracking. The constructor lowers the pattern
 * and compiles it into a row of states; Matches then carries the set of live states through the
 * name, one character at a time. Enter adds a state together with those reachable without a
 * character, which is how a star can match nothing.
 */
#include "tevo-pack/NamePattern.h"

#include <algorithm>
#include <cstdint>

namespace tevo::pack {
namespace {

using Step = PatternState::Step;
using State = PatternState;

std::vector<State> Compile(std::string_view p) {
  std::vector<State> states;
  while (!p.empty()) {
    if (p.starts_with("**/")) {
      states.push_back({Step::Folders});
      states.push_back({Step::FolderName});
      p.remove_prefix(3);
    } else if (p.starts_with("**")) {
      states.push_back({Step::Any});
      p.remove_prefix(2);
    } else if (p.front() == '*') {
      states.push_back({Step::Star});
      p.remove_prefix(1);
    } else {
      states.push_back({p.front() == '?' ? Step::One : Step::Literal, p.front()});
      p.remove_prefix(1);
    }
  }
  return states;
}

// The state after the pattern element that starts at `i`.
size_t After(const std::vector<State>& states, size_t i) { return states[i].step == Step::Folders ? i + 2 : i + 1; }

// Adds `i` and every state reached from it without a character.
void Enter(const std::vector<State>& states, std::vector<uint8_t>& live, size_t i) {
  // A state that is already live had its successors added at the same time, so the walk can stop
  // there.
  while (i < states.size() && !live[i]) {
    live[i] = 1;
    const Step s = states[i].step;
    if (s != Step::Star && s != Step::Any && s != Step::Folders) return;
    i = After(states, i);
  }
  if (i == states.size()) live[i] = 1;
}

}  // namespace

// The states are compiled from the lowered m_pattern, so m_pattern must stay declared before
// m_states. The name passed to Matches is not lowered, so an upper-case letter in it matches no
// literal.
NamePattern::NamePattern(std::string_view pattern) : m_pattern(ToLowerAscii(pattern)), m_states(Compile(m_pattern)) {}

bool NamePattern::Matches(std::string_view name) const {
  const auto& states = m_states;
  // live[states.size()] is the end of the pattern: the name matches when it is live at the end.
  std::vector<uint8_t> live(states.size() + 1, 0), next(states.size() + 1, 0);
  Enter(states, live, 0);
  constexpr size_t kNone = SIZE_MAX;
  for (const char c : name) {
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    const bool slash = c == '/';
    for (size_t i = 0; i < states.size(); ++i) {
      if (!live[i]) continue;
      size_t to = kNone;
      switch (states[i].step) {
        case Step::Literal: to = c == states[i].c ? i + 1 : kNone; break;
        case Step::One: to = slash ? kNone : i + 1; break;
        case Step::Star: to = slash ? kNone : i; break;
        case Step::Any: to = i; break;
        case Step::Folders: to = slash ? i : i + 1; break;
        // Going back by one relies on Compile placing FolderName directly after its Folders.
        case Step::FolderName: to = slash ? i - 1 : i; break;
      }
      if (to == kNone) continue;
      Enter(states, next, to);
      any = true;
    }
    // With no live state left, no later character can revive the match.
    if (!any) return false;
    live.swap(next);
  }
  return live[states.size()] != 0;
}

}  // namespace tevo::pack

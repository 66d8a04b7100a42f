#pragma once
// JSON read from outside the process with a bound on its nesting: the native SDK's callbacks, the
// texts the game code hands over, files of the data folder, the batches a receiver is posted.
//
// nlohmann's parser keeps its own stack on the heap, so reading a text nested 100,000 levels deep
// succeeds; but copying, comparing and writing the value recurse once per level, and whatever
// touches such a value later overflows the stack. Every reader of outside text therefore parses
// through here: a text whose arrays and objects nest deeper than `kMaxDepth` is refused before any
// value is built from it, with an error that names the bound and the byte where it was crossed.
// Values built in code (an event's properties from the game) are measured with `Depth`, which
// walks without recursion, before they are copied or written.
//
// Rules:
// - Depth counts the arrays and objects open at a point: `1` and `"x"` are 0 deep, `[]` and `{}`
//   1, `[[1]]` 2. A text or value is accepted up to `kMaxDepth` levels.
// - `Parse` raises `BoundedJson::Error` for text that is not JSON (with nlohmann's own message)
//   and for text nested too deep; `TryParse` gives nothing instead and says why.
// - The scan that finds the depth reads each byte once and allocates nothing.

#include <algorithm>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tevo::engine {

class BoundedJson {
 public:
  // Far beyond any record, event or file of this system (they nest fewer than 10 levels), and far
  // below what the recursive walks of a value take from an ordinary thread's stack.
  static constexpr size_t kMaxDepth = 128;

  // A text that is not JSON or nests too deep.
  class Error : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  // The byte offset of the first array or object that opens beyond `maxDepth` levels, outside
  // strings; nothing when the text stays within. Text that is not JSON is scanned all the same
  // (the parse that follows reports it).
  static std::optional<size_t> FindTooDeep(std::string_view text, size_t maxDepth = kMaxDepth);
  // The message of a refusal for nesting: "nested deeper than <maxDepth> levels at byte <offset>".
  static std::string TooDeepMessage(size_t offset, size_t maxDepth);

  // The value of `text`; throws Error when it is not JSON or nests deeper than `maxDepth`.
  template <class Json = nlohmann::ordered_json>
  static Json Parse(std::string_view text, size_t maxDepth = kMaxDepth) {
    if (const auto at = FindTooDeep(text, maxDepth)) throw Error(TooDeepMessage(*at, maxDepth));
    try {
      return Json::parse(text);
    } catch (const typename Json::exception& e) {  // a syntax error, or a number out of range
      throw Error(e.what());
    }
  }

  // As `Parse`, but nothing instead of an error; `why` (when given) gets the error's message.
  template <class Json = nlohmann::ordered_json>
  static std::optional<Json> TryParse(std::string_view text, std::string* why = nullptr,
                                      size_t maxDepth = kMaxDepth) {
    if (const auto at = FindTooDeep(text, maxDepth)) {
      if (why != nullptr) *why = TooDeepMessage(*at, maxDepth);
      return std::nullopt;
    }
    try {
      return Json::parse(text);
    } catch (const typename Json::exception& e) {  // a syntax error, or a number out of range
      if (why != nullptr) *why = e.what();
      return std::nullopt;
    }
  }

  // Whether `text` is JSON nested at most `maxDepth` levels, without building its value.
  template <class Json = nlohmann::ordered_json>
  static bool IsValid(std::string_view text, size_t maxDepth = kMaxDepth) {
    return !FindTooDeep(text, maxDepth) && Json::accept(text);
  }

  // How deep `value` nests, counted up to `limit + 1` at most: a walk with a stack of its own,
  // which stops as soon as the value is known to be deeper than `limit`.
  template <class Json>
  static size_t Depth(const Json& value, size_t limit = kMaxDepth) {
    struct Open {
      const Json* container;
      typename Json::const_iterator next;
    };
    if (!value.is_structured()) return 0;
    std::vector<Open> stack;
    stack.push_back({&value, value.cbegin()});
    size_t deepest = 1;
    while (!stack.empty()) {
      Open& top = stack.back();
      if (top.next == top.container->cend()) {
        stack.pop_back();
        continue;
      }
      const Json& child = *top.next;
      ++top.next;
      if (!child.is_structured()) continue;
      stack.push_back({&child, child.cbegin()});
      deepest = std::max(deepest, stack.size());
      if (deepest > limit) return deepest;
    }
    return deepest;
  }

  // Whether `value` nests at most `maxDepth` levels.
  template <class Json>
  static bool WithinDepth(const Json& value, size_t maxDepth = kMaxDepth) {
    return Depth(value, maxDepth) <= maxDepth;
  }
};

}  // namespace tevo::engine

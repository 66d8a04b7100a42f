#include "engine/PlayerPrefs.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/FileSystem.h"
#include "engine/Log.h"

namespace tevo::engine {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Values = std::map<std::string, std::string, std::less<>>;

// Anything at all under `path`, a dangling link included.
bool Occupied(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The length of the well-formed UTF-8 sequence at `at` (the ranges of RFC 3629: no overlong
// forms, no surrogates, nothing past U+10FFFF), or 0 when there is none.
size_t Utf8SequenceAt(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return at + i < text.size() ? static_cast<uint8_t>(text[at + i]) : 0; };
  const auto in = [](uint8_t b, uint8_t low, uint8_t high) { return b >= low && b <= high; };
  const uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  if (in(lead, 0xC2, 0xDF)) return in(byte(1), 0x80, 0xBF) ? 2 : 0;
  uint8_t low = 0x80, high = 0xBF;
  size_t length = 3;
  if (lead == 0xE0) {
    low = 0xA0;
  } else if (lead == 0xED) {
    high = 0x9F;
  } else if (in(lead, 0xE1, 0xEF)) {
    // Any continuation bytes: the lead alone rules nothing out.
  } else if (lead == 0xF0) {
    low = 0x90, length = 4;
  } else if (in(lead, 0xF1, 0xF3)) {
    length = 4;
  } else if (lead == 0xF4) {
    high = 0x8F, length = 4;
  } else {
    return 0;
  }
  if (!in(byte(1), low, high)) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!in(byte(i), 0x80, 0xBF)) return 0;
  }
  return length;
}

// Hands the store's text to the JSON reader with every byte that is not part of well-formed UTF-8
// replaced by U+FFFD, and notes each replacement, so that the reader can drop the one entry that
// holds it instead of refusing the whole store. Outside a string a replacement is still no JSON.
class RepairingSource {
 public:
  explicit RepairingSource(std::string_view text) : m_text(text) { Prepare(); }

  bool AtEnd() const { return m_replacementLeft == 0 && m_at >= m_text.size(); }
  char Current() const {
    return m_replacementLeft > 0 ? kReplacement[sizeof kReplacement - 1 - m_replacementLeft] : m_text[m_at];
  }
  void Advance() {
    if (m_replacementLeft > 0) {
      // Noted as the reader takes the replacement's first byte, not before: the token it reads
      // before that must not be blamed.
      if (m_replacementLeft == sizeof kReplacement - 1) m_replaced = true;
      if (--m_replacementLeft == 0) {
        ++m_at;
        Prepare();
      }
      return;
    }
    if (++m_at >= m_sequenceEnd) Prepare();
  }
  // Whether a replacement was read since the last call.
  bool TakeReplaced() { return std::exchange(m_replaced, false); }

 private:
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";

  // At the start of a sequence: checks it once for all of its bytes.
  void Prepare() {
    if (m_at >= m_text.size()) return;
    const size_t length = Utf8SequenceAt(m_text, m_at);
    if (length > 0) {
      m_sequenceEnd = m_at + length;
    } else {
      m_replacementLeft = sizeof kReplacement - 1;
    }
  }

  std::string_view m_text;
  size_t m_at = 0;
  size_t m_sequenceEnd = 0;
  size_t m_replacementLeft = 0;  // bytes of U+FFFD still to hand out for the byte at m_at
  bool m_replaced = false;
};

// The JSON reader's view of a `RepairingSource`: one pass, front to back.
class RepairingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  RepairingIterator() = default;  // the end
  explicit RepairingIterator(RepairingSource& source) : m_source(&source) {}

  char operator*() const { return m_source->Current(); }
  RepairingIterator& operator++() {
    m_source->Advance();
    return *this;
  }
  bool operator==(const RepairingIterator& other) const { return AtEnd() == other.AtEnd(); }

 private:
  bool AtEnd() const { return m_source == nullptr || m_source->AtEnd(); }

  RepairingSource* m_source = nullptr;
};

// What reading a store file found.
struct StoreContents {
  Values values;
  std::optional<std::string> unreadable;  // why the file as a whole cannot be used
  std::optional<std::string> cut;         // the file ends inside its object (cut short): the reader's
                                          // error; `values` holds the entries complete before the cut
  size_t entries = 0;                     // entries of the top-level object, dropped ones included
  size_t dropped = 0;
  std::vector<std::string> droppedShown;  // "<key>": why, for the first few dropped entries
};

// Reads the top-level object entry by entry. Each entry whose key and value are UTF-8 strings is
// kept; any other entry is dropped, with its nested values skipped. Saved files have their keys in
// order, so each insertion lands at the end of the map in constant time.
class StoreReader final : public nlohmann::json_sax<Json> {
 public:
  static constexpr size_t kShownDrops = 16;  // enough to see the pattern; the rest are counted

  StoreReader(RepairingSource& source, StoreContents& contents) : m_source(source), m_contents(contents) {}

  bool null() override { return Scalar("null"); }
  bool boolean(bool) override { return Scalar("boolean"); }
  bool number_integer(number_integer_t) override { return Scalar("number"); }
  bool number_unsigned(number_unsigned_t) override { return Scalar("number"); }
  bool number_float(number_float_t, const string_t&) override { return Scalar("number"); }
  bool binary(binary_t&) override { return Scalar("binary value"); }
  bool string(string_t& value) override {
    const bool replaced = m_source.TakeReplaced();
    if (m_depth == 0) return NotAnObject("string");
    if (m_depth > 1) return true;
    if (m_keyReplaced || replaced) {
      Drop("the value is not UTF-8 text");
    } else {
      m_contents.values.insert_or_assign(m_contents.values.end(), std::move(m_key), std::move(value));
    }
    return true;
  }
  bool start_object(std::size_t) override {
    m_source.TakeReplaced();
    if (m_depth == 1) Drop("the value is a JSON object, not a string");
    ++m_depth;
    return true;
  }
  bool key(string_t& key) override {
    const bool replaced = m_source.TakeReplaced();
    if (m_depth != 1) return true;
    ++m_contents.entries;
    m_key = std::move(key);
    m_keyReplaced = replaced;
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override {
    m_source.TakeReplaced();
    if (m_depth == 0) return NotAnObject("array");
    if (m_depth == 1) Drop("the value is a JSON array, not a string");
    ++m_depth;
    return true;
  }
  bool end_array() override { return Close(); }
  // An error once every byte has been read, with the top-level object still open, is a store cut
  // short (a write that never finished, a disk that filled): the entries read whole before the cut
  // are as good as they were. Any other error leaves nothing to trust.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    if (m_source.AtEnd() && m_depth >= 1) {
      m_contents.cut = e.what();
    } else {
      m_contents.unreadable = std::string("not JSON: ") + e.what();
    }
    return false;
  }

 private:
  bool Scalar(const char* type) {
    m_source.TakeReplaced();
    if (m_depth == 0) return NotAnObject(type);
    if (m_depth == 1) Drop(std::string("the value is a JSON ") + type + ", not a string");
    return true;
  }
  bool NotAnObject(const char* type) {
    m_contents.unreadable = std::string("a JSON ") + type + ", not an object";
    return false;
  }
  bool Close() {
    m_source.TakeReplaced();
    --m_depth;
    return true;
  }
  void Drop(const std::string& why) {
    ++m_contents.dropped;
    if (m_contents.droppedShown.size() >= kShownDrops) return;
    // A key that is not UTF-8 is shown with its bad bytes as U+FFFD, as the reader saw it.
    m_contents.droppedShown.push_back("\"" + m_key + "\": " + (m_keyReplaced ? "the key is not UTF-8 text" : why));
  }

  RepairingSource& m_source;
  StoreContents& m_contents;
  int m_depth = 0;  // containers open around the current value; the entries' values are at 1
  std::string m_key;
  bool m_keyReplaced = false;
};

StoreContents Parse(const fs::path& file) {
  StoreContents contents;
  std::string text;
  if (FileResult read = FileSystem::ReadAllText(file, text); !read) {
    contents.unreadable = read.error;
    return contents;
  }
  RepairingSource source(text);
  StoreReader reader(source, contents);
  if (!Json::sax_parse(RepairingIterator(source), RepairingIterator(), &reader) && !contents.unreadable &&
      !contents.cut) {
    contents.unreadable = "not JSON";
  }
  if (contents.unreadable) contents.values.clear();
  return contents;
}

// Appends `text` as a JSON string. Bytes that are not UTF-8 are written as U+FFFD, since refusing
// them would lose every later save of the whole store; returns false when that happened.
bool AppendQuoted(std::string& out, const std::string& text, Json& scratch) {
  scratch.get_ref<Json::string_t&>() = text;
  try {
    out += scratch.dump();
    return true;
  } catch (const Json::type_error&) {
    out += scratch.dump(-1, ' ', false, Json::error_handler_t::replace);
    return false;
  }
}

// Moves the file out of the way under the first free "<file>.unreadable-<n>", so that every
// damaged store stays on the disk for a look later. Linear probe: there is one name per damaged
// store ever found, a handful at most.
FileResult MoveAside(const fs::path& file, fs::path& aside) {
  for (int n = 1;; ++n) {
    aside = file;
    aside += ".unreadable-" + std::to_string(n);
    if (Occupied(aside)) continue;
    FileResult result = FileSystem::MoveWithoutReplacing(file, aside);
    // Someone else took this name between the check and the move: try the next one.
    if (!result && Occupied(aside)) continue;
    return result;
  }
}

}  // namespace

PlayerPrefs::PlayerPrefs(fs::path file) : m_file(std::move(file)) { Load(); }

void PlayerPrefs::SetString(const std::string& key, const std::string& value) { m_values[key] = value; }

std::string PlayerPrefs::GetString(const std::string& key, const std::string& defaultValue) const {
  auto found = m_values.find(key);
  return found == m_values.end() ? defaultValue : found->second;
}

bool PlayerPrefs::HasKey(const std::string& key) const { return m_values.contains(key); }

void PlayerPrefs::DeleteKey(const std::string& key) { m_values.erase(key); }

void PlayerPrefs::DeleteAll() { m_values.clear(); }

bool PlayerPrefs::Save() {
  // The form of an indented JSON object, written entry by entry: building a JSON object first
  // would look every key up again on insertion.
  size_t size = 4;
  for (const auto& [key, value] : m_values) size += key.size() + value.size() + 10;
  std::string text;
  text.reserve(size);
  Json scratch = Json::string_t();
  bool utf8 = true;
  text += m_values.empty() ? "{" : "{\n";
  for (auto entry = m_values.begin(); entry != m_values.end(); ++entry) {
    if (entry != m_values.begin()) text += ",\n";
    text += "  ";
    utf8 &= AppendQuoted(text, entry->first, scratch);
    text += ": ";
    utf8 &= AppendQuoted(text, entry->second, scratch);
  }
  text += m_values.empty() ? "}\n" : "\n}\n";
  if (!utf8) {
    Log::Warning("preference store " + m_file.string() +
                 ": a key or value is not UTF-8 text; its invalid bytes were saved as U+FFFD");
  }
  if (fs::path folder = m_file.parent_path(); !folder.empty()) {
    if (FileResult created = FileSystem::CreateDirectories(folder); !created) {
      Log::Error("cannot save preference store " + m_file.string() + ": " + created.error);
      return false;
    }
  }
  FileResult saved = FileSystem::ReplaceAtomically(
      m_file, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  if (!saved) {
    Log::Error("cannot save preference store " + m_file.string() + ": " + saved.error);
    return false;
  }
  return true;
}

void PlayerPrefs::Load() {
  m_values.clear();
  if (!Occupied(m_file)) return;
  StoreContents contents = Parse(m_file);
  const std::string store = "preference store " + m_file.string();
  if (contents.unreadable) {
    const std::string& problem = *contents.unreadable;
    fs::path aside;
    if (FileResult moved = MoveAside(m_file, aside); moved) {
      Log::Error(store + " is unreadable (" + problem + "); moved it to " + aside.string() + " and started empty");
    } else {
      // The next save replaces the damaged file; the log keeps the reason.
      Log::Error(store + " is unreadable (" + problem + ") and could not be moved aside (" + moved.error +
                 "); started empty");
    }
    return;
  }
  m_values = std::move(contents.values);
  if (contents.dropped == 0 && !contents.cut) return;

  for (const std::string& shown : contents.droppedShown) Log::Error(store + ": dropped " + shown);
  if (contents.dropped > contents.droppedShown.size()) {
    Log::Error(store + ": dropped " + std::to_string(contents.dropped - contents.droppedShown.size()) +
               " more entries that are not pairs of strings");
  }
  const std::string what = contents.cut ? " is cut short (" + *contents.cut + ")" : " has unreadable entries";
  const std::string kept = "kept " + std::to_string(m_values.size()) + " of " + std::to_string(contents.entries) +
                           (contents.cut ? " entries, those complete before the cut," : " entries");
  fs::path aside;
  if (FileResult moved = MoveAside(m_file, aside); !moved) {
    // Without a copy aside the original stays where it is, dropped entries included, until the
    // next save replaces it.
    Log::Error(store + what + "; " + kept + "; could not move the original aside (" + moved.error + ")");
    return;
  }
  Log::Error(store + what + "; " + kept + " and moved the original to " + aside.string());
  // The kept entries become the store on the disk at once, so that the next launch finds them
  // even when nothing saves before the process ends.
  Save();
}

}  // namespace tevo::engine

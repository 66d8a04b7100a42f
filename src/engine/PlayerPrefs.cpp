#include "engine/PlayerPrefs.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <system_error>

#include "engine/FileSystem.h"
#include "engine/Log.h"

namespace tevo::engine {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Anything at all under `path`, a dangling link included.
bool Occupied(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Reads the store file into `values`; on failure returns why the file cannot be used.
std::optional<std::string> Parse(const fs::path& file, std::map<std::string, std::string, std::less<>>& values) {
  std::string text;
  if (FileResult read = FileSystem::ReadAllText(file, text); !read) return read.error;
  Json root;
  try {
    root = Json::parse(text);
  } catch (const Json::exception& e) {
    return std::string("not JSON: ") + e.what();
  }
  if (!root.is_object()) return std::string("a JSON ") + root.type_name() + ", not an object";
  for (const auto& [key, value] : root.items()) {
    if (!value.is_string()) return "the value of \"" + key + "\" is a JSON " + value.type_name() + ", not a string";
  }
  for (const auto& [key, value] : root.items()) values[key] = value.get<std::string>();
  return std::nullopt;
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
  Json root = Json::object();
  for (const auto& [key, value] : m_values) root[key] = value;
  std::string text;
  try {
    text = root.dump(2);
  } catch (const Json::type_error&) {
    // A key or value that is not UTF-8. Refusing would lose every later save of the whole
    // store, so the bad bytes are replaced instead and only that entry changes.
    text = root.dump(2, ' ', false, Json::error_handler_t::replace);
    Log::Warning("preference store " + m_file.string() +
                 ": a key or value is not UTF-8 text; its invalid bytes were saved as U+FFFD");
  }
  text += '\n';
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
  std::optional<std::string> problem = Parse(m_file, m_values);
  if (!problem) return;
  m_values.clear();
  fs::path aside;
  if (FileResult moved = MoveAside(m_file, aside); moved) {
    Log::Error("preference store " + m_file.string() + " is unreadable (" + *problem + "); moved it to " +
               aside.string() + " and started empty");
  } else {
    // The next save replaces the damaged file; the log keeps the reason.
    Log::Error("preference store " + m_file.string() + " is unreadable (" + *problem +
               ") and could not be moved aside (" + moved.error + "); started empty");
  }
}

}  // namespace tevo::engine

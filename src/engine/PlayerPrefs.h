#pragma once
// The key-value preference store: string keys to string values, shared by the layer and the game
// code, kept in one file of the data folder.
//
// Values live in memory until `Save`, which replaces the file atomically and durably. The file is
// an indented JSON object with its keys in order; loading and saving take time in proportion to
// the number of keys.
//
// A damaged store file is moved aside (to "<file>.unreadable-<n>", never overwritten) and an
// error is logged. When it is a JSON object, every entry that is a pair of UTF-8 strings is kept
// and saved in its place, and each other entry is dropped and logged. A file cut short inside its
// object keeps the entries that were complete before the cut, in the same way. Anything else (not
// JSON, not an object, not readable) starts the store empty.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace tevo::engine {

class PlayerPrefs {
 public:
  // Loads the store from `file` (a missing file is an empty store).
  explicit PlayerPrefs(std::filesystem::path file);

  void SetString(const std::string& key, const std::string& value);
  std::string GetString(const std::string& key, const std::string& defaultValue = "") const;
  bool HasKey(const std::string& key) const;
  void DeleteKey(const std::string& key);
  void DeleteAll();
  // Writes the store to its file; returns false (and logs an error) when that fails, in which
  // case the previous file stays intact.
  bool Save();

  const std::filesystem::path& file() const { return m_file; }

 private:
  void Load();

  std::filesystem::path m_file;
  std::map<std::string, std::string, std::less<>> m_values;
};

}  // namespace tevo::engine

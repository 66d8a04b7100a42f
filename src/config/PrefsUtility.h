#pragma once
// The preference store as the game code reaches it: each operation is a direct call on the
// running engine's store. None of them saves; values reach the disk at the next `Save`.

#include <string>

namespace tevo {

class PrefsUtility {
 public:
  static void SetString(const std::string& key, const std::string& value);
  // The value under `key`, or `defaultValue` when there is none.
  static std::string GetString(const std::string& key, const std::string& defaultValue = "");
  static void DeleteAll();
  static void DeleteKey(const std::string& key);
  static bool HasKey(const std::string& key);
  // Writes the store to the disk; false (with an error logged) when that fails.
  static bool Save();
};

}  // namespace tevo

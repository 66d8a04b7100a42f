#pragma once
// Build settings: values chosen per build (configuration host, SDK app key, analytics project id,
// crash reporter app id, bundle names, signing key) that ship with the scene as a JSON object of
// text values. The layer reads them here and never keeps them as literals.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace tevo::engine {

class BuildSettings {
 public:
  BuildSettings() = default;
  // Reads a JSON object whose values are all texts; throws std::runtime_error naming the file
  // and the offending key when it is not one.
  static BuildSettings LoadFromFile(const std::filesystem::path& file);
  static BuildSettings FromText(std::string_view json, const std::string& origin);

  // The value of `key`, or `defaultValue` when the build does not set it.
  std::string Get(std::string_view key, std::string_view defaultValue = "") const;
  bool Has(std::string_view key) const;
  void Set(std::string key, std::string value) { m_values[std::move(key)] = std::move(value); }

 private:
  std::map<std::string, std::string, std::less<>> m_values;
};

}  // namespace tevo::engine

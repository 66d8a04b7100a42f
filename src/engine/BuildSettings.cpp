#include "engine/BuildSettings.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "engine/BoundedJson.h"
#include "engine/FileSystem.h"

namespace tevo::engine {

BuildSettings BuildSettings::LoadFromFile(const std::filesystem::path& file) {
  std::string text;
  if (auto r = FileSystem::ReadAllText(file, text); !r) throw std::runtime_error("build settings: " + r.error);
  return FromText(text, file.string());
}

BuildSettings BuildSettings::FromText(std::string_view json, const std::string& origin) {
  nlohmann::ordered_json doc;
  try {
    doc = BoundedJson::Parse(json);
  } catch (const BoundedJson::Error& e) {
    throw std::runtime_error(origin + ": not valid JSON: " + e.what());
  }
  if (!doc.is_object()) throw std::runtime_error(origin + ": build settings must be a JSON object");
  BuildSettings settings;
  for (const auto& [key, value] : doc.items()) {
    if (!value.is_string()) throw std::runtime_error(origin + ": build setting \"" + key + "\" must be a text");
    settings.m_values[key] = value.get<std::string>();
  }
  return settings;
}

// A key set to an empty text yields that empty text, not `defaultValue`.
std::string BuildSettings::Get(std::string_view key, std::string_view defaultValue) const {
  auto it = m_values.find(key);
  return it != m_values.end() ? it->second : std::string(defaultValue);
}

bool BuildSettings::Has(std::string_view key) const { return m_values.find(key) != m_values.end(); }

}  // namespace tevo::engine

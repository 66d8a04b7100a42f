#pragma once
// Scene files: the first scene (and later ones) as JSON.
//
//   { "name": "Launch", "buildIndex": 0,
//     "objects": [ { "name": "Boot", "tag": "Untagged", "active": true,
//                    "components": [ { "type": "GameSetup", "settings": { "useSdk": false } } ],
//                    "children": [ ... ] } ] }
//
// A component may carry "enabled": false next to its "type" to start disabled.
//
// Every component type is created by its registered name and reads its "settings" through a
// `SettingsReader`. A file that is not valid JSON, an unknown key, an unknown component type or a
// setting of the wrong type is a `SceneError` naming the file, the place and what is wrong; the
// loader builds the whole scene aside first, so nothing of a bad file is ever created.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tevo::engine {

class Component;

class SceneError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Typed access to one component's settings; `place` names them in errors
// ("boot.json: objects[1].components[0].settings").
class SettingsReader {
 public:
  SettingsReader(const nlohmann::ordered_json& settings, std::string place);

  bool GetBool(std::string_view key, bool defaultValue);
  int32_t GetInt(std::string_view key, int32_t defaultValue);
  float GetFloat(std::string_view key, float defaultValue);
  std::string GetString(std::string_view key, std::string defaultValue);
  std::vector<int32_t> GetIntList(std::string_view key, std::vector<int32_t> defaultValue);
  std::vector<float> GetFloatList(std::string_view key, std::vector<float> defaultValue);
  bool Has(std::string_view key) const;
  // Throws when the settings hold a key that no Get asked for (a misspelt setting).
  void CheckAllRead() const;
  // Throws a SceneError naming the setting `key` and what is wrong with its value.
  [[noreturn]] void Fail(std::string_view key, std::string_view what) const;

 private:
  const nlohmann::ordered_json* Find(std::string_view key);

  const nlohmann::ordered_json& m_settings;
  std::string m_place;
  std::vector<std::string> m_read;
};

// Component types by name, so that a scene file can create them.
class ComponentRegistry {
 public:
  using Factory = std::function<std::shared_ptr<Component>()>;

  static ComponentRegistry& Global();

  template <class T>
  void Register(std::string name) {
    Add(std::move(name), [] { return std::make_shared<T>(); });
  }
  void Add(std::string name, Factory factory);
  // A new component of the type registered as `name`, or nullptr.
  std::shared_ptr<Component> Create(std::string_view name) const;
  bool Has(std::string_view name) const;

 private:
  std::map<std::string, Factory, std::less<>> m_factories;
};

// A scene file read and checked, with every component created and configured but nothing yet
// in the engine's scene.
struct SceneDescription {
  struct Node {
    std::string name;
    std::string tag = "Untagged";
    bool active = true;
    std::vector<std::shared_ptr<Component>> components;
    std::vector<Node> children;
  };
  std::string name;
  int buildIndex = 0;
  std::vector<Node> objects;

  // Throws SceneError.
  static SceneDescription LoadFromFile(const std::filesystem::path& file, const ComponentRegistry& registry);
  static SceneDescription FromText(std::string_view json, const std::string& origin, const ComponentRegistry& registry);
};

}  // namespace tevo::engine

#include "engine/SceneFile.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "engine/BoundedJson.h"
#include "engine/Component.h"
#include "engine/FileSystem.h"

namespace tevo::engine {

using Json = nlohmann::ordered_json;

namespace {

// `v` as a 32-bit integer; false when it is no integer or does not fit. Large positive values
// come from the parser as unsigned and must not wrap.
bool ToInt32(const Json& v, int32_t& out) {
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
  } else if (v.is_number_integer()) {
    const auto value = v.get<int64_t>();
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return false;
  } else {
    return false;
  }
  out = static_cast<int32_t>(v.get<int64_t>());
  return true;
}

const char* TypeName(const Json& v) {
  if (v.is_boolean()) return "a boolean";
  if (v.is_number_integer() || v.is_number_unsigned()) return "an integer";
  if (v.is_number()) return "a number";
  if (v.is_string()) return "a text";
  if (v.is_array()) return "a list";
  if (v.is_object()) return "an object";
  return "null";
}

// Reads one scene file into a description; `origin` prefixes every error.
class Reader {
 public:
  Reader(std::string origin, const ComponentRegistry& registry) : m_origin(std::move(origin)), m_registry(registry) {}

  SceneDescription Read(const Json& doc) {
    SceneDescription scene;
    if (!doc.is_object()) Fail("(top)", std::string("a scene must be an object, not ") + TypeName(doc));
    CheckKeys(doc, "(top)", {"name", "buildIndex", "objects"});
    scene.name = Text(doc, "name", "", "");
    if (doc.contains("buildIndex")) {
      const Json& index = doc["buildIndex"];
      if (!index.is_number_integer()) Fail("buildIndex", std::string("expected an integer, got ") + TypeName(index));
      if (!ToInt32(index, scene.buildIndex)) Fail("buildIndex", "the integer does not fit in 32 bits");
    }
    if (!doc.contains("objects")) Fail("(top)", "the scene has no \"objects\" list");
    scene.objects = Nodes(doc["objects"], "objects");
    return scene;
  }

 private:
  [[noreturn]] void Fail(const std::string& place, const std::string& what) const {
    throw SceneError(m_origin + ": " + place + ": " + what);
  }

  void CheckKeys(const Json& object, const std::string& place, std::initializer_list<std::string_view> allowed) const {
    for (const auto& [key, value] : object.items()) {
      if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) Fail(place, "unknown key \"" + key + "\"");
    }
  }

  std::string Text(const Json& object, const char* key, const std::string& place, std::string fallback) const {
    if (!object.contains(key)) return fallback;
    const Json& v = object[key];
    if (!v.is_string()) Fail(place.empty() ? key : place + "." + key, std::string("expected a text, got ") + TypeName(v));
    return v.get<std::string>();
  }

  std::vector<SceneDescription::Node> Nodes(const Json& list, const std::string& place) {
    if (!list.is_array()) Fail(place, std::string("expected a list of objects, got ") + TypeName(list));
    std::vector<SceneDescription::Node> nodes;
    for (size_t i = 0; i < list.size(); ++i) nodes.push_back(Node(list[i], place + "[" + std::to_string(i) + "]"));
    return nodes;
  }

  SceneDescription::Node Node(const Json& object, const std::string& place) {
    if (!object.is_object()) Fail(place, std::string("expected an object, got ") + TypeName(object));
    CheckKeys(object, place, {"name", "tag", "active", "components", "children"});
    SceneDescription::Node node;
    if (!object.contains("name")) Fail(place, "the object has no \"name\"");
    node.name = Text(object, "name", place, "");
    node.tag = Text(object, "tag", place, "Untagged");
    if (object.contains("active")) {
      if (!object["active"].is_boolean()) Fail(place + ".active", std::string("expected a boolean, got ") + TypeName(object["active"]));
      node.active = object["active"].get<bool>();
    }
    if (object.contains("components")) {
      const Json& list = object["components"];
      const std::string listPlace = place + ".components";
      if (!list.is_array()) Fail(listPlace, std::string("expected a list, got ") + TypeName(list));
      for (size_t i = 0; i < list.size(); ++i) node.components.push_back(Component(list[i], listPlace + "[" + std::to_string(i) + "]"));
    }
    if (object.contains("children")) node.children = Nodes(object["children"], place + ".children");
    return node;
  }

  std::shared_ptr<tevo::engine::Component> Component(const Json& object, const std::string& place) {
    if (!object.is_object()) Fail(place, std::string("expected an object, got ") + TypeName(object));
    CheckKeys(object, place, {"type", "enabled", "settings"});
    if (!object.contains("type")) Fail(place, "the component has no \"type\"");
    const std::string type = Text(object, "type", place, "");
    auto component = m_registry.Create(type);
    if (!component) Fail(place + ".type", "unknown component type \"" + type + "\"");
    if (object.contains("enabled")) {
      const Json& enabled = object["enabled"];
      if (!enabled.is_boolean()) Fail(place + ".enabled", std::string("expected a boolean, got ") + TypeName(enabled));
      component->set_enabled(enabled.get<bool>());  // not attached yet: only the flag changes
    }
    static const Json kNoSettings = Json::object();
    const Json& settings = object.contains("settings") ? object["settings"] : kNoSettings;
    if (!settings.is_object()) Fail(place + ".settings", std::string("expected an object, got ") + TypeName(settings));
    SettingsReader reader(settings, m_origin + ": " + place + ".settings");
    try {
      component->ApplySettings(reader);
    } catch (const SceneError&) {
      throw;
    } catch (const std::exception& e) {
      // A component that refuses its settings in its own words still names the place.
      Fail(place + ".settings", e.what());
    }
    reader.CheckAllRead();
    return component;
  }

  std::string m_origin;
  const ComponentRegistry& m_registry;
};

// "line L, column C" of a byte offset, for parse errors.
std::string Position(std::string_view text, size_t offset) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

// ---- settings ----------------------------------------------------------------------------------

SettingsReader::SettingsReader(const Json& settings, std::string place) : m_settings(settings), m_place(std::move(place)) {}

const Json* SettingsReader::Find(std::string_view key) {
  m_read.emplace_back(key);
  auto it = m_settings.find(std::string(key));
  return it != m_settings.end() ? &*it : nullptr;
}

void SettingsReader::Fail(std::string_view key, std::string_view what) const {
  throw SceneError(m_place + "." + std::string(key) + ": " + std::string(what));
}

bool SettingsReader::Has(std::string_view key) const { return m_settings.contains(std::string(key)); }

bool SettingsReader::GetBool(std::string_view key, bool defaultValue) {
  const Json* v = Find(key);
  if (v == nullptr) return defaultValue;
  if (!v->is_boolean()) Fail(key, std::string("expected a boolean, got ") + TypeName(*v));
  return v->get<bool>();
}

int32_t SettingsReader::GetInt(std::string_view key, int32_t defaultValue) {
  const Json* v = Find(key);
  if (v == nullptr) return defaultValue;
  if (!v->is_number_integer()) Fail(key, std::string("expected an integer, got ") + TypeName(*v));
  int32_t value = 0;
  if (!ToInt32(*v, value)) Fail(key, "the integer does not fit in 32 bits");
  return value;
}

float SettingsReader::GetFloat(std::string_view key, float defaultValue) {
  const Json* v = Find(key);
  if (v == nullptr) return defaultValue;
  if (!v->is_number()) Fail(key, std::string("expected a number, got ") + TypeName(*v));
  return v->get<float>();
}

std::string SettingsReader::GetString(std::string_view key, std::string defaultValue) {
  const Json* v = Find(key);
  if (v == nullptr) return defaultValue;
  if (!v->is_string()) Fail(key, std::string("expected a text, got ") + TypeName(*v));
  return v->get<std::string>();
}

std::vector<int32_t> SettingsReader::GetIntList(std::string_view key, std::vector<int32_t> defaultValue) {
  const Json* v = Find(key);
  if (v == nullptr) return defaultValue;
  if (!v->is_array()) Fail(key, std::string("expected a list of integers, got ") + TypeName(*v));
  std::vector<int32_t> values;
  for (size_t i = 0; i < v->size(); ++i) {
    const Json& e = (*v)[i];
    if (!e.is_number_integer()) {
      Fail(std::string(key) + "[" + std::to_string(i) + "]", std::string("expected an integer, got ") + TypeName(e));
    }
    int32_t value = 0;
    if (!ToInt32(e, value)) Fail(std::string(key) + "[" + std::to_string(i) + "]", "the integer does not fit in 32 bits");
    values.push_back(value);
  }
  return values;
}

std::vector<float> SettingsReader::GetFloatList(std::string_view key, std::vector<float> defaultValue) {
  const Json* v = Find(key);
  if (v == nullptr) return defaultValue;
  if (!v->is_array()) Fail(key, std::string("expected a list of numbers, got ") + TypeName(*v));
  std::vector<float> values;
  for (size_t i = 0; i < v->size(); ++i) {
    const Json& e = (*v)[i];
    if (!e.is_number()) Fail(std::string(key) + "[" + std::to_string(i) + "]", std::string("expected a number, got ") + TypeName(e));
    values.push_back(e.get<float>());
  }
  return values;
}

void SettingsReader::CheckAllRead() const {
  for (const auto& [key, value] : m_settings.items()) {
    if (std::find(m_read.begin(), m_read.end(), key) == m_read.end()) {
      throw SceneError(m_place + ": unknown setting \"" + key + "\"");
    }
  }
}

// ---- registry ----------------------------------------------------------------------------------

ComponentRegistry& ComponentRegistry::Global() {
  static ComponentRegistry registry;
  return registry;
}

void ComponentRegistry::Add(std::string name, Factory factory) { m_factories[std::move(name)] = std::move(factory); }

std::shared_ptr<Component> ComponentRegistry::Create(std::string_view name) const {
  auto it = m_factories.find(name);
  return it != m_factories.end() ? it->second() : nullptr;
}

bool ComponentRegistry::Has(std::string_view name) const { return m_factories.find(name) != m_factories.end(); }

// ---- scene description -------------------------------------------------------------------------

SceneDescription SceneDescription::LoadFromFile(const std::filesystem::path& file, const ComponentRegistry& registry) {
  std::string text;
  if (auto r = FileSystem::ReadAllText(file, text); !r) throw SceneError("scene file: " + r.error);
  return FromText(text, file.string(), registry);
}

SceneDescription SceneDescription::FromText(std::string_view json, const std::string& origin,
                                            const ComponentRegistry& registry) {
  if (const auto at = BoundedJson::FindTooDeep(json)) {
    throw SceneError(origin + ": " + Position(json, *at) + ": not valid JSON (" +
                     BoundedJson::TooDeepMessage(*at, BoundedJson::kMaxDepth) + ")");
  }
  Json doc;
  try {
    doc = Json::parse(json);
  } catch (const nlohmann::json::parse_error& e) {
    throw SceneError(origin + ": " + Position(json, e.byte == 0 ? 0 : e.byte - 1) + ": not valid JSON (" + e.what() + ")");
  } catch (const nlohmann::json::exception& e) {
    // A number beyond a double's range: the parser gives no position for it.
    throw SceneError(origin + ": not valid JSON (" + e.what() + ")");
  }
  return Reader(origin, registry).Read(doc);
}

}  // namespace tevo::engine

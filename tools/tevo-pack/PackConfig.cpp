#include "tevo-pack/PackConfig.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

#include "engine/BoundedJson.h"
#include "engine/FileSystem.h"
#include "tevo-pack/PackError.h"

namespace tevo::pack {
namespace {

using Json = nlohmann::ordered_json;

// The fields of a version record, in file order; the reader walks this table.
struct VersionField {
  const char* name;
  // A pointer to member lets one loop in Reader::Version fill all the fields. A field added to
  // this table also has to be added to the key list there, or it is rejected as unknown.
  int32_t VersionRecord::*member;
};
constexpr VersionField kVersionFields[] = {
    {"major", &VersionRecord::major},
    {"minor", &VersionRecord::minor},
    {"svn", &VersionRecord::svn},
    {"resVersion", &VersionRecord::resVersion},
};

// The kinds a bundle's "kind" may name, and the image kind each is signed as.
struct BundleKind {
  const char* name;
  engine::ImageKind kind;
};
// Used in both directions: FromText looks up a kind by name, BundleKindName a name by kind.
constexpr BundleKind kBundleKinds[] = {
    {"module", engine::ImageKind::Module},
    {"metadata", engine::ImageKind::Metadata},
};

// Plain ASCII ranges instead of isalnum, so the result does not depend on the locale and the bytes
// of UTF-8 letters are refused.
bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

// A bundle name: '/'-separated parts of name characters, none empty, "." or "..".
bool IsBundleName(std::string_view name) {
  size_t start = 0;
  while (true) {
    // find returns npos when no slash is left; the min turns that into the end of the name, so the
    // last part is checked like the others. A leading, doubled or trailing slash yields an empty
    // part: for "a/" the second round starts at 2, the end of the name, and fails.
    const size_t slash = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part) {
      if (!IsNameCharacter(c)) return false;
    }
    if (slash == name.size()) return true;
    start = slash + 1;
  }
}

// Checks JSON values and reports problems in one form, with the config's path, the quoted place
// and what is wrong. Object, Array and Require return references into the document, so calls can
// be nested without copying, but the document must outlive the results.
class Reader {
 public:
  explicit Reader(std::string origin) : m_origin(std::move(origin)) {}

  [[noreturn]] void Fail(const std::string& place, const std::string& what) const {
    throw PackError(m_origin + ": \"" + place + "\" " + what);
  }

  // Callers check that `object` really is an object first, so that a value of the wrong type is
  // reported as such and not as a missing field.
  const Json& Require(const Json& object, const std::string& place, const char* key) const {
    auto it = object.find(key);
    if (it == object.end()) Fail(Join(place, key), "is missing");
    return *it;
  }

  void CheckKeys(const Json& object, const std::string& place, std::initializer_list<const char*> known) const {
    for (const auto& [key, value] : object.items()) {
      bool found = false;
      // `key` is a std::string, so this compares the text and not the pointers.
      for (const char* k : known) found = found || key == k;
      if (!found) Fail(Join(place, key.c_str()), "is not a known field");
    }
  }

  const Json& Object(const Json& value, const std::string& place) const {
    if (!value.is_object()) Fail(place, "must be an object");
    return value;
  }
  const Json& Array(const Json& value, const std::string& place) const {
    if (!value.is_array()) Fail(place, "must be a list");
    return value;
  }
  std::string Text(const Json& value, const std::string& place) const {
    if (!value.is_string()) Fail(place, "must be a text");
    return value.get<std::string>();
  }
  int64_t Integer(const Json& value, const std::string& place, int64_t low, int64_t high) const {
    if (!value.is_number_integer()) Fail(place, "must be an integer");
    // The parser stores non-negative integers as unsigned. They are compared unsigned because
    // 18446744073709551615 converted to int64_t first would turn into -1 and could pass. This
    // branch tests only the upper bound, so `low` must be 0 or less and `high` must not be
    // negative. A number such as 1.0 is a float and was refused above.
    const bool inRange = value.is_number_unsigned() ? value.get<uint64_t>() <= uint64_t(high)
                                                    : value.get<int64_t>() >= low && value.get<int64_t>() <= high;
    if (!inRange) Fail(place, "must be between " + std::to_string(low) + " and " + std::to_string(high));
    return value.get<int64_t>();
  }

  VersionRecord Version(const Json& value, const std::string& place) const {
    Object(value, place);
    CheckKeys(value, place, {"major", "minor", "svn", "resVersion"});
    VersionRecord record;
    for (const auto& field : kVersionFields) {
      // The bounds are those of int32_t, so the cast cannot change the value.
      record.*field.member = static_cast<int32_t>(Integer(Require(value, place, field.name), Join(place, field.name),
                                                          std::numeric_limits<int32_t>::min(),
                                                          std::numeric_limits<int32_t>::max()));
    }
    return record;
  }

  // Builds the path shown in errors: "version" and "major" give "version.major", while an empty
  // place, the top level, gives the key alone.
  static std::string Join(const std::string& place, const char* key) { return place.empty() ? key : place + "." + key; }
  static std::string Index(const char* place, size_t i) { return std::string(place) + "[" + std::to_string(i) + "]"; }

 private:
  std::string m_origin;
};

}  // namespace

const char* BundleKindName(engine::ImageKind kind) {
  for (const auto& k : kBundleKinds) {
    if (k.kind == kind) return k.name;
  }
  // Reached only for a kind that has no row in the table.
  return "unknown";
}

PackConfig PackConfig::Load(const std::filesystem::path& file) {
  std::string text;
  if (auto r = engine::FileSystem::ReadAllText(file, text); !r) throw PackError("config: " + r.error);
  return FromText(text, file);
}

PackConfig PackConfig::FromText(std::string_view json, const std::filesystem::path& file) {
  const Reader r(file.string());
  Json doc;
  try {
    doc = engine::BoundedJson::Parse<Json>(json);
  } catch (const engine::BoundedJson::Error& e) {
    throw PackError(file.string() + ": not valid JSON: " + e.what());
  }
  if (!doc.is_object()) throw PackError(file.string() + ": the config must be a JSON object");
  r.CheckKeys(doc, "", {"version", "packageVersion", "types", "package", "exclude", "include", "scene", "settings", "sdk", "cdnList",
                    "bundles"});

  PackConfig config;
  const std::filesystem::path folder = file.parent_path();
  config.version = r.Version(r.Require(doc, "", "version"), "version");
  config.packageVersion =
      doc.contains("packageVersion") ? r.Version(doc["packageVersion"], "packageVersion") : config.version;
  config.scene = folder / r.Text(r.Require(doc, "", "scene"), "scene");
  config.settings = folder / r.Text(r.Require(doc, "", "settings"), "settings");
  if (doc.contains("sdk")) config.sdk = folder / r.Text(doc["sdk"], "sdk");

  if (doc.contains("types")) {
    const Json& types = r.Array(doc["types"], "types");
    for (size_t i = 0; i < types.size(); ++i) {
      const std::string place = Reader::Index("types", i);
      r.Object(types[i], place);
      r.CheckKeys(types[i], place, {"pattern", "type"});
      const std::string pattern = r.Text(r.Require(types[i], place, "pattern"), place + ".pattern");
      const int type = static_cast<int>(r.Integer(r.Require(types[i], place, "type"), place + ".type", 0, kMaxResType));
      config.types.push_back({NamePattern(pattern), type});
    }
  }
  if (doc.contains("package")) {
    const Json& package = r.Array(doc["package"], "package");
    for (size_t i = 0; i < package.size(); ++i) {
      config.package.emplace_back(r.Text(package[i], Reader::Index("package", i)));
    }
  }
  for (auto [key, list] : {std::pair{"exclude", &config.exclude}, std::pair{"include", &config.include}}) {
    if (!doc.contains(key)) continue;
    const Json& patterns = r.Array(doc[key], key);
    for (size_t i = 0; i < patterns.size(); ++i) list->emplace_back(r.Text(patterns[i], Reader::Index(key, i)));
  }
  if (doc.contains("cdnList")) {
    const Json& lines = r.Array(doc["cdnList"], "cdnList");
    config.cdnList.emplace();
    for (size_t i = 0; i < lines.size(); ++i) {
      std::string line = r.Text(lines[i], Reader::Index("cdnList", i));
      if (line.find_first_of("\r\n") != std::string::npos) r.Fail(Reader::Index("cdnList", i), "must be one line");
      config.cdnList->push_back(std::move(line));
    }
  }
  if (doc.contains("bundles")) {
    const Json& bundles = r.Array(doc["bundles"], "bundles");
    for (size_t i = 0; i < bundles.size(); ++i) {
      const std::string place = Reader::Index("bundles", i);
      r.Object(bundles[i], place);
      r.CheckKeys(bundles[i], place, {"name", "kind", "source"});
      BundleSpec bundle;
      bundle.name = r.Text(r.Require(bundles[i], place, "name"), place + ".name");
      if (!IsBundleName(bundle.name)) {
        r.Fail(place + ".name", "must be '/'-separated parts of letters, digits, '.', '-' and '_'");
      }
      for (size_t j = 0; j < config.bundles.size(); ++j) {
        if (ToLowerAscii(config.bundles[j].name) == ToLowerAscii(bundle.name)) {
          r.Fail(place + ".name", "names the same bundle as " + Reader::Index("bundles", j));
        }
      }
      const std::string kind = r.Text(r.Require(bundles[i], place, "kind"), place + ".kind");
      const auto* known = std::find_if(std::begin(kBundleKinds), std::end(kBundleKinds),
                                       [&](const BundleKind& k) { return kind == k.name; });
      if (known == std::end(kBundleKinds)) r.Fail(place + ".kind", "must be \"module\" or \"metadata\"");
      bundle.kind = known->kind;
      bundle.source = folder / r.Text(r.Require(bundles[i], place, "source"), place + ".source");
      config.bundles.push_back(std::move(bundle));
    }
  }
  return config;
}

int PackConfig::TypeOf(std::string_view name) const {
  if (const auto fixed = fixedFiles.find(std::string(name)); fixed != fixedFiles.end()) return fixed->second.type;
  for (const auto& rule : types) {
    if (rule.pattern.Matches(name)) return rule.type;
  }
  return 0;
}

// Looks at the exclude list alone, and Includes at the include list alone. That "exclude" wins is
// up to the caller, who has to ask both. An empty list matches nothing.
bool PackConfig::Excludes(std::string_view name) const {
  return std::any_of(exclude.begin(), exclude.end(), [&](const NamePattern& p) { return p.Matches(name); });
}

bool PackConfig::Includes(std::string_view name) const {
  if (fixedFiles.contains(std::string(name))) return true;
  return std::any_of(include.begin(), include.end(), [&](const NamePattern& p) { return p.Matches(name); });
}

bool PackConfig::ShipsInPackage(std::string_view name) const {
  if (const auto fixed = fixedFiles.find(std::string(name)); fixed != fixedFiles.end()) return fixed->second.inPackage;
  for (const auto& pattern : package) {
    if (pattern.Matches(name)) return true;
  }
  return false;
}

}  // namespace tevo::pack

/*
 * Turns a release index into JSON text and back, and finds entries by key. Load resolves the path,
 * reads the file and hands its text to Decode, which reports malformed input as a PackError.
 * Encode also writes each type and size, but Decode skips them, since IndexEntry works both out
 * from the packed name.
 */
#include "tevo-pack/ReleaseIndex.h"

#include <cinttypes>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "engine/BoundedJson.h"
#include "engine/FileSystem.h"
#include "tevo-pack/PackError.h"

namespace tevo::pack {
namespace {

using Json = nlohmann::ordered_json;

Json VersionJson(const VersionRecord& v) {
  return Json{{"major", v.major}, {"minor", v.minor}, {"svn", v.svn}, {"resVersion", v.resVersion}};
}

VersionRecord VersionOf(const Json& j) {
  // A missing field makes at() throw, which Decode turns into a PackError.
  return {j.at("major").get<int32_t>(), j.at("minor").get<int32_t>(), j.at("svn").get<int32_t>(),
          j.at("resVersion").get<int32_t>()};
}

std::string Hex32(uint32_t value) {
  // Eight digits and the terminating zero; padding keeps the width fixed, so 255 becomes
  // "000000ff".
  char text[9];
  std::snprintf(text, sizeof text, "%08" PRIx32, value);
  return text;
}

}  // namespace

std::string ReleaseIndex::Encode() const {
  Json entries = Json::array();
  for (const auto& f : files) {
    // The stored name goes out as text because a 64-bit number can lose digits in JSON readers
    // that hold numbers as doubles.
    entries.push_back(Json{{"name", f.name},
                         {"key", f.key},
                         {"storedName", StoredName(f.packedName)},
                         {"type", f.type()},
                         {"size", f.size()},
                         {"crc32", Hex32(f.crc32)},
                         {"sha256", f.sha256},
                         {"inPackage", f.inPackage}});
  }
  const Json doc{{"version", VersionJson(version)}, {"packageVersion", VersionJson(packageVersion)}, {"files", entries}};
  return doc.dump(2) + "\n";
}

ReleaseIndex ReleaseIndex::Decode(const std::string& text, const std::string& origin) {
  try {
    const Json doc = engine::BoundedJson::Parse<Json>(text);
    ReleaseIndex index;
    index.version = VersionOf(doc.at("version"));
    index.packageVersion = VersionOf(doc.at("packageVersion"));
    for (const auto& f : doc.at("files")) {
      IndexEntry e;
      e.name = f.at("name").get<std::string>();
      e.key = f.at("key").get<int32_t>();
      e.packedName = std::stoll(f.at("storedName").get<std::string>());
      e.crc32 = static_cast<uint32_t>(std::stoul(f.at("crc32").get<std::string>(), nullptr, 16));
      e.sha256 = f.at("sha256").get<std::string>();
      e.inPackage = f.at("inPackage").get<bool>();
      index.files.push_back(std::move(e));
    }
    return index;
  } catch (const std::exception& e) {
    throw PackError(origin + ": not a release index (" + ReleaseIndex::kFileName + " of a build): " + e.what());
  }
}

ReleaseIndex ReleaseIndex::Load(const std::filesystem::path& path) {
  const std::filesystem::path file =
      engine::FileSystem::IsDirectory(path) ? path / ReleaseIndex::kFileName : path;
  std::string text;
  if (auto r = engine::FileSystem::ReadAllText(file, text); !r) throw PackError(r.error);
  return Decode(text, file.string());
}

const IndexEntry* ReleaseIndex::FindKey(int32_t key) const {
  // A linear scan that returns the first match. The pointer goes into files, so it dangles once
  // that vector reallocates or the index is destroyed.
  for (const auto& f : files) {
    if (f.key == key) return &f;
  }
  return nullptr;
}

bool LooksLikeIndex(const std::string& text) {
  // Looks only at the outer shape: the entries of "files" are not checked, so true does not mean
  // that Decode will succeed.
  const std::optional<Json> doc = engine::BoundedJson::TryParse<Json>(text);
  return doc && doc->is_object() && doc->contains("files");
}

}  // namespace tevo::pack

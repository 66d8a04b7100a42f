/*
 * Compares two release indexes and renders the result as text or JSON. DiffReleases matches
 * entries by logical name to fill the lists, and separately compares stored names to work out the
 * download, so the two can differ: a renamed file with unchanged content counts as removed and
 * added yet costs no download. Both renderers take the finished diff and read the versions from
 * the indexes, which must still be alive because the diff's entries point into them.
 */
#include "tevo-pack/ReleaseDiff.h"

#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>

namespace tevo::pack {
namespace {

using Json = nlohmann::ordered_json;

const char* Place(const IndexEntry& e) { return e.inPackage ? "package" : "CDN"; }

std::string Version(const ReleaseIndex& index) {
  const auto& v = index.version;
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.svn) + " (resource version " +
         std::to_string(v.resVersion) + ")";
}

Json FileJson(const IndexEntry& e) {
  return Json{{"storedName", StoredName(e.packedName)}, {"type", e.type()}, {"size", e.size()},
              {"inPackage", e.inPackage}};
}

}  // namespace

ReleaseDiff DiffReleases(const ReleaseIndex& before, const ReleaseIndex& after, const ReleasePatches* patches) {
  ReleaseDiff diff;
  std::unordered_map<std::string, const IndexEntry*> old;
  std::unordered_set<int64_t> held;  // stored names a device on the older release has
  for (const auto& f : before.files) {
    old.emplace(f.name, &f);
    held.insert(f.packedName);
  }
  // Stored names already counted, so that two new names with one content, both listed as added,
  // are downloaded once.
  std::unordered_set<int64_t> fetched;
  for (const auto& f : after.files) {
    auto it = old.find(f.name);
    if (it == old.end()) {
      diff.added.push_back({f.name, nullptr, &f});
    } else {
      // The two tests are independent: a file with new content that also went from the CDN into
      // the package lands in both lists.
      if (it->second->packedName != f.packedName) diff.changed.push_back({f.name, it->second, &f});
      if (it->second->inPackage != f.inPackage) diff.moved.push_back({f.name, it->second, &f});
      // Matched names leave the map, so the names left after the loop are the removed ones.
      old.erase(it);
    }
    if (!held.contains(f.packedName) && fetched.insert(f.packedName).second) {
      // The smallest patch from a stored file the device holds, as the launcher picks.
      uint64_t cost = f.size();
      bool patched = false;
      if (patches != nullptr) {
        // Only patches that start from a held file count. For a 1000-byte file with held patches
        // of 700 and 400 bytes, and one of 100 bytes from a file the device lacks, the cost ends
        // at 400; with no usable patch it stays at 1000.
        for (const ReleasePatches::Patch& patch : patches->To(f.packedName)) {
          if (held.contains(patch.oldName) && patch.size < cost) {
            cost = patch.size;
            patched = true;
          }
        }
      }
      // Without a patch the cost is the whole size, so both byte counts grow alike. The map
      // creates a zeroed total when a type is first met, so a type with nothing to download gets
      // no row.
      for (DownloadTotal* total : {&diff.downloadByType[f.type()], &diff.download}) {
        total->files++;
        total->bytes += f.size();
        total->patches += patched ? 1 : 0;
        total->bytesWithPatches += cost;
      }
    }
  }
  // Walks the index rather than the hash map, whose order is unspecified, so that removed files
  // come out in index order.
  for (const auto& f : before.files) {
    if (old.contains(f.name)) diff.removed.push_back({f.name, &f, nullptr});
  }
  return diff;
}

std::string DiffText(const ReleaseIndex& before, const ReleaseIndex& after, const ReleaseDiff& diff) {
  std::string out = "from " + Version(before) + " to " + Version(after) + "\n";
  // Each describe may dereference only the side that its list fills: before is null for added
  // files, after for removed ones.
  auto section = [&](const char* title, const std::vector<DiffEntry>& entries, auto describe) {
    out += std::string(title) + ": " + std::to_string(entries.size()) + "\n";
    for (const auto& e : entries) out += "  " + e.name + describe(e) + "\n";
  };
  section("added", diff.added, [](const DiffEntry& e) {
    return " (" + std::to_string(e.after->size()) + " bytes, type " + std::to_string(e.after->type()) + ", " +
           Place(*e.after) + ")";
  });
  section("changed", diff.changed, [](const DiffEntry& e) {
    return " (" + std::to_string(e.before->size()) + " -> " + std::to_string(e.after->size()) + " bytes, type " +
           std::to_string(e.after->type()) + ")";
  });
  section("removed", diff.removed, [](const DiffEntry& e) {
    return " (" + std::to_string(e.before->size()) + " bytes, " + Place(*e.before) + ")";
  });
  section("moved", diff.moved, [](const DiffEntry& e) {
    return std::string(" (") + Place(*e.before) + " -> " + Place(*e.after) + ")";
  });
  out += "a player on " + std::to_string(before.version.resVersion) + " downloads " +
         std::to_string(diff.download.files) + " files, " + std::to_string(diff.download.bytes) +
         " bytes; with patches " + std::to_string(diff.download.bytesWithPatches) + " bytes (" +
         std::to_string(diff.download.patches) + " files as patches)\n";
  // The map iterates by ascending type number, which keeps the report's order stable.
  for (const auto& [type, total] : diff.downloadByType) {
    out += "  type " + std::to_string(type) + ": " + std::to_string(total.files) + " files, " +
           std::to_string(total.bytes) + " bytes; with patches " + std::to_string(total.bytesWithPatches) +
           " bytes (" + std::to_string(total.patches) + " as patches)\n";
  }
  return out;
}

std::string DiffJson(const ReleaseIndex& before, const ReleaseIndex& after, const ReleaseDiff& diff) {
  auto entries = [](const std::vector<DiffEntry>& list) {
    Json array = Json::array();
    for (const auto& e : list) {
      Json j{{"name", e.name}};
      // An added file gets no "before" and a removed one no "after": the key is absent, not null.
      if (e.before) j["before"] = FileJson(*e.before);
      if (e.after) j["after"] = FileJson(*e.after);
      array.push_back(std::move(j));
    }
    return array;
  };
  Json byType = Json::array();
  for (const auto& [type, total] : diff.downloadByType) {
    byType.push_back(Json{{"type", type},
                          {"files", total.files},
                          {"bytes", total.bytes},
                          {"patches", total.patches},
                          {"bytesWithPatches", total.bytesWithPatches}});
  }
  const Json doc{{"from", before.version.resVersion},
                 {"to", after.version.resVersion},
                 {"added", entries(diff.added)},
                 {"changed", entries(diff.changed)},
                 {"removed", entries(diff.removed)},
                 {"moved", entries(diff.moved)},
                 {"download", Json{{"files", diff.download.files},
                                   {"bytes", diff.download.bytes},
                                   {"patches", diff.download.patches},
                                   {"bytesWithPatches", diff.download.bytesWithPatches},
                                   {"byType", byType}}}};
  return doc.dump(2) + "\n";
}

}  // namespace tevo::pack

#include "update/ResPackHelper.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "config/CHelper.h"
#include "config/FileUtility.h"
#include "config/GameSetup.h"
#include "engine/Engine.h"
#include "engine/FileSystem.h"
#include "services/AnalyticsManager.h"
#include "engine/FileListFormat.h"
#include "update/HttpDownLoadHelper.h"
#include "update/ResUpdateHelper.h"
#include "update/VersionHelper.h"

namespace tevo {
namespace {

// The file counts of the groups are 32-bit; wrap instead of overflowing. Their sizes are 64-bit,
// as a group's files can add up past 4 GiB.
void Grow(int32_t& field, int32_t by) {
  field = static_cast<int32_t>(static_cast<uint32_t>(field) + static_cast<uint32_t>(by));
}

// The packed name whose decimal text `text` is exactly ("123", "-5"; not "0123", "-0",
// "123.tmp"): a file in the download folder whose name is not a stored name holds no resource.
bool ParseStoredName(std::string_view text, int64_t& out) {
  const size_t firstDigit = !text.empty() && text[0] == '-' ? 1 : 0;
  if (text.size() <= firstDigit) return false;
  if (text[firstDigit] == '0' && (text.size() > firstDigit + 1 || firstDigit == 1)) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// A set of packed names in one flat table (open addressing, linear probing): the comparison asks
// it once per list entry, and a node per name would cost a cache miss and an allocation each.
// 0 marks an empty slot; no file is stored under the name 0.
class PackedNameSet {
 public:
  void Reserve(size_t count) {
    size_t capacity = 16;
    while (capacity < count * 2) capacity *= 2;
    m_slots.assign(capacity, 0);
    m_mask = capacity - 1;
  }
  void Insert(int64_t name) {
    if (name == 0) return;
    if ((m_size + 1) * 2 > m_slots.size()) Grow();
    for (size_t i = Slot(name);; i = (i + 1) & m_mask) {
      if (m_slots[i] == name) return;
      if (m_slots[i] == 0) {
        m_slots[i] = name;
        ++m_size;
        return;
      }
    }
  }
  bool Contains(int64_t name) const {
    if (name == 0 || m_slots.empty()) return false;
    for (size_t i = Slot(name);; i = (i + 1) & m_mask) {
      if (m_slots[i] == name) return true;
      if (m_slots[i] == 0) return false;
    }
  }

 private:
  size_t Slot(int64_t name) const {
    return static_cast<size_t>((static_cast<uint64_t>(name) * 0x9E3779B97F4A7C15ull) >> 20) & m_mask;
  }
  void Grow() {
    std::vector<int64_t> old = std::move(m_slots);
    Reserve(std::max<size_t>(16, old.size()));
    m_size = 0;
    for (int64_t name : old) {
      if (name != 0) Insert(name);
    }
  }

  std::vector<int64_t> m_slots;
  size_t m_mask = 0;
  size_t m_size = 0;
};

// The packed names of every regular file in `folder`, read with one listing of the folder; a
// missing or unreadable folder holds nothing. `expected` sizes the set (the list's length).
// `partials` is set when an entry of any kind carries a partial file's name.
PackedNameSet ListStoredFiles(const std::string& folder, size_t expected, bool& partials) {
  PackedNameSet names;
  names.Reserve(expected);
  partials = false;
  const auto partial = [&partials](std::string_view entry) {
    partials = partials || entry.ends_with(ResUpdateHelper::kPartialSuffix);
  };
  const engine::FileResult listed = engine::FileSystem::ForEachFileName(
      folder,
      [&names, &partial](std::string_view file) {
        int64_t name = 0;
        if (ParseStoredName(file, name)) names.Insert(name);
        partial(file);
      },
      partial);
  // What could not be listed may hold anything.
  if (!listed) partials = true;
  return names;
}

}  // namespace

ResPackHelper& ResPackHelper::instance() {
  static ResPackHelper ms_instance;
  return ms_instance;
}

ResPackHelper::ResDownLoadType* ResPackHelper::TypeMap::Find(int32_t type) {
  for (auto& [key, group] : m_entries) {
    if (key == type) return group.get();
  }
  return nullptr;
}

const ResPackHelper::ResDownLoadType* ResPackHelper::TypeMap::Find(int32_t type) const {
  return const_cast<TypeMap*>(this)->Find(type);
}

// Linear: there are at most 63 types.
ResPackHelper::ResDownLoadType& ResPackHelper::TypeMap::GetOrCreate(int32_t type) {
  if (ResDownLoadType* group = Find(type)) return *group;
  m_entries.emplace_back(type, std::make_shared<ResDownLoadType>());
  return *m_entries.back().second;
}

int64_t ResPackHelper::finishSize() const {
  return std::min<int64_t>(m_down_load_size, HttpDownLoadHelper::instance().totalDownSize());
}

void ResPackHelper::Clear() {
  m_package_files.clear();
  m_package_names.clear();
  m_down_load_files.clear();
  m_total.store(0);
  m_finish.store(0);
  m_down_load_size = 0;
  m_compared_size = 0;
  m_finish_size = 0;
}

void ResPackHelper::LoadFinishUpdateType() {
  if (FileUtility::LoadFromLocal(m_finishDownloadSplitRes) == "1") m_hasFinishSplitRes = true;
}

void ResPackHelper::LoadResourcesFiles() {
  const std::string name = std::to_string(VersionHelper::instance().apkVersion().resVersion);
  const auto bytes = engine::Engine::Get().package().LoadBuiltinAsset(name);
  if (!bytes) throw std::runtime_error("the package has no file list \"" + name + "\"");
  // The names index follows the map, also when the list breaks off half-way.
  const auto indexNames = [this] {
    m_package_names.clear();
    m_package_names.reserve(m_package_files.size());
    for (const auto& [key, packed] : m_package_files) m_package_names.emplace(packed, key);
  };
  try {
    ReadFiles(*bytes, m_package_files, false);
  } catch (...) {
    indexNames();
    throw;
  }
  indexNames();
}

void ResPackHelper::LoadCdnFiles(std::span<const uint8_t> bytes, bool checkUpdate) {
  AnalyticsManager::TrackLaunchProcessByData(static_cast<int32_t>(LaunchProcessStepType::TypeCheckResUpdate),
                                             std::to_string(m_down_load_size));
  ReadFiles(bytes, m_cdn_files, checkUpdate);
}

bool ResPackHelper::BeginCompare() {
  AnalyticsManager::TrackLaunchProcessByData(static_cast<int32_t>(LaunchProcessStepType::TypeCheckResUpdate),
                                             std::to_string(m_down_load_size));
  return !m_hasFinishSplitRes && VersionHelper::instance().CheckUseResSplit();
}

void ResPackHelper::CompareCdnFiles(std::span<const uint8_t> bytes, bool useSplit) {
  m_allPresent = Compare(bytes, m_cdn_files, true, useSplit);
}

void ResPackHelper::EndCompare() {
  // Counted here, on the main thread, which reads it every frame.
  m_down_load_size += m_compared_size;
  m_compared_size = 0;
  m_total.store(static_cast<int32_t>(m_down_load_files.size()));
  m_finish.store(0);
  m_finish_size = 0;
  // Downloads into a folder that held no partial file need not look for one before they begin.
  if (m_listedNoPartials) HttpDownLoadHelper::instance().SetNoPartialsIn(CHelper::persistentPathPlatform());
  SaveFinishDownLoadSplit(m_allPresent);
  ResUpdateHelper::instance().BeginDowLoadRes();
}

// One pass over the list. Whether a file is on the device costs a hash look-up: the package's
// names are indexed when its list is read, and the download folder is listed once, the first time
// an entry is not in the package, instead of testing a path per entry.
void ResPackHelper::ReadFiles(std::span<const uint8_t> bytes, std::unordered_map<int32_t, int64_t>& dic,
                              bool checkUpdate) {
  const bool useSplit = !m_hasFinishSplitRes && VersionHelper::instance().CheckUseResSplit();
  m_allPresent = Compare(bytes, dic, checkUpdate, useSplit);
  if (checkUpdate) EndCompare();
}

bool ResPackHelper::Compare(std::span<const uint8_t> bytes, std::unordered_map<int32_t, int64_t>& dic,
                            bool checkUpdate, bool useSplit) {
  dic.clear();
  if (checkUpdate) m_down_load_files.clear();
  bool allPresent = true;

  if (bytes.size() < engine::filelist::kCountBytes) {
    throw std::runtime_error("the file list has " + std::to_string(bytes.size()) + " bytes, too few for its count");
  }
  const int32_t count = std::max(engine::filelist::Count(bytes), 0);
  if (count > ms_maxFileCount) {
    throw std::runtime_error("the file list counts " + std::to_string(count) + " entries, more than " +
                             std::to_string(ms_maxFileCount));
  }
  // Reserve no more than the bytes can hold: a damaged count must not allocate gigabytes.
  const size_t room = engine::filelist::EntriesHeld(bytes);
  const size_t expected = std::min(static_cast<size_t>(count), room);
  dic.reserve(expected);

  PackedNameSet downloaded;
  bool listed = false;
  m_listedNoPartials = false;
  if (checkUpdate) m_down_load_files.reserve(expected);

  for (int32_t i = 0; i < count; ++i) {
    if (static_cast<size_t>(i) >= room) {
      throw std::runtime_error("the file list ends at entry " + std::to_string(i) + " of " + std::to_string(count));
    }
    const auto [key, name] = engine::filelist::EntryAt(bytes, static_cast<size_t>(i));
    if (!dic.emplace(key, name).second) {
      throw std::runtime_error("the file list repeats the key " + std::to_string(key) + " at entry " +
                               std::to_string(i));
    }
    if (!checkUpdate) continue;

    bool present = m_package_names.contains(name);
    if (!present) {
      if (!listed) {
        bool partials = true;
        downloaded = ListStoredFiles(CHelper::persistentPathPlatform(), expected, partials);
        listed = true;
        m_listedNoPartials = !partials;
      }
      present = downloaded.Contains(name);
    }
    const int32_t type = GetResType(name);
    const int32_t size = GetResSize(name);
    bool split = false;
    if (type != 0) {
      split = useSplit;
      ResDownLoadType& totals = m_totalResTypes.GetOrCreate(type);
      if (!split || present) {
        totals.res.push_back({type, name, size});
        totals.totalSize += size;
        totals.finishSize += size;
        Grow(totals.totalCount, 1);
        Grow(totals.finishCount, 1);
      } else {
        allPresent = false;
      }
    }
    if (present) continue;
    if (split) {
      const ResDownLoad file{type, name, size};
      ResDownLoadType& group = m_downLoad_types.GetOrCreate(type);
      group.res.push_back(file);
      Grow(group.totalCount, 1);
      group.totalSize += size;
      ResDownLoadType& totals = *m_totalResTypes.Find(type);
      totals.res.push_back(file);
      Grow(totals.totalCount, 1);
      totals.totalSize += size;
    } else {
      m_down_load_files.push_back(name);
      m_compared_size += size;
    }
  }

  return allPresent;
}

void ResPackHelper::SaveFinishDownLoadSplit(bool finish) {
  UtilityAOT::SaveToLocal(m_finishDownloadSplitRes, finish ? "1" : "0");
}

int64_t ResPackHelper::GetFileCrcName(int32_t crc) const {
  const GameSetup* setup = GameSetup::instance();
  if (setup != nullptr && setup->useUpdate) {
    if (auto it = m_cdn_files.find(crc); it != m_cdn_files.end()) return it->second;
  }
  if (auto it = m_package_files.find(crc); it != m_package_files.end()) return it->second;
  return 0;
}

bool ResPackHelper::CheckFileInPackage(int64_t nameCrc) const { return m_package_names.contains(nameCrc); }

void ResPackHelper::UpdateDownLoadTypeByName(int64_t name) {
  const int32_t type = GetResType(name);
  ResDownLoadType* group = m_downLoad_types.Find(type);
  if (group == nullptr) return;
  const int32_t size = GetResSize(name);
  Grow(group->finishCount, 1);
  group->finishSize += size;
  if (ResDownLoadType* totals = m_totalResTypes.Find(type)) {
    Grow(totals->finishCount, 1);
    totals->finishSize += size;
  }
  if (group->finishCount == group->totalCount) FinishDownLoadType(type);
}

void ResPackHelper::FinishDownLoadType(int32_t type) {
  ResDownLoadType* group = m_downLoad_types.Find(type);
  if (group == nullptr) return;
  group->isDownloading = false;
  // A copy: the handler may ask for the group again, which replaces the stored one.
  if (UtilityAOT::ObjectHandler handle = group->finishHandle) handle(type);
}

bool ResPackHelper::CheckIsDownLoading(int32_t type) const {
  const ResDownLoadType* group = m_downLoad_types.Find(type);
  return group != nullptr && group->isDownloading;
}

int32_t ResPackHelper::GetDownLoadingResTypeNum() const {
  const auto& entries = m_downLoad_types.entries();
  return static_cast<int32_t>(
      std::count_if(entries.begin(), entries.end(), [](const auto& entry) { return entry.second->isDownloading; }));
}

int64_t ResPackHelper::GetTotalDownLoadSizeByType(int32_t type) const {
  const ResDownLoadType* totals = m_totalResTypes.Find(type);
  return totals != nullptr ? totals->totalSize : 0;
}

int64_t ResPackHelper::GetTotalFinishDownLoadSizeByType(int32_t type) const {
  const ResDownLoadType* totals = m_totalResTypes.Find(type);
  return totals != nullptr ? totals->finishSize : 0;
}

}  // namespace tevo

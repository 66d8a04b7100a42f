#include "update/BackgroundVerifier.h"

#include <algorithm>
#include <string>

#include "boot/Logger.h"
#include "config/CHelper.h"
#include "engine/CodeRuntime.h"
#include "engine/Engine.h"
#include "engine/FileSystem.h"
#include "engine/Log.h"
#include "update/HttpDownLoadHelper.h"
#include "update/ReleaseManifest.h"
#include "update/ResPackHelper.h"
#include "update/ResUpdateHelper.h"

namespace tevo {
namespace {

using engine::BackgroundHasher;

constexpr const char* kSetting = "backgroundVerify";
constexpr int kTimeout = 20;  // seconds, as for a start-up file

// The CRC-32 that a packed name carries in its upper 32 bits; 1 stands for both 0 and 1 (the
// tool writes 1 for a content whose CRC-32 is 0), so such a name is checked by its length alone.
constexpr uint32_t kAmbiguousCrc = 1;

}  // namespace

BackgroundVerifier& BackgroundVerifier::instance() {
  static BackgroundVerifier ms_instance;
  return ms_instance;
}

std::vector<BackgroundHasher::Entry> BackgroundVerifier::EntriesOf(
    const ReleaseManifest* manifest, const std::unordered_map<int32_t, int64_t>& cdnFiles, bool contentCrc) {
  const ResPackHelper& packs = ResPackHelper::instance();
  std::vector<BackgroundHasher::Entry> entries;
  if (manifest != nullptr) {
    entries.reserve(manifest->files.size());
    for (const ReleaseManifest::File& file : manifest->files) {
      if (packs.CheckFileInPackage(file.packedName)) continue;
      BackgroundHasher::Entry entry;
      entry.name = file.packedName;
      entry.size = static_cast<uint64_t>(ResPackHelper::GetResSize(file.packedName));
      entry.check = BackgroundHasher::Check::Sha256;
      entry.sha256 = file.sha256;
      entries.push_back(entry);
    }
    return entries;
  }
  entries.reserve(cdnFiles.size());
  for (const auto& [key, name] : cdnFiles) {
    if (name == 0 || packs.CheckFileInPackage(name)) continue;
    BackgroundHasher::Entry entry;
    entry.name = name;
    entry.size = static_cast<uint64_t>(ResPackHelper::GetResSize(name));
    entry.crc32 = static_cast<uint32_t>(static_cast<uint64_t>(name) >> ResPackHelper::ms_bitOffset);
    entry.check = contentCrc && entry.crc32 != kAmbiguousCrc ? BackgroundHasher::Check::Crc32 : BackgroundHasher::Check::Size;
    entries.push_back(entry);
  }
  // Two keys of one content share a stored name: it is read once. Sorted by name, the files are
  // read in the order the folder's names sort, as the manifest's are.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  entries.erase(std::unique(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name == b.name; }),
                entries.end());
  return entries;
}

void BackgroundVerifier::OnUpdate() {
  if (m_phase == Phase::Waiting) {
    // Hand-over: the start-up update is complete and the game's code runs.
    if (!ResUpdateHelper::instance().CheckIsFinish() || engine::CodeRuntime::loadedAssemblies().empty()) return;
    engine::Engine& engine = engine::Engine::Get();
    if (engine.buildSettings().Get(kSetting) != "1") {
      m_phase = Phase::Off;
      return;
    }
    std::vector<BackgroundHasher::Entry> entries =
        EntriesOf(ReleaseManifest::current(), ResPackHelper::instance().cdnFiles(),
                  engine.buildSettings().Get("contentCrc") == "1");
    if (entries.empty()) {
      m_phase = Phase::Off;
      return;
    }
    Start(CHelper::persistentPathPlatform(), std::move(entries), {}, engine.clock().isVirtual());
    return;
  }
  if (m_phase != Phase::Checking) return;
  const bool ended = m_hasher->Poll(m_found);
  for (const BackgroundHasher::Finding& finding : m_found) OnFinding(finding);
  m_found.clear();
  if (!ended) return;
  m_phase = Phase::Done;
  Logger::Debug("BackgroundVerifier checked " + std::to_string(m_hasher->filesChecked()) + " files (" +
                std::to_string(m_hasher->bytesHashed()) + " bytes read, " + std::to_string(m_hasher->filesMissing()) +
                " not stored): " + std::to_string(m_damaged) + " damaged");
}

void BackgroundVerifier::Start(std::string folder, std::vector<BackgroundHasher::Entry> entries,
                               BackgroundHasher::Options options, bool inFrame) {
  m_hasher = std::make_unique<BackgroundHasher>();
  m_hasher->set_inFrame(inFrame);
  m_damaged = 0;
  m_fetchedAgain = 0;
  m_found.clear();
  m_phase = Phase::Checking;
  m_hasher->Start(std::move(folder), std::move(entries), options);
}

void BackgroundVerifier::OnFinding(const BackgroundHasher::Finding& finding) {
  const std::string stored = ResPackHelper::StoredName(finding.name);
  const std::string path = CHelper::persistentPathPlatform() + stored;
  if (finding.verdict == BackgroundHasher::Verdict::Unreadable) {
    engine::Log::Warning("BackgroundVerifier cannot read " + path + ": " + finding.why);
    return;
  }
  ++m_damaged;
  if (!finding.removed) {
    // It stays where it is; the next start's repair or a later check may deal with it.
    engine::Log::Error("BackgroundVerifier " + path + " is damaged (" + finding.why + ") and cannot be removed: " +
                       finding.removeError);
    return;
  }
  engine::Log::Error("BackgroundVerifier " + path + " was damaged (" + finding.why + "); removed, fetched again");
  FetchAgain(finding.name);
}

// As a background group file: the engine checks the length against the packed name and retries
// failed requests by itself.
void BackgroundVerifier::FetchAgain(int64_t name) {
  const std::string stored = ResPackHelper::StoredName(name);
  HttpDownLoadHelper::instance().Apply(
      CHelper::cdnUrlResFolder() + stored,
      [this](const HttpDownLoadBody* data, const std::any& param, bool error) { OnFetched(data, param, error); },
      std::any(name), kTimeout, ResPackHelper::GetResSize(name), false, 0, ResUpdateHelper::PartialPath(stored));
}

void BackgroundVerifier::OnFetched(const HttpDownLoadBody* data, const std::any& param, bool error) {
  if (error || data == nullptr) return;  // a failed attempt: the engine fetches it again
  const int64_t name = std::any_cast<int64_t>(param);
  const std::string stored = ResPackHelper::StoredName(name);
  if (data->size() != static_cast<size_t>(ResPackHelper::GetResSize(name))) {
    FetchAgain(name);  // a file of size 0 is taken as done whatever its length
    return;
  }
  if (const std::string why = ResUpdateHelper::CheckManifest(stored, *data); !why.empty()) {
    engine::Log::Error("BackgroundVerifier " + stored + " refused: " + why);
    data->Refuse();
    return;
  }
  if (!ResUpdateHelper::CheckContent(*data, name)) {
    engine::Log::Error("BackgroundVerifier content check failed for " + stored + "; it is fetched again");
    data->Refuse();
    return;
  }
  ResUpdateHelper::instance().SaveBody(*data, stored,
                                       [this, name](const engine::FileResult& saved) { OnSaved(name, saved); });
}

// A file that cannot be stored now is left to the next start, which finds it missing: retrying
// a failing disk from here would only repeat the failure while the game runs.
void BackgroundVerifier::OnSaved(int64_t name, const engine::FileResult& saved) {
  const std::string stored = ResPackHelper::StoredName(name);
  if (!saved) {
    engine::Log::Error("BackgroundVerifier cannot store " + stored + " again (" + saved.error +
                       "); the next start downloads it");
    return;
  }
  ++m_fetchedAgain;
  ResPackHelper& packs = ResPackHelper::instance();
  packs.set_finish(packs.finish() + 1);
  engine::Log::Info("BackgroundVerifier stored " + stored + " again");
}

}  // namespace tevo

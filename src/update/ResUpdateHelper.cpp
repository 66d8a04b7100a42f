#include "update/ResUpdateHelper.h"

#include <algorithm>
#include <charconv>
#include <exception>

#include "boot/Logger.h"
#include "boot/SetupAOT.h"
#include "config/CHelper.h"
#include "config/Crc.h"
#include "config/FileUtility.h"
#include "config/GameSetup.h"
#include "boot/GlobalAOT.h"
#include "boot/Main.h"
#include "engine/BackgroundJob.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "services/AnalyticsManager.h"
#include "engine/CodeImage.h"
#include "update/FileListCopy.h"
#include "update/HttpDownLoadHelper.h"
#include "update/PatchUpdate.h"
#include "update/ReleaseFloor.h"
#include "update/ReleaseManifest.h"
#include "update/ResPackHelper.h"
#include "update/SpaceCheck.h"
#include "update/VersionHelper.h"

namespace tevo {
namespace {

// Launch steps of the resource update without a name of their own.
constexpr int32_t kStepFileListRequest = 406;  // the CDN file list is requested
constexpr int32_t kStepFileListEmpty = 407;    // the CDN file list came back empty
constexpr int32_t kStepFileListArrived = 408;  // the CDN file list arrived

ResPackHelper& Packs() { return ResPackHelper::instance(); }

// The texts one after another, in one allocation: the addresses and paths of queued files.
std::string Joined(std::string_view a, std::string_view b, std::string_view c = {}) {
  std::string joined;
  joined.reserve(a.size() + b.size() + c.size());
  joined.append(a).append(b).append(c);
  return joined;
}

// The packed name of a stored name; 0 for a text that is not one.
int64_t PackedName(const std::string& stored) {
  int64_t name = 0;
  std::from_chars(stored.data(), stored.data() + stored.size(), name);
  return name;
}

// A body is the whole file when its length is the size field of the packed name. For files
// listed with a size the download engine has checked that already; a file of size 0 is
// downloaded without a check (the engine reads 0 as "any length"), and its whole content is the
// empty body.
bool IsWhole(const HttpDownLoadBody* data, bool error, int64_t name) {
  return data != nullptr && !error && data->size() == static_cast<size_t>(ResPackHelper::GetResSize(name));
}

std::string FileListSize(const HttpDownLoadBody* data) {
  return "FileListSize = " + std::to_string(data != nullptr ? data->size() : 0);
}

// A body that the release manifest does not vouch for is not stored: the refusal is logged and
// the download counts as failed (retried on the next CDN address). True when `data` was refused.
bool RefusedByManifest(const std::string& stored, const HttpDownLoadBody& data) {
  const std::string why = ResUpdateHelper::CheckManifest(stored, data);
  if (why.empty()) return false;
  engine::Log::Error("------------ UpdateState OnResource refused !!! name = " + stored + " : " + why);
  data.Refuse();
  return true;
}

// A body whose content fails its check is refused: the engine retries it from the next address.
bool CheckOrRefuse(const HttpDownLoadBody& data, const std::string& stored, int64_t name) {
  if (ResUpdateHelper::CheckContent(data, name)) return true;
  engine::Log::Error("------------ ResUpdateHelper content check failed !!! name = " + stored +
                     ": the body is not the file's content; it is fetched again");
  data.Refuse();
  return false;
}

constexpr float kStoreRetryDelay = 1.0f;  // seconds before a file that could not be stored is fetched again

// A save that failed for a passing reason is not retried at once either: the download just queued
// waits a second, as a failed download waits its own delay.
void DelayLastQueued() { HttpDownLoadHelper::instance().cache().back()->delayReload = kStoreRetryDelay; }

}  // namespace

ResUpdateHelper& ResUpdateHelper::instance() {
  static ResUpdateHelper ms_instance;
  return ms_instance;
}

void ResUpdateHelper::Start() {
  set_state(UpdateState::StateStart);
  m_writer.set_inFrame(engine::Engine::Get().clock().isVirtual());
  PatchUpdate::instance().set_inFrame(engine::Engine::Get().clock().isVirtual());
  ResPackHelper& packs = Packs();
  packs.Clear();
  packs.LoadFinishUpdateType();
  packs.LoadResourcesFiles();
  if (GameSetup::instance()->useUpdate) {
    ApplyFileList();
  } else {
    Finish();
  }
}

// Without a length in the version record, the list may be as long as the longest list that
// ReadFiles accepts.
void ResUpdateHelper::ApplyFileList() {
  AnalyticsManager::TrackLaunchProcessByData(kStepFileListRequest, "");
  const VersionHelper::VersionData cdn = VersionHelper::instance().cdnVersion();
  HttpDownLoadHelper::instance().Apply(
      VersionHelper::FreshAddress(std::to_string(cdn.resVersion)),
      [this](const HttpDownLoadBody* data, const std::any& param, bool error) { OnFileList(data, param, error); },
      std::any(cdn.resVersion), 10, cdn.fileListSize, true, ResPackHelper::ms_maxFileListBytes);
}

void ResUpdateHelper::OnFileList(const HttpDownLoadBody* data, const std::any&, bool error) {
  if (data != nullptr && !error && !data->empty()) {
    AnalyticsManager::TrackLaunchProcessByData(kStepFileListArrived, FileListSize(data));
    if (const ReleaseManifest* manifest = ReleaseManifest::current();
        manifest != nullptr && engine::Sha256(data->bytes()) != manifest->fileList) {
      engine::Log::Error("------------ ResUpdateHelper OnFileList refused: its SHA-256 is not the release manifest's");
      data->Refuse();
      return;
    }
    // The body is valid during this call only: the comparison, which may outlast it, has a copy.
    const std::span<const uint8_t> bytes = data->bytes();
    GlobalAOT::main()->StartCoroutine(CompareFileList(std::vector<uint8_t>(bytes.begin(), bytes.end())));
    return;
  }
  AnalyticsManager::TrackLaunchProcessByData(kStepFileListEmpty, FileListSize(data));
  Logger::Error("------------ ResUpdateHelper OnFileList error !!!");
  set_state(UpdateState::StateNetAnomaly);
}

void ResUpdateHelper::BeginDowLoadRes() {
  if (Packs().total() != 0) {
    SpaceCheck::instance().Begin(Packs().downLoadSize());
    DownLoadRes();
  } else {
    Finish();
  }
}

// A list of tens of thousands of files takes tens of milliseconds to read and compare: that runs
// off the main thread, and the frames go on meanwhile.
engine::Routine ResUpdateHelper::CompareFileList(std::vector<uint8_t> list) {
  std::string failure;
  try {
    const bool useSplit = Packs().BeginCompare();
    const engine::BackgroundJob compare = engine::BackgroundJob::Start([&] {
      try {
        Packs().CompareCdnFiles(list, useSplit);
      } catch (const std::exception& e) {
        failure = e.what();
        if (failure.empty()) failure = "unknown error";
      }
    });
    if (!compare.isDone()) {
      engine::WaitUntil compared{[job = &compare] { return job->isDone(); }};
      co_await compared;
    }
    if (failure.empty()) {
      Packs().EndCompare();
      // Kept so that the stored files can be checked against it later; a failure is only logged.
      FileListCopy::Save(m_writer, CHelper::persistentPathPlatform(), VersionHelper::instance().cdnVersion().resVersion,
                         list);
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    Logger::Error("------------ ResUpdateHelper OnFileList parse error !!! : {0}", failure);
    set_state(UpdateState::StateNetAnomaly);
  }
}

// Everything is queued, a bounded number a frame; the engine's parallel limit decides how many run.
void ResUpdateHelper::DownLoadRes() {
  HttpDownLoadHelper::instance().ResetDownLoadSize();
  ++m_queueRound;
  const std::vector<int64_t>& files = Packs().downLoadFiles();
  const size_t now = std::min(files.size(), ms_queuedPerFrame);
  for (size_t i = 0; i < now; ++i) ApplyResource(files[i]);
  if (now < files.size()) GlobalAOT::main()->StartCoroutine(QueueResources(now));
}

engine::Routine ResUpdateHelper::QueueResources(size_t from) {
  // A later hand-over (a new comparison) takes the place of this one.
  const uint32_t round = m_queueRound;
  for (;;) {
    co_await engine::NextFrame{};
    const std::vector<int64_t>& files = Packs().downLoadFiles();
    if (round != m_queueRound || from >= files.size()) co_return;
    const size_t end = std::min(files.size(), from + ms_queuedPerFrame);
    for (; from < end; ++from) ApplyResource(files[from]);
  }
}

// The caller's value is the packed name itself, which the record holds without an allocation;
// the stored name is made again when the file arrives.
void ResUpdateHelper::OnUpdate() {
  m_writer.Poll();
  PatchUpdate::instance().OnUpdate();
}

void ResUpdateHelper::ApplyResource(int64_t name) {
  // A changed file the device holds an earlier copy of may come as a patch against it; a patch
  // given up brings the whole file after all, counted at its own size again.
  if (const ReleasePatches::Patch* patch = PatchUpdate::instance().Choose(name)) {
    const int64_t saving = ResPackHelper::GetResSize(name) - static_cast<int64_t>(patch->size);
    Packs().AddDownLoadSize(-saving);
    PatchUpdate::instance().Fetch(*patch, [this, name, saving](const std::string& failure) {
      if (failure.empty()) {
        OnResourceSaved(name, engine::FileResult{});
        return;
      }
      Packs().AddDownLoadSize(saving);
      ApplyResource(name);
    });
    return;
  }
  char text[24];
  const std::string_view stored(text, static_cast<size_t>(std::to_chars(text, text + sizeof text, name).ptr - text));
  HttpDownLoadHelper::instance().Apply(
      Joined(CHelper::cdnUrlResFolder(), stored),
      [this](const HttpDownLoadBody* data, const std::any& param, bool error) { OnResource(data, param, error); },
      std::any(name), 20, ResPackHelper::GetResSize(name), false, 0, PartialPath(stored));
}

// A file counts only once it is stored. A body of the wrong length that the engine flagged is
// retried by the engine; one that it took as done (a file of size 0) is refused, so that the
// engine retries it as a failed attempt, with its back-off; a file that cannot be stored goes back
// through the engine from here.
void ResUpdateHelper::OnResource(const HttpDownLoadBody* data, const std::any& param, bool error) {
  const int64_t name = std::any_cast<int64_t>(param);
  const std::string stored = ResPackHelper::StoredName(name);
  if (!IsWhole(data, error, name)) {
    Logger::Error("------------ UpdateState OnResource error !!! name = {0}", stored);
    set_state(UpdateState::StateNetAnomaly);
    if (!error && data != nullptr) data->Refuse();
    return;
  }
  if (RefusedByManifest(stored, *data) || !CheckOrRefuse(*data, stored, name)) {
    set_state(UpdateState::StateNetAnomaly);
    return;
  }
  SaveBody(*data, stored, [this, name](const engine::FileResult& saved) { OnResourceSaved(name, saved); });
}

// A durable save ends off the main thread; a file counts in the frame it is heard of (in-frame
// on the virtual clock: within the download's callback, as before).
void ResUpdateHelper::SaveBody(const HttpDownLoadBody& body, const std::string& stored,
                               engine::BackgroundWriter::Done saved) {
  std::string path = CHelper::persistentPathPlatform() + stored;
  auto logged = [path, saved = std::move(saved)](const engine::FileResult& result) {
    if (!result) engine::Log::Error("------------ ResUpdateHelper SaveResToLocal error !!! path = " + path + " : " + result.error);
    saved(result);
  };
  if (!body.file().empty()) {
    // The partial file stays out of other downloads' reach until the rename is heard of.
    body.Take();
    std::string partial(body.file());
    HttpDownLoadHelper::instance().HoldPartial(partial);
    CommitPartial(HeldSave{std::move(partial), std::move(path), static_cast<int64_t>(body.size()), std::move(logged)});
  } else {
    m_writer.Write(std::vector<uint8_t>(body.bytes().begin(), body.bytes().end()), std::move(path), std::move(logged));
  }
}

void ResUpdateHelper::CommitPartial(HeldSave save) {
  std::string partial = save.partial, path = save.path;
  auto committed = [this, save = std::move(save)](const engine::FileResult& result) mutable {
    // The checked bytes are still there: once the storage serves again they are renamed into
    // place instead of being fetched again.
    if (!result && engine::FileSystem::IsFile(save.partial) && SpaceCheck::instance().OnSaveFailed(result, save.size)) {
      engine::Log::Error("------------ ResUpdateHelper SaveResToLocal error !!! path = " + save.path + " : " +
                         result.error + "; it is stored once the storage serves again");
      m_heldSaves.push_back(std::move(save));
      return;
    }
    HttpDownLoadHelper::instance().ReleasePartial(save.partial);
    save.saved(result);
  };
  m_writer.Commit(std::move(partial), std::move(path), std::move(committed));
}

void ResUpdateHelper::RetryHeldSaves() {
  std::vector<HeldSave> held;
  held.swap(m_heldSaves);
  for (HeldSave& save : held) CommitPartial(std::move(save));
}

void ResUpdateHelper::OnResourceSaved(int64_t name, const engine::FileResult& saved) {
  if (!saved) {
    ApplyResource(name);
    // A full or unwritable disk holds the download engine until it serves again, with its tip.
    if (SpaceCheck::instance().OnSaveFailed(saved, ResPackHelper::GetResSize(name))) return;
    set_state(UpdateState::StateNetAnomaly);
    VersionHelper::instance().set_state(VersionState::StateNetAnomaly);
    DelayLastQueued();
    return;
  }
  SpaceCheck::instance().OnStored(ResPackHelper::GetResSize(name));
  ResPackHelper& packs = Packs();
  packs.set_finish(packs.finish() + 1);
  OnUpdateFinish();
}

void ResUpdateHelper::OnUpdateFinish() {
  if (Packs().finish() == Packs().total()) Finish();
}

void ResUpdateHelper::Finish() {
  // Every file of the verified release is stored: from now on nothing older is taken.
  if (const ReleaseManifest* manifest = ReleaseManifest::current()) ReleaseFloor::Raise(manifest->resVersion);
  AnalyticsManager::TrackLaunchProcess(LaunchProcessStepType::TypeCheckResUpdateSucc, "");
  set_state(UpdateState::StateFinish);
  VersionHelper::instance().set_state(VersionState::StateResUpdateFinish);
}

namespace {

bool ContentCrcOn() {
  const engine::Engine* engine = engine::Engine::TryGet();
  return engine != nullptr && engine->buildSettings().Get("contentCrc") == "1";
}

bool CrcMatches(uint32_t crc, int64_t name) {
  return static_cast<uint32_t>(static_cast<uint64_t>(name) >> ResPackHelper::ms_bitOffset) == (crc != 0 ? crc : 1);
}

}  // namespace

bool ResUpdateHelper::IsContentOf(std::span<const uint8_t> body, int64_t name) {
  return CrcMatches(Crc::Compute(body.data(), body.size()), name);
}

bool ResUpdateHelper::CheckContent(const HttpDownLoadBody& body, int64_t name) {
  if (!ContentCrcOn()) return true;
  if (body.digest() == nullptr) return IsContentOf(body.bytes(), name);
  return CrcMatches(body.digest()->crc32, name);
}

std::string ResUpdateHelper::CheckManifest(const std::string& stored, const HttpDownLoadBody& body) {
  if (ReleaseManifest::current() == nullptr) return {};
  if (body.digest() != nullptr) return ReleaseManifest::CheckBodyDigest(stored, body.digest()->sha256);
  return ReleaseManifest::CheckBody(stored, body.bytes());
}

std::string ResUpdateHelper::PartialPath(std::string_view stored) {
  return Joined(CHelper::persistentPathPlatform(), stored, kPartialSuffix);
}

engine::FileResult ResUpdateHelper::SaveResToLocal(std::span<const uint8_t> data, const std::string& path) {
  engine::FileResult saved = FileUtility::SaveFile(data, path);
  if (!saved) engine::Log::Error("------------ ResUpdateHelper SaveResToLocal error !!! path = " + path + " : " + saved.error);
  return saved;
}

engine::FileResult ResUpdateHelper::SaveResToLocal(const HttpDownLoadBody& body, const std::string& path) {
  if (body.file().empty()) return SaveResToLocal(body.bytes(), path);
  engine::FileResult saved = FileUtility::StoreFile(std::string(body.file()), path);
  if (!saved) engine::Log::Error("------------ ResUpdateHelper SaveResToLocal error !!! path = " + path + " : " + saved.error);
  return saved;
}

void ResUpdateHelper::DownLoadResByAll(UtilityAOT::ObjectHandler handle) {
  DownLoadResByAllLimitSpeed(std::move(handle), true);
}

void ResUpdateHelper::DownLoadResByAllLimitSpeed(UtilityAOT::ObjectHandler handle, bool limitSpeed) {
  std::vector<int32_t> types;
  for (const auto& entry : Packs().downLoadTypes().entries()) types.push_back(entry.first);
  for (const int32_t type : types) {
    DownLoadResByTypeLimitSpeedOrder(type, handle, limitSpeed, 0, SetupAOT::defaultDownLoadSpeed);
  }
}

void ResUpdateHelper::DownLoadResByTypeLimitSpeed(int32_t type, UtilityAOT::ObjectHandler handle, bool limitSpeed,
                                                  int32_t speed) {
  DownLoadResByTypeLimitSpeedOrder(type, std::move(handle), limitSpeed, 0, speed);
}

// The speed arguments are accepted for the game code and have no effect: the download engine has
// no rate limit.
void ResUpdateHelper::DownLoadResByTypeLimitSpeedOrder(int32_t type, UtilityAOT::ObjectHandler handle,
                                                       bool limitSpeed, int32_t order, int32_t speed) {
  ResPackHelper& packs = Packs();
  if (packs.CheckResTypeFinish(type)) return;
  ResPackHelper::ResDownLoadType* group = packs.GetDownLoadByType(type);
  if (group == nullptr) return;
  group->finishHandle = std::move(handle);
  if (group->isDownloading) return;
  group->isDownloading = true;
  for (const ResPackHelper::ResDownLoad& file : group->res) {
    ApplyResourceByType(ResPackHelper::StoredName(file.name), limitSpeed, order, file.size, speed);
  }
}

// The expected length is the size field of the stored name (not `resSize`, which the game code
// passes), so that the engine checks it as for a start-up file: a body of another length is a
// failed download, retried after its delay and lowering the parallel limit.
void ResUpdateHelper::ApplyResourceByType(const std::string& name, bool, int32_t, int64_t, int32_t) {
  HttpDownLoadHelper::instance().Apply(
      CHelper::cdnUrlResFolder() + name,
      [this](const HttpDownLoadBody* data, const std::any& param, bool error) {
        OnResourceByType(data, param, error);
      },
      std::any(name), 100, ResPackHelper::GetResSize(PackedName(name)), false, 0, PartialPath(name));
}

// A background file that is short or cannot be stored is neither counted nor recorded, and comes
// again: a body the engine flagged is retried by the engine; one it took as done (a file of size
// 0) is refused and so retried by the engine with its back-off, and a file that cannot be stored
// goes back through the engine from here after a second. The foreground states are left alone,
// since the start-up update is over.
void ResUpdateHelper::OnResourceByType(const HttpDownLoadBody* data, const std::any& param, bool error) {
  const auto& stored = std::any_cast<const std::string&>(param);
  const int64_t name = PackedName(stored);
  if (!IsWhole(data, error, name)) {
    Logger::Error("------------ UpdateState OnResource error !!! name = {0}", stored);
    if (!error && data != nullptr) data->Refuse();
    return;
  }
  if (RefusedByManifest(stored, *data) || !CheckOrRefuse(*data, stored, name)) return;
  SaveBody(*data, stored,
           [this, stored, name](const engine::FileResult& saved) { OnResourceByTypeSaved(stored, name, saved); });
}

void ResUpdateHelper::OnResourceByTypeSaved(const std::string& stored, int64_t name, const engine::FileResult& saved) {
  if (!saved) {
    ApplyResourceByType(stored, true, 0, 0, 0);
    if (!SpaceCheck::instance().OnSaveFailed(saved, ResPackHelper::GetResSize(name))) DelayLastQueued();
    return;
  }
  ResPackHelper& packs = Packs();
  packs.set_finish(packs.finish() + 1);
  const std::lock_guard lock(m_resFinishLock);
  m_resFinishList.push_back(name);
}

// Last to first, as they are taken off the end of the list.
void ResUpdateHelper::Update() {
  std::vector<int64_t> finished;
  {
    const std::lock_guard lock(m_resFinishLock);
    if (m_resFinishList.empty()) return;
    finished.swap(m_resFinishList);
  }
  ResPackHelper& packs = Packs();
  for (auto it = finished.rbegin(); it != finished.rend(); ++it) packs.UpdateDownLoadTypeByName(*it);
}

}  // namespace tevo

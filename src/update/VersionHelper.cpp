#include "update/VersionHelper.h"

#include <cstring>
#include <optional>
#include <stdexcept>

#include "boot/Logger.h"
#include "boot/SetupAOT.h"
#include "boot/StateMachine.h"
#include "config/GameSetup.h"
#include "config/UtilityAOT.h"
#include "engine/CodeImage.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Time.h"
#include "services/AnalyticsManager.h"
#include "ui/UpdateCodeAndResources.h"
#include "update/HttpDownLoadHelper.h"
#include "update/ReleaseFloor.h"
#include "update/PatchUpdate.h"
#include "update/ReleaseManifest.h"
#include "update/ReleasePatches.h"
#include "update/ResUpdateHelper.h"

namespace tevo {
namespace {

// The version file is 16 bytes; anything much longer is not one, and is not held in memory.
constexpr int64_t kMaxVersionFileBytes = 4096;

}  // namespace

VersionHelper& VersionHelper::instance() {
  static VersionHelper ms_instance;
  return ms_instance;
}

std::string VersionHelper::FreshAddress(const std::string& relative) {
  return relative + "?time=" + std::to_string(engine::Time::LocalNowTicks());
}

void VersionHelper::ReadVersionFile(std::span<const uint8_t> bytes, VersionData& out) {
  int32_t* fields[] = {&out.major, &out.minor, &out.svn, &out.resVersion};
  for (size_t i = 0; i < 4; ++i) {
    // Checked per field, so a 10-byte file stores `major` and `minor` and throws at the third
    // field, which needs 12 bytes.
    if (bytes.size() < (i + 1) * 4) {
      throw std::runtime_error("the version file has " + std::to_string(bytes.size()) + " bytes, not 16");
    }
    std::memcpy(fields[i], bytes.data() + i * 4, 4);  // little-endian, as the machine
  }
}

void VersionHelper::LoadVersions() {
  set_state(VersionState::StateVersion);
  LoadApkVersion();
  if (ReleaseFloor::IsEnforced()) ReleaseFloor::LogIfUnproven();
  if (GameSetup::instance()->useUpdate) {
    LoadCdnVersion();
  } else {
    m_done = true;
    ResUpdateHelper::instance().Start();
  }
}

void VersionHelper::LoadApkVersion() {
  const auto bytes = engine::Engine::Get().package().LoadBuiltinAsset(m_version_name);
  if (!bytes) throw std::runtime_error("the package has no built-in asset \"" + m_version_name + "\"");
  ReadVersionFile(*bytes, m_apk_version);
}

void VersionHelper::LoadCdnVersion() {
  UtilityAOT::ReportEvent("request_cdn_version");
  AnalyticsManager::TrackLaunchProcessByData(403, "");
  const GameSetup* setup = GameSetup::instance();
  // Every build asks for the version file under a new address: a release build behind a CDN edge
  // would otherwise be served the version of before a publish.
  const int timeout = setup->useSdk && setup->IsRelease() ? 20 : 10;
  HttpDownLoadHelper::instance().Apply(
      FreshAddress(m_version_name), [this](const HttpDownLoadBody* data, const std::any& param, bool error) { OnVersion(data, param, error); },
      std::string("version"), timeout, 0, true, kMaxVersionFileBytes);
}

void VersionHelper::OnVersion(const HttpDownLoadBody* data, const std::any&, bool error) {
  UtilityAOT::ReportEvent("request_cdn_version_succ");
  // An empty body counts as a failed download, like an error or a null `data`.
  if (data != nullptr && !error && !data->empty()) {
    AnalyticsManager::TrackLaunchProcessByData(405, "VersionSize = " + std::to_string(data->size()));
    m_done = true;
    try {
      ReadVersionFile(data->bytes(), m_cdn_version);
      if (ReleaseFloor::IsEnforced()) {
        // Not done before the manifest has vouched for this version file.
        m_done = false;
        // A refusal sets no state, so `OnUpdate` does not begin the update while the file is
        // fetched again.
        if (const std::string refused = ReleaseFloor::Check("version file", m_cdn_version.resVersion);
            !refused.empty()) {
          engine::Log::Error("------------ VersionHelper OnVersion " + refused);
          data->Refuse();
          return;
        }
        // Copied because `OnManifest` hashes these exact bytes after this callback has returned.
        m_versionBytes.assign(data->bytes().begin(), data->bytes().end());
        LoadManifest();
        return;
      }
      set_state(GameSetup::instance()->useUpdate ? VersionState::StateResUpdateBegin : VersionState::StateResUpdateFinish);
    } catch (const std::exception& e) {
      // Takes back the `m_done` set before parsing, since a short file throws out of
      // `ReadVersionFile`.
      m_done = false;
      Logger::Error("------------ VersionHelper OnVersion parse error !!! : {0}", e.what());
      set_state(VersionState::StateNetAnomaly);
    }
    return;
  }
  AnalyticsManager::TrackLaunchProcessByData(404, "VersionSize = " + std::to_string(data != nullptr ? data->size() : 0));
  Logger::Error("------------ VersionHelper OnVersion error !!!");
  set_state(VersionState::StateNetAnomaly);
}

void VersionHelper::LoadManifest() {
  const int32_t resVersion = m_cdn_version.resVersion;
  HttpDownLoadHelper::instance().Apply(
      FreshAddress(ReleaseManifest::NameOf(resVersion)),
      [this](const HttpDownLoadBody* data, const std::any& param, bool error) { OnManifest(data, param, error); },
      std::any(resVersion), 10, 0, true, ReleaseManifest::MaxBytes());
}

void VersionHelper::OnManifest(const HttpDownLoadBody* data, const std::any&, bool) {
  const int32_t resVersion = m_cdn_version.resVersion;
  const std::string key = engine::Engine::Get().buildSettings().Get("codeSigningPublicKey");
  std::string why;
  std::optional<ReleaseManifest> manifest =
      data != nullptr ? ReleaseManifest::Decode(data->bytes(), key, why) : std::nullopt;
  if (manifest && manifest->resVersion != resVersion) {
    why = ReleaseFloor::Check("release manifest", manifest->resVersion);
    if (why.empty()) {
      why = "release manifest of resource version " + std::to_string(manifest->resVersion) + " for the version file's " +
            std::to_string(resVersion);
    }
    manifest.reset();
  }
  if (!manifest) {
    engine::Log::Error("------------ VersionHelper OnManifest refused: " + why);
    if (data != nullptr) data->Refuse();
    return;
  }
  if (manifest->versionFile != engine::Sha256(m_versionBytes)) {
    // The manifest is the release's; the version file that named it is not: fetch that again,
    // after a wait that grows while the two keep disagreeing (both downloads themselves
    // succeeded, so the download engine's back-off does not see this refusal).
    engine::Log::Error("------------ VersionHelper OnManifest refused the version file: its SHA-256 is not the "
                       "release manifest's");
    const double wait = m_versionRefusals.OnFailed(GameSetup::instance()->GetCdnIndex(), engine::Time::time(),
                                                   HttpDownLoadHelper::Addresses(), HttpDownLoadHelper::RandomUnit());
    GameSetup::instance()->UpdateCdnIndex();
    LoadCdnVersion();
    HttpDownLoadHelper::instance().cache().back()->delayReload = static_cast<float>(wait);
    return;
  }
  m_versionRefusals.OnProgress();
  ReleaseManifest::set_current(std::move(manifest));
  PatchUpdate::instance().Clear();
  if (GameSetup::instance()->useUpdate && PatchUpdate::Enabled() && ReleasePatches::ReferenceIn(m_versionBytes)) {
    LoadPatchList();
    return;
  }
  BeginUpdate();
}

void VersionHelper::BeginUpdate() {
  m_done = true;
  set_state(GameSetup::instance()->useUpdate ? VersionState::StateResUpdateBegin : VersionState::StateResUpdateFinish);
}

// The list is one more small download of the version's: it is retried as they are. Its address
// holds one content for ever (the version file names its digest), so no fresh address is needed.
void VersionHelper::LoadPatchList() {
  const std::optional<ReleasePatches::Reference> reference = ReleasePatches::ReferenceIn(m_versionBytes);
  HttpDownLoadHelper::instance().Apply(
      ReleasePatches::NameOf(m_cdn_version.resVersion),
      [this](const HttpDownLoadBody* data, const std::any& param, bool error) { OnPatchList(data, param, error); },
      std::any(m_cdn_version.resVersion), 10, static_cast<int64_t>(reference->size), true, reference->size);
}

// The patches only save bytes: a list that is not the one the signed version file names, or that
// cannot be read, leaves the update to whole files (with one log line) instead of holding it.
void VersionHelper::OnPatchList(const HttpDownLoadBody* data, const std::any&, bool) {
  const std::optional<ReleasePatches::Reference> reference = ReleasePatches::ReferenceIn(m_versionBytes);
  std::string why = "its SHA-256 is not the one the version file names";
  std::optional<ReleasePatches> patches;
  if (data != nullptr && reference && engine::Sha256(data->bytes()) == reference->sha256) {
    patches = ReleasePatches::Decode(data->bytes(), why);
  }
  if (!patches || patches->resVersion != m_cdn_version.resVersion) {
    engine::Log::Error("------------ VersionHelper OnPatchList unreadable, every file is downloaded whole: " +
                       (patches ? "it is the list of resource version " + std::to_string(patches->resVersion) : why));
    patches.reset();
  }
  PatchUpdate::instance().set_patches(std::move(patches));
  BeginUpdate();
}

void VersionHelper::OnUpdate() {
  switch (state()) {
    case VersionState::StateResUpdateBegin:
      // The state moves on before `Start`, so the update is started once and a state set during
      // `Start` is not overwritten.
      set_state(VersionState::StateResUpdate);
      ResUpdateHelper::instance().Start();
      break;
    case VersionState::StateResUpdateFinish:
      set_state(VersionState::StateNone);
      StateMachine::instance().SetActiveState(SetupAOT::stateGame);
      break;
    case VersionState::StateApkUpdate:
      // This state and the two below are not left here, so the screen is told again on each call
      // while they last.
      UpdateCodeAndResources::SetState(UpdateCodeAndResources::State::StateConfirmUpdateApk);
      break;
    case VersionState::StateResUpdate:
      UpdateCodeAndResources::SetState(UpdateCodeAndResources::State::StateUpdateResource);
      break;
    case VersionState::StateNetAnomaly:
      UpdateCodeAndResources::SetState(UpdateCodeAndResources::State::StateNetError);
      break;
    default:
      break;
  }
}

}  // namespace tevo

#include "update/GameState.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "boot/Format.h"
#include "boot/GlobalAOT.h"
#include "boot/Logger.h"
#include "boot/Main.h"
#include "config/CHelper.h"
#include "config/Crc.h"
#include "engine/AssetBundle.h"
#include "engine/BackgroundJob.h"
#include "engine/CodeImage.h"
#include "engine/CodeRuntime.h"
#include "engine/Engine.h"
#include "engine/FileSystem.h"
#include "engine/GameObject.h"
#include "engine/Log.h"
#include "engine/Text.h"
#include "ui/UpdateCodeAndResources.h"
#include "update/HttpDownLoadHelper.h"
#include "update/ReleaseManifest.h"
#include "update/ResPackHelper.h"
#include "update/ResUpdateHelper.h"

namespace tevo {
namespace {

using engine::ToLowerAscii;

std::vector<std::string> SplitNames(const std::string& list) {
  const std::vector<std::string_view> items = engine::SplitByComma(list);
  return {items.begin(), items.end()};
}

// The tip the player sees while the game code cannot be loaded.
constexpr const char* kConnectionTip = "无法连接到服务器";
// Seconds before a bundle that could not be stored is fetched again, as for start-up files.
constexpr float kStoreRetryDelay = 1.0f;

// Seconds before the second fetch of a bundle whose downloaded copy keeps being refused; it
// doubles with each further fetch up to the cap, and each wait is cut by up to half at random, so
// that devices refused together do not come back together. The first fetch goes at once: a copy
// damaged on the device is mended by it.
constexpr float kFirstFetchAgainDelay = 1.0f;
constexpr float kMaxFetchAgainDelay = 60.0f;

// Why an image that its runtime accepts is still not the one to load in `bundleName`: it is of an
// older form (naming nothing, or naming a release instead of its content), or names another bundle.
std::string CheckIdentity(const std::string& bundleName, std::span<const uint8_t> image) {
  const engine::VerifiedImage verified =
      engine::VerifyImage(image, engine::Engine::Get().buildSettings().Get("codeSigningPublicKey"));
  if (!verified.ok) return verified.error;
  if (verified.form == engine::ImageForm::Unnamed) {
    return "the image names no bundle and no release (an image of the older form TEVOIMG1)";
  }
  if (verified.form == engine::ImageForm::Release) {
    return "the image names a release, not its content (an image of the older form TEVOIMG2)";
  }
  if (verified.identity.bundle != bundleName) {
    return "the image was signed for bundle " + verified.identity.bundle + ", not " + bundleName;
  }
  return {};
}

// The SHA-256 of the downloaded bundle `file`, for the check against the release manifest; the
// error when it cannot be read. Mapped, not copied: the bytes are hashed once. Safe off the main
// thread.
std::string DigestBundleFile(const GameState::FileUrl& file, ReleaseManifest::Digest& sha256) {
  engine::FileMapping mapping;
  if (const engine::FileResult opened = engine::FileMapping::Open(file.url, mapping); !opened) return opened.error;
  sha256 = engine::Sha256(mapping.bytes());
  return {};
}

// "" when the downloaded bundle `file`, of the SHA-256 `sha256`, is the file the current release
// manifest lists under its stored name (or no manifest is current); otherwise why not.
std::string CheckAgainstManifest(const GameState::FileUrl& file, const ReleaseManifest::Digest& sha256) {
  const std::string why = ReleaseManifest::CheckBodyDigest(file.crc, sha256);
  return why.empty() ? why : "the downloaded copy is not the release's: " + why;
}

}  // namespace

GameState::GameState() {
  const auto& settings = engine::Engine::Get().buildSettings();
  m_codeBunlde = settings.Get("codeBundle");
  m_aotAssemblies = SplitNames(settings.Get("aotAssemblies"));
}

void GameState::OnEnter() {
  Logger::Debug("----------- GameState OnEnter");
  RequestAssemblies(nullptr);
}

void GameState::OnExit() { Logger::Debug("----------- GameState OnExit"); }

void GameState::RequestAssemblies(const std::vector<std::string>* dlls) {
  --m_repeatNum;
  // A copy: the list may be the failure list, which the next frame empties.
  const std::vector<std::string> batch = dlls != nullptr ? *dlls : m_aotAssemblies;
  m_remainNum = static_cast<int32_t>(batch.size());
  for (const std::string& name : batch) {
    GlobalAOT::main()->StartCoroutine(
        RequestAssembly(ToLowerAscii(name), [this](std::span<const uint8_t> data) { OnMetadata(data); }));
  }
}

void GameState::RequestCodeBundle() {
  GlobalAOT::main()->StartCoroutine(
      RequestAssembly(ToLowerAscii(m_codeBunlde), [this](std::span<const uint8_t> data) { OnCode(data); }));
}

engine::Routine GameState::RequestAssembly(std::string bundleName, AssemblyHandler handle) {
  const FileUrl file = GetFileUrl(bundleName);
  engine::AssetBundleCreateRequest request = engine::AssetBundle::LoadFromFileAsync(file.url);
  engine::WaitUntil loaded{[request] { return request.isDone(); }};
  co_await loaded;

  // The copy in the download folder is the one that can be fetched again.
  const bool downloaded = file.url == CHelper::GetBundlePath(bundleName, file.crc);
  std::string failure;
  bool fetchAgain = false;
  if (engine::AssetBundle* bundle = request.assetBundle()) {
    try {
      const auto assets = bundle->LoadAllAssets();
      // The signature checks and the hash of a downloaded copy take tens of milliseconds for a
      // large image: they run off the main thread while the frames go on. The job reads only the
      // assets and the file, and writes only these locals.
      const bool digestFile = downloaded && ReleaseManifest::current() != nullptr;
      ReleaseManifest::Digest sha256{};
      std::string readError;
      std::vector<engine::CheckedAssembly> checkedCode;
      {
        const engine::BackgroundJob checks = engine::BackgroundJob::Start([&] {
          try {
            failure = CheckAssets(bundleName, assets, fetchAgain, &checkedCode);
            if (failure.empty() && digestFile) readError = DigestBundleFile(file, sha256);
          } catch (const std::exception& e) {
            failure = e.what();
          }
        });
        if (!checks.isDone()) {  // done at once on the virtual clock: no frame is added
          engine::WaitUntil checked{[job = &checks] { return job->isDone(); }};
          co_await checked;
        }
      }
      if (failure.empty() && digestFile) {
        failure = readError.empty() ? CheckAgainstManifest(file, sha256) : readError;
        fetchAgain = !failure.empty();
      }
      if (failure.empty()) {
        for (size_t i = 0; i < assets.size(); ++i) {
          m_checkedCode = i < checkedCode.size() ? &checkedCode[i] : nullptr;
          if (handle) handle(assets[i]->bytes());
          m_checkedCode = nullptr;
          bundle->UnloadAsset(*assets[i]);
        }
        bundle->Unload(true);
        co_return;
      }
    } catch (const std::exception& e) {
      failure = e.what();
    }
    bundle->Unload(true);
  } else {
    failure = request.error();
    fetchAgain = request.isDamaged();
  }
  // A refused copy in the download folder stays refused however often it is read again.
  if (fetchAgain && downloaded) {
    FetchAgain(bundleName, file, failure);
    co_return;
  }
  // From the fourth metadata batch on every failure is reported; before that, only a bundle's
  // first failure with a given reason, so that the log says why without a line per frame.
  std::string& lastFailure = m_lastFailure[bundleName];
  if (m_repeatNum <= 0 || lastFailure != failure) {
    engine::Log::Error(Format("GameState RequestAssembly Error : {0}, Msg = {1}", bundleName, failure));
    lastFailure = failure;
  }
  if (m_repeatNum <= 0) {
    UpdateCodeAndResources::SetErrorStateAndTips(UpdateCodeAndResources::State::StateNetError, kConnectionTip);
  }
  RecordFailure(bundleName);
}

std::string GameState::CheckAssets(const std::string& bundleName,
                                   const std::vector<std::shared_ptr<engine::TextAsset>>& assets,
                                   bool& fetchAgain, std::vector<engine::CheckedAssembly>* checkedCode) const {
  const bool code = bundleName == ToLowerAscii(m_codeBunlde);
  for (const auto& asset : assets) {
    const char* what = code ? "code refused: " : "metadata refused: ";
    if (code) {
      engine::CheckedAssembly checked = engine::CodeRuntime::CheckAssemblyForLoad(asset->bytes());
      const engine::AssemblyCheck check = checked.check();
      if (checkedCode != nullptr) checkedCode->push_back(std::move(checked));
      if (!check.error.empty()) {
        fetchAgain = check.damaged;
        return what + check.error + " (entry " + asset->name() + ")";
      }
    } else {
      const auto status = engine::HotUpdateRuntime::CheckMetadata(asset->bytes(), engine::HotUpdateRuntime::SuperSet);
      if (status != engine::LoadImageErrorCode::OK) {
        fetchAgain = status == engine::LoadImageErrorCode::BAD_IMAGE_FORMAT ||
                     status == engine::LoadImageErrorCode::SIGNATURE_INVALID;
        return std::string(what) + engine::ToString(status) + " (entry " + asset->name() + ")";
      }
    }
    // A well signed image of another bundle or of an older form is no more to be loaded than a
    // damaged one: the release's own copy is fetched in its place.
    if (std::string wrong = CheckIdentity(bundleName, asset->bytes()); !wrong.empty()) {
      fetchAgain = true;
      return what + wrong + " (entry " + asset->name() + ")";
    }
  }
  return {};
}

void GameState::FetchAgain(const std::string& bundleName, const FileUrl& file, const std::string& failure) {
  if (!m_fetching.insert(bundleName).second) return;
  if (m_damageLogged.insert(bundleName).second) {
    engine::Log::Error(Format("GameState RequestAssembly Error : {0}, Msg = {1}; the downloaded copy is removed and "
                              "fetched again",
                              bundleName, failure));
  }
  if (const engine::FileResult removed = engine::FileSystem::Delete(file.url); !removed) {
    engine::Log::Error("GameState cannot remove " + file.url + ": " + removed.error);
  }
  ApplyBundle(bundleName);
  // A copy refused again after it was fetched again is what the CDN serves: fetching it at once
  // would only download the same refused bytes in a loop.
  int32_t& fetched = m_fetchedAgain[bundleName];
  if (fetched > 0) {
    const float doubled = kFirstFetchAgainDelay * static_cast<float>(1 << std::min(fetched - 1, 8));
    const float jitter = static_cast<float>(engine::Engine::Get().application().RandomRange(50, 101)) / 100.0f;
    HttpDownLoadHelper::instance().cache().back()->delayReload = std::min(doubled, kMaxFetchAgainDelay) * jitter;
  }
  ++fetched;
}

// As a start-up file of the resource update: the engine checks the length against the packed
// name and retries failed requests by itself.
void GameState::ApplyBundle(const std::string& bundleName) {
  const int64_t packed = ResPackHelper::instance().GetFileCrcName(Crc::GetCrc(bundleName));
  const std::string stored = ResPackHelper::StoredName(packed);
  HttpDownLoadHelper::instance().Apply(
      CHelper::cdnUrlResFolder() + stored,
      [this, bundleName](const HttpDownLoadBody* data, const std::any& param, bool error) {
        OnBundle(bundleName, data, param, error);
      },
      std::any(stored), 20, ResPackHelper::GetResSize(packed), false, 0, ResUpdateHelper::PartialPath(stored));
}

// Stored with the resource update's durable save; a bundle that cannot be stored is fetched
// again after a pause, as a start-up file is.
void GameState::OnBundle(const std::string& bundleName, const HttpDownLoadBody* data, const std::any& param,
                         bool error) {
  if (error) return;  // a body of the wrong length: the engine fetches it again
  const auto& stored = std::any_cast<const std::string&>(param);
  if (data != nullptr) {
    if (const std::string why = ResUpdateHelper::CheckManifest(stored, *data); !why.empty()) {
      engine::Log::Error("GameState " + bundleName + " refused: " + why);
      data->Refuse();
      return;
    }
    if (!ResUpdateHelper::CheckContent(*data, std::stoll(stored))) {
      engine::Log::Error("GameState content check failed for " + stored + "; it is fetched again");
      data->Refuse();
      return;
    }
  }
  if (data == nullptr) {
    OnBundleSaved(bundleName, engine::FileResult::Failure("no body to store"));
    return;
  }
  // The durable save runs on the resource update's writer; until it is heard of, the bundle is
  // still being fetched and nothing loads it.
  ResUpdateHelper::instance().SaveBody(
      *data, stored, [this, bundleName](const engine::FileResult& saved) { OnBundleSaved(bundleName, saved); });
}

void GameState::OnBundleSaved(const std::string& bundleName, const engine::FileResult& saved) {
  if (!saved) {
    ApplyBundle(bundleName);
    HttpDownLoadHelper::instance().cache().back()->delayReload = kStoreRetryDelay;
    return;
  }
  m_fetching.erase(bundleName);
  RecordFailure(bundleName);  // loaded again in the next frame
}

void GameState::RecordFailure(const std::string& bundleName) {
  if (bundleName == ToLowerAscii(m_codeBunlde)) {
    m_errorCodeBundle = true;
  } else {
    m_errorAssemblies.push_back(bundleName);
  }
}

void GameState::OnMetadata(std::span<const uint8_t> data) {
  const auto code = engine::HotUpdateRuntime::LoadMetadataForAOTAssembly(data, engine::HotUpdateRuntime::SuperSet);
  // A refused image counts as a failed load of its bundle; metadata already registered by an
  // earlier attempt is as good as new.
  if (code != engine::LoadImageErrorCode::OK && code != engine::LoadImageErrorCode::ALREADY_LOADED) {
    throw std::runtime_error(std::string("metadata refused: ") + engine::ToString(code));
  }
  if (--m_remainNum <= 0) RequestCodeBundle();
}

void GameState::OnCode(std::span<const uint8_t> data) {
  // Checked off the main thread already when its check is at hand: not checked and hashed again.
  engine::AssemblyLoadResult result = m_checkedCode != nullptr && m_checkedCode->IsOf(data)
                                          ? engine::CodeRuntime::LoadAssembly(data, *m_checkedCode)
                                          : engine::CodeRuntime::LoadAssembly(data);
  if (!result.assembly) throw std::runtime_error("code refused: " + result.error);
  if (ms_mainBaseAttached) return;
  for (const engine::TypeInfo& type : result.assembly->GetTypes()) {
    if (type.name == "MainBase") {
      engine::Assembly::AddComponent(type, GlobalAOT::main()->gameObject());
      ms_mainBaseAttached = true;
      break;
    }
  }
}

void GameState::OnUpdate() {
  if (!m_errorAssemblies.empty()) RequestAssemblies(&m_errorAssemblies);
  m_errorAssemblies.clear();
  if (m_errorCodeBundle) {
    m_errorCodeBundle = false;
    RequestCodeBundle();
  }
}

GameState::FileUrl GameState::GetFileUrl(const std::string& name) {
  FileUrl result;
  result.crc = GetFileCrc(name);
  if (result.crc == "0") {
    result.succ = false;
    result.contain = false;
    result.url = name;
    return result;
  }
  const CHelper::BundleUrl bundle = CHelper::GetBundleUrl(name, result.crc);
  result.url = bundle.url;
  result.contain = bundle.contain;
  return result;
}

std::string GameState::GetFileCrc(const std::string& name) {
  return std::to_string(ResPackHelper::instance().GetFileCrcName(Crc::GetCrc(name)));
}

}  // namespace tevo

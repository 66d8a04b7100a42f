/*
 * Builds the package, data-folder and CDN paths as plain strings and picks the source of a
 * resource file. `CreatePath` fills the shared static strings once, and the lookups then only
 * append a stored name to them, so it has to run first. Logical names pass through `Crc` and
 * `ResPackHelper` to become stored names, while `GetBundleUrl` takes a stored name directly.
 */
#include "config/CHelper.h"

#include <filesystem>

#include "boot/Format.h"
#include "boot/Logger.h"
#include "config/Crc.h"
#include "config/GameSetup.h"
#include "engine/Engine.h"
#include "engine/FileSystem.h"
#include "engine/Text.h"
#include "engine/Log.h"
#include "update/ResPackHelper.h"

namespace tevo {
namespace {

engine::Application& App() { return engine::Engine::Get().application(); }

}  // namespace

void CHelper::Initialize() {
  // Must come before the log call, whose `cdnUrl()` argument reads `ms_platformFolder` and also
  // needs `GameSetup::instance()` to be set.
  CreatePath();
  Logger::Debug("----- create path = {0}, {1}, {2}, {3}, {4}, {5}, {6}", ms_resPath, ms_persistentPath,
                ms_bundlePathInner, ms_bundlePathOut, cdnUrl(), App().packagePath().string(),
                App().persistentDataPath().string());
}

void CHelper::CreatePath() {
  ms_filePrefix = "jar:file://";
  ms_resPath = App().packagePath().string() + "!assets/";
  ms_platformFolder = GetPlatformFolder();
  ms_persistentPath = App().persistentDataPath().string() + "/tevo/";
  ms_bundlePathInner = ms_filePrefix + ms_resPath + ms_platformFolder;
  ms_bundlePathOut = ms_persistentPath + ms_platformFolder;
  ms_persistentPathPlatform = ms_bundlePathOut;
  // Last, because it reads the two data-folder paths assigned above.
  CreateFolder();
}

void CHelper::CreateFolder() {
  for (const std::string* folder : {&ms_persistentPath, &ms_persistentPathPlatform}) {
    if (engine::FileSystem::IsDirectory(*folder)) continue;
    if (auto r = engine::FileSystem::CreateDirectories(*folder); !r) engine::Log::Error(r.error);
  }
}

void CHelper::DeletePersistentPathPlatform() {
  // The path is empty until `CreatePath` has run. After a deletion, `CreateFolder` is what makes
  // the folder again.
  if (ms_persistentPathPlatform.empty() || !engine::FileSystem::IsDirectory(ms_persistentPathPlatform)) return;
  // The repair a player asked for is no error: the line is for the developer, behind the layer's
  // log switch. A failure to delete is logged whatever the switch says.
  Logger::Debug("-- DeletePersistentPathPlatform : {0}", ms_persistentPathPlatform);
  if (auto r = engine::FileSystem::DeleteDirectory(ms_persistentPathPlatform); !r) {
    engine::Log::Error(Format("-- DeletePersistentPathPlatform error : {0}, {1}", ms_persistentPathPlatform, r.error));
  }
}

std::string CHelper::cdnUrl() {
  GameSetup* setup = GameSetup::instance();
  const std::string url = setup->GetCdnUrl();
  // No separator is inserted, so the address must end in "/": "base/" gives "base/android/", or
  // stays "base/" for a release build.
  return setup->useSdk && setup->IsRelease() ? url : url + ms_platformFolder;
}

std::string CHelper::GetResourcePath() {
  return App().packagePath().parent_path().parent_path().string() + "/Resources/";
}

CHelper::BundleUrl CHelper::GetBundleUrl(std::string_view, const std::string& crc) {
  // The data folder is asked first, so a downloaded file takes precedence over a packaged one of
  // the same name.
  if (engine::FileSystem::IsFile(ms_persistentPathPlatform + crc)) return {ms_bundlePathOut + crc, true};
  // The package is asked by number; a name that is not wholly an integer skips this test and goes
  // to the CDN.
  if (const std::optional<int64_t> packed = engine::ParseWhole<int64_t>(crc);
      packed && ResPackHelper::instance().CheckFileInPackage(*packed)) {
    return {ms_bundlePathInner + crc, true};
  }
  return {cdnUrlRes() + crc, false};
}

std::string CHelper::StoredNameOf(std::string_view name) {
  return ResPackHelper::StoredName(ResPackHelper::instance().GetFileCrcName(Crc::GetCrc(name)));
}

std::string CHelper::GetAndroidJarFileInPackageAssets(std::string_view name) {
  return App().streamingAssetsPath() + "/" + ms_platformFolder + StoredNameOf(name);
}

std::string CHelper::GetAndroidJarFileInExternal(std::string_view name) {
  return ms_persistentPathPlatform + StoredNameOf(name);
}

bool CHelper::CheckFileInPersistent(std::string_view name) {
  return engine::FileSystem::IsFile(ms_persistentPathPlatform + StoredNameOf(name));
}

std::string CHelper::GetBundlePath(std::string_view, const std::string& crc) { return ms_persistentPathPlatform + crc; }

void CHelper::OpenUrl(const std::string& url) {
  if (!url.empty()) App().OpenURL(url);
}

// The cast drops the fraction: 1.239 becomes 123.9, then 123, then 1.23, and -1.239 gives -1.23.
// `num * 100` must fit an `int32_t`.
float CHelper::CutFloat(float num) { return static_cast<float>(static_cast<int32_t>(num * 100.0f)) / 100.0f; }

}  // namespace tevo

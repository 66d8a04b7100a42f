#pragma once
// Where things are: the folders of the package and of the writable data folder, the platform
// sub-folder, the CDN addresses derived from the CDN list, and for one resource file whether it is
// loaded from the data folder, from the package or from the CDN. Folders and stored names are
// joined as plain text.
//
// `Initialize` builds the paths and creates the download folders once the CDN list is in; the
// repair deletes the downloaded data with `DeletePersistentPathPlatform`.

#include <cstdint>
#include <string>
#include <string_view>

namespace tevo {

class CHelper {
 public:
  struct BundleUrl {
    std::string url;
    bool contain = true;  // false: the file is on the CDN only and must be downloaded
  };

  static void Initialize();
  static void CreatePath();
  static void CreateFolder();
  // Deletes the folder of downloaded files with everything in it; failures are logged, never raised.
  static void DeletePersistentPathPlatform();

  static const std::string& resPath() { return ms_resPath; }
  static const std::string& persistentPath() { return ms_persistentPath; }
  static const std::string& platformFolder() { return ms_platformFolder; }
  static const std::string& bundlePath() { return ms_bundlePathInner; }
  static const std::string& persistentPathPlatform() { return ms_persistentPathPlatform; }

  // The current CDN address: unchanged for a release build, with the platform folder otherwise.
  static std::string cdnUrl();
  static std::string cdnUrlRes() { return cdnUrl() + cdnUrlResFolder(); }
  static std::string cdnUrlResFolder() { return "Resources/"; }

  static std::string GetPlatformFolder() { return "android/"; }
  // Two folders above the package, then "/Resources/".
  static std::string GetResourcePath();
  // Where to load the file with the stored name `crc` from: the data folder, else the package,
  // else the CDN (`contain` false). `name` takes no part.
  static BundleUrl GetBundleUrl(std::string_view name, const std::string& crc);
  // Where the file with the logical name `name` lies among the packaged assets, and in the
  // download folder; whether it has been downloaded.
  static std::string GetAndroidJarFileInPackageAssets(std::string_view name);
  static std::string GetAndroidJarFileInExternal(std::string_view name);
  static bool CheckFileInPersistent(std::string_view name);
  // The stored name of a logical name: the decimal packed name its key maps to ("0" unknown).
  static std::string StoredNameOf(std::string_view name);
  static std::string GetBundlePath(std::string_view name, const std::string& crc);
  // Opens `url` in the system's browser, unless it is empty.
  static void OpenUrl(const std::string& url);
  // `num` cut toward zero to two decimals.
  static float CutFloat(float num);

 private:
  static inline std::string ms_filePrefix;
  static inline std::string ms_resPath;
  static inline std::string ms_persistentPath;
  static inline std::string ms_platformFolder;
  static inline std::string ms_bundlePathInner;
  static inline std::string ms_bundlePathOut;
  static inline std::string ms_persistentPathPlatform;
};

}  // namespace tevo

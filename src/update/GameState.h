#pragma once
// The launcher state that turns the updated files into a running game: it hands six metadata
// assemblies to the hot-update runtime, then loads the game's main assembly from the code bundle
// and attaches its entry component "MainBase" to the boot object.
//
// Every assembly arrives as a text asset of an asset bundle stored under the stored name of its
// lower-case logical name (in the download folder or the package). Every text asset of a bundle
// passes its signature and kind check before any of them is handed over, and must be an image of
// the content form signed for that very bundle (engine/CodeImage.h), so a bundle is loaded whole
// or not at all, and never in another bundle's place. A bundle of the download folder must also
// be the file that the current release manifest lists under its stored name. Bundles that fail to
// load, or whose image is refused (unsigned, tampered with, signed with another key), are retried
// in the next frame without limit; from the fourth batch of metadata on, failures are also shown
// to the player as a connection error. A bundle of the download folder refused for its bytes (a
// failed zip CRC, a bad signature) or for what it is (another bundle's image, an image of an older
// form, not the release manifest's file) is not retried from the same file: it is removed and
// downloaded again, with one log line, and loaded once it is stored. Should the copy fetched
// again be refused too, each further fetch waits longer (1 s doubling to 60 s, with jitter).
//
// The game's code runs once per process: the code runtime hands back a module it has loaded
// already, and "MainBase" is attached at most once.

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "boot/IState.h"
#include "engine/Coroutine.h"

namespace tevo {

class HttpDownLoadBody;

namespace engine {
class CheckedAssembly;
class TextAsset;
struct FileResult;
}

class GameState final : public IState {
 public:
  using AssemblyHandler = std::function<void(std::span<const uint8_t> data)>;

  struct FileUrl {
    std::string url;
    bool succ = true;     // a file list knows the name
    bool contain = true;  // the file is on the device (download folder or package)
    std::string crc;      // the stored name; "0" when unknown
  };

  // Bundle names from the build settings "codeBundle" and "aotAssemblies" (six names, comma
  // separated, in loading order).
  GameState();

  void OnEnter() override;
  void OnExit() override;
  void OnUpdate() override;
  void OnFixedUpdate() override {}
  void OnLevelWasLoaded(int) override {}

  // One batch of metadata loading: `dlls`, or the six metadata bundles when null.
  void RequestAssemblies(const std::vector<std::string>* dlls);
  void RequestCodeBundle();
  engine::Routine RequestAssembly(std::string bundleName, AssemblyHandler handle);
  static FileUrl GetFileUrl(const std::string& name);
  static std::string GetFileCrc(const std::string& name);

  int32_t remainNum() const { return m_remainNum; }
  int32_t repeatNum() const { return m_repeatNum; }
  const std::vector<std::string>& aotAssemblies() const { return m_aotAssemblies; }
  // Whether the game code's "MainBase" has been attached to the boot object: the hand-over.
  static bool mainBaseAttached() { return ms_mainBaseAttached; }

 private:
  void OnMetadata(std::span<const uint8_t> data);
  void OnCode(std::span<const uint8_t> data);
  void RecordFailure(const std::string& bundleName);
  // Why one of `assets` would be refused by the runtime that takes `bundleName`'s images, or "";
  // `fetchAgain` tells a refusal for the bytes (bad signature, not an image) or for the image's
  // identity (another bundle's, an older form) from other ones (a runtime missing its key).
  // The checks of a code bundle's images go into `checkedCode`, one per asset, when given.
  std::string CheckAssets(const std::string& bundleName, const std::vector<std::shared_ptr<engine::TextAsset>>& assets,
                          bool& fetchAgain, std::vector<engine::CheckedAssembly>* checkedCode = nullptr) const;
  // Removes the refused downloaded copy `file` and downloads the bundle again, after a back-off
  // from the second time on; while it is being downloaded the bundle is not loaded.
  void FetchAgain(const std::string& bundleName, const FileUrl& file, const std::string& failure);
  void ApplyBundle(const std::string& bundleName);
  void OnBundle(const std::string& bundleName, const HttpDownLoadBody* data, const std::any& param, bool error);
  void OnBundleSaved(const std::string& bundleName, const engine::FileResult& saved);

  std::string m_codeBunlde;
  // While a checked code image is handed over: its check, which OnCode loads it with.
  const engine::CheckedAssembly* m_checkedCode = nullptr;
  int32_t m_remainNum = 0;
  std::vector<std::string> m_aotAssemblies;
  std::vector<std::string> m_errorAssemblies;
  bool m_errorCodeBundle = false;
  int32_t m_repeatNum = 4;
  std::map<std::string, std::string> m_lastFailure;  // per bundle, the reason last written to the log
  std::set<std::string> m_fetching;                  // damaged downloaded bundles being downloaded again
  std::set<std::string> m_damageLogged;              // bundles whose refused downloaded copy was logged
  std::map<std::string, int32_t> m_fetchedAgain;     // per bundle, how often its copy was fetched again

  static inline bool ms_mainBaseAttached = false;  // "MainBase" exists once per process
};

}  // namespace tevo

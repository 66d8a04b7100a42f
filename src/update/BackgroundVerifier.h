#pragma once
// Background verification of the installed files while the game runs: a download can be whole
// when it is stored and damaged later (a flipped bit, a cut or emptied file), and a start only
// looks at the names. Once the game's code has taken over, the engine's hasher reads every stored
// file of the current release in the download folder, a few MB at a time on a low-priority thread
// held to a tenth of one core, and compares it with the release manifest's SHA-256 (in a package
// without a key: with the CRC-32 in its packed name when "contentCrc" is "1", else its length).
// A damaged file is removed on that thread and fetched again at once through the download
// engine, as a background group file is, checked as any download and stored; if the game ends
// first, the next start finds the file missing and downloads it.
//
// Nothing of it runs on the main thread: a frame hands the job over once (the manifest's entries
// copied) and then reads an atomic counter, taking findings only when there are some. The build
// setting "backgroundVerify" = "1" switches it on (tevo-pack writes it). `Main` runs `OnUpdate`
// every frame.

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/BackgroundHasher.h"

namespace tevo {

class HttpDownLoadBody;
class ReleaseManifest;
namespace engine {
struct FileResult;
}

class BackgroundVerifier {
 public:
  enum class Phase : int32_t {
    Waiting = 0,   // the game's code has not taken over yet
    Checking = 1,  // the hasher is reading the files
    Done = 2,      // every file was checked (files fetched again may still be on their way)
    Off = 3,       // switched off, or no current file list or manifest to check against
  };

  static BackgroundVerifier& instance();

  // Every frame: starts once the start-up update has finished and the game's code is loaded,
  // then takes what the hasher found.
  void OnUpdate();
  // Starts checking `entries` of `folder` (ending in "/"), replacing any earlier check. `OnUpdate`
  // calls it; tests and benchmarks call it directly.
  void Start(std::string folder, std::vector<engine::BackgroundHasher::Entry> entries,
             engine::BackgroundHasher::Options options, bool inFrame);
  // What to check for the current release: every stored file of `manifest` by its SHA-256, or,
  // without one, every packed name of `cdnFiles` by its CRC-32 (with `contentCrc`) or length.
  // Files that ship in the package are left out.
  static std::vector<engine::BackgroundHasher::Entry> EntriesOf(const ReleaseManifest* manifest,
                                                                const std::unordered_map<int32_t, int64_t>& cdnFiles,
                                                                bool contentCrc);

  Phase phase() const { return m_phase; }
  int32_t damaged() const { return m_damaged; }            // damaged files found
  int32_t fetchedAgain() const { return m_fetchedAgain; }  // of them, stored again whole
  const engine::BackgroundHasher* hasher() const { return m_hasher.get(); }

 private:
  void OnFinding(const engine::BackgroundHasher::Finding& finding);
  void FetchAgain(int64_t name);
  void OnFetched(const HttpDownLoadBody* data, const std::any& param, bool error);
  void OnSaved(int64_t name, const engine::FileResult& saved);

  Phase m_phase = Phase::Waiting;
  std::unique_ptr<engine::BackgroundHasher> m_hasher;
  std::vector<engine::BackgroundHasher::Finding> m_found;  // reused frame after frame
  int32_t m_damaged = 0;
  int32_t m_fetchedAgain = 0;
};

}  // namespace tevo

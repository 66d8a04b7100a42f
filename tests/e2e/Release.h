#pragma once
// A release as a team publishes it: generated content, built by the real tevo-pack into a CDN tree
// and a package, and what a device's data folder must hold once the launcher has updated it.
//
//   tevo::test::TempDir dir;
//   tevo::test::Release release(dir.path(), tevo::test::MixedContent(1));
//   tevo::test::CdnServerProcess cdn(release.cdn());
//   const fs::path data = tevo::test::NewDataFolder(dir.path() / "data");
//   RunToEnd(release.LauncherCommand(data, cdn.baseUrl()), dir.path() / "launcher.log", kDeadline);
//   release.Inspect(data).ExpectComplete();
//
// Stored names are read back from the file list the tool wrote (entry key = CRC-32 of the lower-case
// logical name, value = packed name, stored name = its decimal form), not computed here, so the
// test follows the tool's packed names whatever they are.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tevo::test {

// One file of the content folder: its path under the folder and its bytes.
struct ContentFile {
  std::string path;
  std::string bytes;
};

// About forty files of random bytes from `seed`: sizes from 0 bytes to 2 MB (with the edges around
// 64 and 65536 bytes), some under "audio/" (a typed folder), some with upper-case names, and
// "readme.txt", which the release ships inside the package.
std::vector<ContentFile> MixedContent(uint32_t seed);
// `count` files of `size` random bytes each from `seed`, and "readme.txt".
std::vector<ContentFile> EvenContent(uint32_t seed, int count, std::size_t size);

// Makes a fresh data folder at `path` whose preferences switch the layer's log on.
std::filesystem::path NewDataFolder(const std::filesystem::path& path);

// A downloadable file of the release.
struct ReleaseFile {
  std::string logicalName;  // path in lower case
  std::string storedName;   // decimal packed name
  const std::string* bytes;
};

// What a data folder's download folder holds, compared with a release.
struct DownloadFolderState {
  std::set<std::string> stored;            // downloads present under their stored name, byte-identical
  std::vector<std::string> wrong;          // files under a stored name that are short or differ
  std::vector<std::string> missing;        // downloads not there
  std::vector<std::string> temporary;      // ".tmp" files and partial downloads (".part")
  std::vector<std::string> packagedFiles;  // files shipped in the package that were downloaded anyway

  // No file under a stored name is short or differs (the state of any moment of an update).
  void ExpectNothingTorn() const;
  // The update is done: every download is there and intact, nothing temporary is left, and
  // nothing shipped in the package was fetched.
  void ExpectComplete() const;
};

class Release {
 public:
  static constexpr int kResVersion = 1001;

  // Writes `files` under root/content, the first scene (the sample boot scene, updating, with the
  // publisher SDK only when `useSdk`), the build settings and the release config beside it, and
  // runs tevo-pack into root/out. Throws with the tool's output when it fails.
  Release(const std::filesystem::path& root, std::vector<ContentFile> files, bool useSdk = false);

  std::filesystem::path cdn() const { return m_out / "cdn"; }
  std::filesystem::path package() const { return m_out / "package.zip"; }
  // The files a device downloads (every file not shipped in the package), and the packaged ones.
  const std::vector<ReleaseFile>& downloads() const { return m_downloads; }
  const std::vector<ReleaseFile>& packaged() const { return m_packaged; }
  std::size_t downloadBytes() const;

  // The launcher's command line for a start on `data` against the CDN at `cdnUrl`, up to the
  // game state.
  std::vector<std::string> LauncherCommand(const std::filesystem::path& data, const std::string& cdnUrl) const;
  // The same for a release with the publisher SDK, whose CDN list comes from `configHost`
  // ("http://127.0.0.1:PORT/"); the SDK stand-in logs its calls to `sdkLog`.
  std::vector<std::string> SdkLauncherCommand(const std::filesystem::path& data, const std::string& configHost,
                                              const std::filesystem::path& sdkLog) const;
  // Reads data/tevo/android. Safe while a launcher writes there.
  DownloadFolderState Inspect(const std::filesystem::path& data) const;

 private:
  std::vector<ContentFile> m_files;
  std::filesystem::path m_out;
  std::vector<ReleaseFile> m_downloads;
  std::vector<ReleaseFile> m_packaged;
  std::map<std::string, const ReleaseFile*> m_byStoredName;
};

struct RunResult;
// The run exited 0 after logging its entry into the game state.
void ExpectReachedTheGame(const RunResult& run);

// The text the launcher logs on entering the game state, which ends each run.
inline constexpr const char* kGameStateEntered = "----------- GameState OnEnter";

// Deadline of one launcher or tool run: far above what a run takes, even in a sanitized build.
inline constexpr std::chrono::seconds kRunDeadline{60};

// The sample release's config (samples/release/release.json) with its paths made absolute and the
// game module taken from this build tree, as JSON text; `scene`, when given, replaces its scene.
std::string SampleReleaseConfig(const std::filesystem::path& scene = {});

// Builds the sample release into `dir`/out, signed with a fresh key made in `dir`/keys, with
// `scene` as its scene when given. False (and a test failure with the tool's output) when a tool
// fails.
bool BuildSampleRelease(const std::filesystem::path& dir, const std::filesystem::path& scene = {});

}  // namespace tevo::test

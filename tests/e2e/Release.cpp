/*
 * Generates content, has tevo-pack build it into a CDN tree and a package, and compares what a
 * launcher run left in a data folder with the same bytes. The Release constructor does the whole
 * build: it writes the inputs, runs the tool, then reads the tool's file list to pair content
 * files with stored names. The pairs sit in two vectors, and a map of pointers into them lets
 * Inspect recognise files on disk. Inspect only sorts what it finds into a state; the Expect
 * methods turn that state into test failures. The last two functions prepare the sample release
 * and share no state with the class.
 */
#include "Release.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <stdexcept>

#include "ChildProcess.h"

namespace tevo::test {

namespace fs = std::filesystem;

namespace {

const std::string kPack = std::string(TEVO_BINARY_DIR) + "/tools/tevo-pack";
const std::string kLauncher = std::string(TEVO_BINARY_DIR) + "/src/tevo-launcher";
const std::string kSampleScene = std::string(TEVO_SOURCE_DIR) + "/samples/boot/scene.json";
constexpr const char* kPackagedName = "readme.txt";

std::string RandomBytes(std::mt19937_64& rng, std::size_t size) {
  std::string bytes(size, '\0');
  // Each draw fills eight bytes and the last copy is cut to what remains: for size 65 the ninth
  // draw supplies one byte. Size 0 draws nothing.
  for (std::size_t i = 0; i < size; i += 8) {
    const uint64_t word = rng();
    std::memcpy(bytes.data() + i, &word, std::min<std::size_t>(8, size - i));
  }
  return bytes;
}

std::string Lower(std::string text) {
  // std::tolower is undefined for negative values, which a plain char above 127 can be, hence the
  // detour through unsigned char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  // Flushing before the check brings out errors that buffered output would otherwise hide until
  // the destructor, which cannot report them.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// The sample boot scene with the update switched on. Without the publisher SDK the CDN address
// comes from the build setting "devCdnUrl", with it from the configuration host's list.
std::string UpdatingScene(bool useSdk) {
  nlohmann::ordered_json scene = nlohmann::ordered_json::parse(ReadFile(kSampleScene));
  bool found = false;
  auto visit = [&](nlohmann::ordered_json& object) {
    if (!object.contains("components")) return;
    for (auto& component : object["components"]) {
      if (component.value("type", "") == "GameSetup") {
        component["settings"]["useSdk"] = useSdk;
        component["settings"]["useUpdate"] = true;
        found = true;
      }
    }
  };
  for (auto& object : scene["objects"]) visit(object);
  // Without this a changed sample scene would run with the update off, and the failure would show
  // up much later as missing downloads.
  if (!found) throw std::runtime_error(kSampleScene + " has no GameSetup component");
  return scene.dump(2);
}

// Copies with memcpy because the offsets in the file list need not be aligned for T. The bytes are
// taken in the host's own order, so the host must be little-endian, and the caller must make sure
// that `at` plus the size of T lies within `bytes`.
template <typename T>
T ReadLittleEndian(const std::string& bytes, std::size_t at) {
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

// The first few of `lines`, one per line.
std::string Join(const std::vector<std::string>& lines) {
  // Twelve lines print as the first ten and "... and 2 more"; an empty list gives an empty string.
  constexpr std::size_t kShown = 10;
  std::string text;
  for (std::size_t i = 0; i < lines.size() && i < kShown; ++i) text += "\n  " + lines[i];
  if (lines.size() > kShown) text += "\n  ... and " + std::to_string(lines.size() - kShown) + " more";
  return text;
}

}  // namespace

std::vector<ContentFile> MixedContent(uint32_t seed) {
  // One engine supplies first the drawn sizes and then the bytes, so adding or dropping a fixed
  // size changes the content that a seed gives.
  std::mt19937_64 rng(seed);
  std::vector<std::size_t> sizes = {0, 1, 63, 64, 65, 4096, 65535, 65536, 65537, 1'000'000, 2'000'000};
  std::uniform_real_distribution<double> exponent(2.0, 5.5);  // 100 bytes to about 300 KB
  while (sizes.size() < 40) sizes.push_back(static_cast<std::size_t>(std::pow(10.0, exponent(rng))));
  const char* folders[] = {"audio/", "ui/icons/", "code/", "data/tables/", ""};
  std::vector<ContentFile> files;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // Folders cycle by five and capitals by three, so every folder gets both spellings within
    // fifteen files. File 6 becomes "ui/icons/Asset6.bin" with 65535 bytes. The index keeps names
    // distinct even after lower-casing.
    const std::string folder = folders[i % std::size(folders)];
    const std::string stem = (i % 3 == 0 ? "Asset" : "asset") + std::to_string(i);
    files.push_back({folder + stem + ".bin", RandomBytes(rng, sizes[i])});
  }
  files.push_back({kPackagedName, "Shipped inside the package.\n"});
  return files;
}

// The readme ends up among the packaged files, so 4 files of 1000 bytes make downloadBytes()
// exactly 4000.
std::vector<ContentFile> EvenContent(uint32_t seed, int count, std::size_t size) {
  std::mt19937_64 rng(seed);
  std::vector<ContentFile> files;
  for (int i = 0; i < count; ++i) files.push_back({"data/part" + std::to_string(i) + ".bin", RandomBytes(rng, size)});
  files.push_back({kPackagedName, "Shipped inside the package.\n"});
  return files;
}

fs::path NewDataFolder(const fs::path& path) {
  WriteFile(path / "prefs.json", R"({"opengm": "1"})");
  return path;
}

Release::Release(const fs::path& root, std::vector<ContentFile> files, bool useSdk)
    : m_files(std::move(files)), m_out(root / "out") {
  // Reads the member, since the parameter has been moved from by now.
  for (const auto& file : m_files) WriteFile(root / "content" / file.path, file.bytes);
  WriteFile(root / "scene.json", UpdatingScene(useSdk));
  // The .invalid domain never resolves, so a run that is not given another configuration host
  // cannot reach a real one.
  WriteFile(root / "settings.json",
            R"({"configHost": "https://config.invalid", "codeBundle": "Game-dll", "aotAssemblies": "AOTBase-dll",
                "contentCrc": "1"})");
  // The resource version is also the name of the file list that is read back below, and the
  // packaged name must match the one that sorts files into m_packaged.
  WriteFile(root / "release.json",
            R"({"version": {"major": 1, "minor": 0, "svn": 100, "resVersion": )" + std::to_string(kResVersion) +
                R"(},
                "types": [{"pattern": "audio/*", "type": 3}],
                "package": [")" + kPackagedName + R"("],
                "scene": "scene.json", "settings": "settings.json"})");
  const RunResult pack = RunToEnd({kPack, "build", "--content", (root / "content").string(), "--config",
                                   (root / "release.json").string(), "--out", m_out.string()},
                                  root / "pack.log", kRunDeadline);
  if (pack.exitCode != 0) throw std::runtime_error("tevo-pack failed:\n" + pack.output);

  // Points into m_files, which therefore must not change for as long as the release is used:
  // ReleaseFile::bytes keeps the same pointers.
  std::map<int32_t, const ContentFile*> byKey;
  for (const auto& file : m_files) {
    const std::string logical = Lower(file.path);
    const auto crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(logical.data()),
                                                 static_cast<uInt>(logical.size())));
    // The list holds keys as signed 32-bit numbers, so the CRC needs the same view: 0xFFFFFFFF is
    // looked up as -1.
    byKey[static_cast<int32_t>(crc)] = &file;
  }
  const std::string list = ReadFile(cdn() / "android" / std::to_string(kResVersion));
  const auto count = ReadLittleEndian<int32_t>(list, 0);
  // A four-byte count is followed by twelve bytes per entry, so 41 files make 4 + 12 * 41 = 496
  // bytes. This check also keeps the reads in the loop within the list.
  if (count != static_cast<int32_t>(m_files.size()) || list.size() != 4 + 12 * std::size_t(count)) {
    throw std::runtime_error("the file list has " + std::to_string(count) + " entries in " +
                             std::to_string(list.size()) + " bytes for " + std::to_string(m_files.size()) + " files");
  }
  for (int32_t i = 0; i < count; ++i) {
    // Entry 2 has its key at byte 28 and its eight-byte packed name at byte 32.
    const auto key = ReadLittleEndian<int32_t>(list, 4 + 12 * std::size_t(i));
    const auto packed = ReadLittleEndian<int64_t>(list, 8 + 12 * std::size_t(i));
    const auto found = byKey.find(key);
    if (found == byKey.end()) throw std::runtime_error("the file list has an unknown key " + std::to_string(key));
    ReleaseFile file{Lower(found->second->path), std::to_string(packed), &found->second->bytes};
    (file.logicalName == kPackagedName ? m_packaged : m_downloads).push_back(std::move(file));
  }
  // Filled only once both vectors are complete, because a later push_back could move the elements
  // and leave these pointers dangling.
  for (const auto& file : m_downloads) m_byStoredName[file.storedName] = &file;
  for (const auto& file : m_packaged) m_byStoredName[file.storedName] = &file;
  // A repeated stored name overwrites its earlier map entry, which leaves the map smaller than the
  // content.
  if (m_byStoredName.size() != m_files.size()) throw std::runtime_error("two files of the content share a stored name");
}

std::size_t Release::downloadBytes() const {
  std::size_t total = 0;
  for (const auto& file : m_downloads) total += file.bytes->size();
  return total;
}

// The text to quit on is part of kGameStateEntered, which ExpectReachedTheGame looks for, so the
// two must change together.
std::vector<std::string> Release::LauncherCommand(const fs::path& data, const std::string& cdnUrl) const {
  return {kLauncher,   "--package", package().string(),       "--data",        data.string(),
          "--setting", "devCdnUrl=" + cdnUrl, "--quit-on-log", "GameState OnEnter"};
}

// Passes no devCdnUrl, so it suits a release constructed with `useSdk` set.
std::vector<std::string> Release::SdkLauncherCommand(const fs::path& data, const std::string& configHost,
                                                     const fs::path& sdkLog) const {
  return {kLauncher,   "--package", package().string(),          "--data",        data.string(),
          "--setting", "configHost=" + configHost, "--sdk-log", sdkLog.string(), "--quit-on-log", "GameState OnEnter"};
}

DownloadFolderState Release::Inspect(const fs::path& data) const {
  DownloadFolderState state;
  std::error_code ec;
  // The error_code overloads keep a missing folder from throwing: the loop is skipped and every
  // download is reported missing. An error while advancing ends the listing early in the same way.
  for (fs::directory_iterator it(data / "tevo" / "android", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.ends_with(".tmp") || name.ends_with(".part")) {
      state.temporary.push_back(name);
      continue;
    }
    const auto found = m_byStoredName.find(name);
    if (found == m_byStoredName.end()) continue;
    // A file that went between the listing and the open was replaced under its name; what the open
    // got is a whole file either way, since the layer renames complete files into place.
    std::ifstream in(it->path(), std::ios::binary);
    if (!in) continue;
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    const ReleaseFile& file = *found->second;
    // Content is compared before the packaged check, so a damaged copy of a packaged file counts
    // as wrong, not as packaged.
    if (bytes != *file.bytes) {
      state.wrong.push_back(name + " (" + file.logicalName + "): " + std::to_string(bytes.size()) + " bytes, " +
                            std::to_string(file.bytes->size()) + " expected" +
                            (bytes.size() == file.bytes->size() ? ", content differs" : ""));
    } else if (file.logicalName == kPackagedName) {
      state.packagedFiles.push_back(name + " (" + file.logicalName + ")");
    } else {
      state.stored.insert(name);
    }
  }
  // A download with wrong bytes was never put in `stored`, so it appears under both `wrong` and
  // `missing`.
  for (const auto& file : m_downloads) {
    if (!state.stored.contains(file.storedName)) state.missing.push_back(file.storedName + " (" + file.logicalName + ")");
  }
  return state;
}

void ExpectReachedTheGame(const RunResult& run) {
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find(kGameStateEntered), std::string::npos) << run.output;
}

void DownloadFolderState::ExpectNothingTorn() const {
  EXPECT_TRUE(wrong.empty()) << "files under a stored name that are not their content:" << Join(wrong);
}

// Uses non-fatal expectations, so one run reports every kind of problem at once.
void DownloadFolderState::ExpectComplete() const {
  ExpectNothingTorn();
  EXPECT_TRUE(missing.empty()) << missing.size() << " downloads missing:" << Join(missing);
  EXPECT_TRUE(temporary.empty()) << "temporary files left:" << Join(temporary);
  EXPECT_TRUE(packagedFiles.empty()) << "files of the package downloaded:" << Join(packagedFiles);
}

std::string SampleReleaseConfig(const fs::path& scene) {
  const fs::path sample = fs::path(TEVO_SOURCE_DIR) / "samples/release";
  auto config = nlohmann::ordered_json::parse(ReadFile(sample / "release.json"));
  // The config is written to another folder, where relative paths would no longer lead to the
  // sample. Each of the three keys must hold a string, otherwise get throws.
  for (const char* key : {"scene", "settings", "sdk"}) config[key] = (sample / config[key].get<std::string>()).string();
  if (!scene.empty()) config["scene"] = scene.string();
  for (auto& bundle : config["bundles"]) {
    bundle["source"] = bundle["kind"] == "module" ? std::string(TEVO_SAMPLE_MODULE)
                                                  : (sample / bundle["source"].get<std::string>()).string();
  }
  return config.dump(2);
}

// The keys must exist before the build, which signs with the file from `dir`/keys. ADD_FAILURE
// does not stop the test, so the caller has to act on the result.
bool BuildSampleRelease(const fs::path& dir, const fs::path& scene) {
  const auto keygen = RunToEnd({kPack, "keygen", "--out", (dir / "keys").string()}, dir / "keygen.out", kRunDeadline);
  if (keygen.exitCode != 0) {
    ADD_FAILURE() << "tevo-pack keygen: " << keygen.output;
    return false;
  }
  // The temporary stream closes at the end of this statement, so the config is on disk before the
  // tool starts.
  std::ofstream(dir / "release.json", std::ios::binary | std::ios::trunc) << SampleReleaseConfig(scene);
  const auto build = RunToEnd({kPack, "build", "--content", (fs::path(TEVO_SOURCE_DIR) / "samples/release/content").string(),
                               "--config", (dir / "release.json").string(), "--out", (dir / "out").string(),
                               "--signing-key", (dir / "keys" / "signing.key").string()},
                              dir / "build.out", kRunDeadline);
  if (build.exitCode != 0) {
    ADD_FAILURE() << "tevo-pack build: " << build.output;
    return false;
  }
  return true;
}

}  // namespace tevo::test

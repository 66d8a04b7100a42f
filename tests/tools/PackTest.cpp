// tevo-pack as a release engineer uses it: the real binary builds a release from a temporary
// content folder, and the test reads back what a CDN and a device would get.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <atomic>
#include <thread>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "common/RunProgram.h"
#include "common/TempDir.h"
#include "config/Crc.h"
#include "engine/BinaryPatch.h"
#include "engine/CodeImage.h"
#include "update/ReleasePatches.h"
#include "engine/Package.h"
#include "tevo-pack/SecretKeyScanner.h"

namespace {

namespace fs = std::filesystem;

// The program under test comes from the build tree the macro names, so the tests meet its command
// line, messages and exit status rather than functions linked into the test.
const std::string kPack = std::string(TEVO_BINARY_DIR) + "/tools/tevo-pack";

using Result = tevo::test::ProgramResult;

Result RunPack(const std::string& args) { return tevo::test::RunProgram(kPack, args); }

// The same with only what the tool writes to standard error in `output`.
Result RunPackForStderr(const std::string& args) {
  // The order of the redirections matters: standard error first goes to where standard output
  // points, the captured stream, and only then is standard output thrown away. The other way round
  // both would be lost. The whole command stands in single quotes, so `args` must not hold one.
  return tevo::test::RunProgram("/bin/sh", "-c '" + kPack + " " + args + " 2>&1 >/dev/null'");
}

// Runs tevo-pack in a child process that may write no file larger than `limit` bytes. A write past
// the limit then fails with EFBIG, as one on a full disk fails with ENOSPC; SIGXFSZ is ignored so
// that the write reports the failure instead of the signal ending the program.
Result RunPackWithFileSizeLimit(rlim_t limit, const std::vector<std::string>& args) {
  // The pointers borrow the text of kPack and `args`, which both outlive the exec. The const_cast
  // is there because execv takes char* const[], and the list has to end with a null pointer. It is
  // built before the fork so that the child has nothing to allocate.
  std::vector<char*> argv{const_cast<char*>(kPack.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t child = fork();
  // In the child both output streams go into the one pipe, so r.output holds messages from either
  // in the order they were written. The original descriptors are closed once they are duplicated.
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    const rlimit fileSize{limit, limit};
    // An ignored signal stays ignored across execv, while a handler would be reset to the default
    // action, so setting this before the exec is enough for tevo-pack to see EFBIG.
    signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &fileSize) == 0) execv(argv[0], argv.data());
    // Reached only when the limit or the exec failed. _exit skips the exit handlers and stream
    // buffers the child inherited from the test program, which would otherwise run or be printed a
    // second time; 127 is the status a shell gives for a command it cannot start.
    _exit(127);
  }
  // The parent has to give up its own copy of the write end. While it held one, the read below
  // would not report the end of the output, and the loop would wait forever after the child has
  // exited.
  close(out[1]);
  Result r;
  char buffer[4096];
  // The output is drained before waitpid. In the other order a child that writes more than the
  // pipe can hold would block on the write while the parent blocks on the child. A read of 0 bytes
  // ends the loop, and an interrupted one is tried again.
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    r.output.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  // A child that a signal ended sets no exit code, so r.status then keeps the value a fresh Result
  // has.
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

// A file that is missing or cannot be opened reads as an empty string, without an error.
// WholeReleaseProblem relies on that for a CDN with no version record yet; elsewhere an empty
// result shows up as a failed comparison.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Makes the parent folders and replaces a file that is there. The stream is a temporary, so it is
// flushed and closed at the end of the statement, and a command started next sees the whole
// content.
void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Gives a missing package entry a visible text, so that a failed comparison tells it from an entry
// that is there but empty.
std::string Text(const std::optional<std::vector<uint8_t>>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
}

// Copies the bytes because `at` need not be aligned for an int32_t. The formats read here are
// little-endian, so this gives the right number on a little-endian host. The caller makes sure
// that `at` + 4 bytes exist; in a version record, offset 12 is the resource version.
int32_t Int32(const std::string& bytes, size_t at) {
  int32_t v;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// One entry of a file list: `key` is the CRC of the logical name and `packed` the number that
// ExpectedPacked composes, whose decimal form is the name of the stored file. The defaulted
// comparison lets whole lists be compared with EXPECT_EQ.
struct Entry {
  int32_t key;
  int64_t packed;
  bool operator==(const Entry&) const = default;
};

// A list is a 4-byte count followed by 12 bytes for each entry, the key in 4 and the packed name
// in 8. Entry 1 thus has its key at offset 16 and its packed name at 20, and a list of four
// entries is 52 bytes long.
std::vector<Entry> DecodeList(const std::string& bytes) {
  std::vector<Entry> entries;
  const int32_t count = Int32(bytes, 0);
  EXPECT_EQ(bytes.size(), 4 + 12 * size_t(count));
  for (int32_t i = 0; i < count; ++i) {
    Entry e{Int32(bytes, 4 + 12 * i), 0};
    std::memcpy(&e.packed, bytes.data() + 8 + 12 * i, 8);
    entries.push_back(e);
  }
  return entries;
}

// Stored files are named by the signed decimal form, so a content whose CRC has its top bit set
// gets a name that starts with '-'.
std::string Stored(int64_t packed) { return std::to_string(packed); }

// Packs the CRC-32 into bits 32 to 63, the size into bits 6 to 31 and the type into bits 0 to 5.
// For 1000 bytes of type 3 the low half is 1000 * 64 + 3 = 64003. The size field has 26 bits,
// which is why a file must stay below 67108864 bytes.
int64_t ExpectedPacked(int type, const std::string& content) {
  uint64_t hash = tevo::Crc::Compute(content.data(), content.size());
  if (hash == 0) hash = 1;  // an empty file keeps a packed name other than 0 ("no such file")
  return static_cast<int64_t>((hash << 32) | (uint64_t(content.size()) << 6) | uint64_t(type));
}

// Every file under `root`, by relative path.
std::map<std::string, std::string> Tree(const fs::path& root) {
  // Keyed by the path relative to `root`, so that trees in different folders compare equal when
  // their files do. The map sorts by path, which takes the order of the directory walk out of the
  // comparison. Folders without files leave no trace in it.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files[e.path().lexically_relative(root).string()] = ReadFile(e.path());
  }
  return files;
}

// Makes the last four bytes of `data` such that its CRC-32 becomes `target`. The CRC register
// after four more bytes is a bijection of the register XOR those bytes, undone here step by step.
void ForgeCrc(std::string& data, uint32_t target) {
  const auto& table = tevo::Crc::crcTable();
  // The register after the bytes that stay as they are, from the usual start value. The last four
  // bytes are overwritten rather than appended, so `data` must hold at least four and keeps its
  // length.
  uint32_t reg = 0xFFFFFFFFu;
  for (size_t i = 0; i + 4 < data.size(); ++i) {
    reg = (reg >> 8) ^ table[(reg ^ uint8_t(data[i])) & 0xFF];
  }
  uint32_t x = target ^ 0xFFFFFFFFu;
  // Each round undoes one table step. The top bytes of the 256 table entries all differ, so the
  // top byte of the register tells which entry was mixed in; taking it out and shifting left
  // leaves the low byte free for the index that chose it.
  for (int step = 0; step < 4; ++step) {
    uint32_t index = 0;
    while ((table[index] >> 24) != (x >> 24)) ++index;
    x = ((x ^ table[index]) << 8) | index;
  }
  const uint32_t tail = x ^ reg;
  // The register takes in bytes from its low end, so the lowest byte of `tail` is the first of the
  // four.
  for (int k = 0; k < 4; ++k) data[data.size() - 4 + k] = static_cast<char>(tail >> (8 * k));
}

// Gives each test its own temporary folder with a content tree, a scene, settings and a config
// that build as they stand. Tests change those files and run the tool again; nothing is shared
// between tests, since gtest makes a new fixture for each one.
class PackTest : public ::testing::Test {
 protected:
  // The files of the sample content, by their path under the content folder.
  const std::map<std::string, std::string> kContent = {
      {"Code/Main.dll", "game code"},
      {"ui/icons/A.png", "icon bytes"},
      {"audio/theme.ogg", std::string(1000, 'a')},
      {"readme.txt", "read me"},
  };

  // `dir` is declared last in the class but is made before this body runs, as members are, so the
  // paths below are usable here.
  PackTest() {
    for (const auto& [name, bytes] : kContent) WriteFile(content() / name, bytes);
    WriteFile(dir.path() / "scene.json", R"({"name": "Launch", "objects": []})");
    WriteFile(dir.path() / "settings.json",
              R"({"devCdnUrl": "http://127.0.0.1:8083/", "codeBundle": "Game-dll", "aotAssemblies": "AOTBase-dll"})");
    // The package is given an older version than the release, 1.0.99 / 1000 against 1.0.100 /
    // 1001. That makes the package's own version record and list differ from the ones on the CDN,
    // and the tests can tell which of the two they read.
    WriteConfig(R"("packageVersion": {"major": 1, "minor": 0, "svn": 99, "resVersion": 1000},
                   "types": [{"pattern": "audio/*", "type": 3}],
                   "package": ["code/*", "UI/**"],
                   "cdnList": ["ResDownLoadRel=https://cdn.example/android/", "ApkUrl=https://store.example/"])");
  }

  fs::path content() const { return dir.path() / "content"; }
  fs::path config() const { return dir.path() / "release.json"; }

  // A config with the version record 1.0.100 / 1001, the scene and settings above, and `extra`.
  void WriteConfig(const std::string& extra) {
    // Replaces the whole config, so patterns written by an earlier call are gone. `extra` is
    // spliced in as raw JSON members without a leading comma, and an empty text adds nothing.
    WriteFile(config(), R"({"version": {"major": 1, "minor": 0, "svn": 100, "resVersion": 1001},
                           "scene": "scene.json", "settings": "settings.json")" +
                            (extra.empty() ? "" : ", " + extra) + "}");
  }

  // Passes no signing key, so it suits configs without bundles; one that has bundles is refused
  // until --signing-key is given, which SignedBuild does.
  Result Build(const fs::path& out) {
    return RunPack("build --content " + content().string() + " --config " + config().string() + " --out " + out.string());
  }

  tevo::test::TempDir dir;
};

// Follows one build through its outputs in the order a device meets them: the version record, the
// list it names, the stored files of that list, then what the package carries on its own.
TEST_F(PackTest, BuildWritesTheCdnTreeAndThePackage) {
  const fs::path out = dir.path() / "out";
  const Result r = Build(out);
  ASSERT_EQ(r.status, 0) << r.output;
  // The sizes are those of the sample content: 9 + 10 + 1000 + 7 = 1026 bytes in four files, of
  // which the code file and the icon, 9 + 10 = 19 bytes, match the package patterns.
  EXPECT_NE(r.output.find("release built: 4 files, 1026 bytes; 2 files, 19 bytes packed into the package"),
            std::string::npos)
      << r.output;

  const fs::path android = out / "cdn/android";
  // Four little-endian 32-bit numbers: 1, 0, 0x64 = 100 and 0x3e9 = 1001. The explicit length of
  // 16 is needed because the text holds zero bytes, at which a plain literal would end.
  EXPECT_EQ(ReadFile(android / "version"), std::string("\1\0\0\0\0\0\0\0\x64\0\0\0\xe9\x03\0\0", 16));
  // Sorted by logical name, which is the path in lower case.
  const std::vector<std::pair<std::string, int>> names = {
      {"audio/theme.ogg", 3}, {"code/main.dll", 0}, {"readme.txt", 0}, {"ui/icons/a.png", 0}};
  // Parallel to `names`: the same files under the case they have on disk, which is how kContent is
  // keyed. Index i means one file in `names`, `sources` and `list` throughout the test.
  const std::vector<std::string> sources = {"audio/theme.ogg", "Code/Main.dll", "readme.txt", "ui/icons/A.png"};
  const auto list = DecodeList(ReadFile(android / "1001"));
  ASSERT_EQ(list.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& bytes = kContent.at(sources[i]);
    EXPECT_EQ(list[i], (Entry{tevo::Crc::GetCrc(names[i].first), ExpectedPacked(names[i].second, bytes)})) << names[i].first;
    EXPECT_EQ(ReadFile(android / "Resources" / Stored(list[i].packed)), bytes) << names[i].first;
  }
  // The loop above shows that each listed file is there; the count shows that no other entry lies
  // beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(android / "Resources"), fs::directory_iterator()), 4);
  EXPECT_EQ(ReadFile(out / "cdn/config/android4/varnek_urls.txt"),
            "ResDownLoadRel=https://cdn.example/android/\nApkUrl=https://store.example/\n");

  const auto package = tevo::engine::Package::Open(out / "package.zip");
  EXPECT_EQ(Text(package->Read("scene.json")), ReadFile(dir.path() / "scene.json"));
  // The package's settings are the release's, and tell the launcher to check every download's
  // content against the CRC-32 in its packed name, to download on the fast lane, and to check
  // the installed files in the background while the game runs, and to take patches where offered.
  nlohmann::json settings = nlohmann::json::parse(ReadFile(dir.path() / "settings.json"));
  // The four switches are added as texts, "1" and not the number 1, and the comparison below is of
  // the whole object. A setting the build added beyond these, or dropped from the input file,
  // would fail it.
  settings["contentCrc"] = "1";
  settings["downloadFastLane"] = "1";
  settings["backgroundVerify"] = "1";
  settings["deltaUpdates"] = "1";
  EXPECT_EQ(nlohmann::json::parse(Text(package->Read("settings.json"))), settings);
  // The package's own record: 0x63 = 99 and 0x3e8 = 1000, the "packageVersion" of the config and
  // not the release's version.
  EXPECT_EQ(Text(package->LoadBuiltinAsset("version")), std::string("\1\0\0\0\0\0\0\0\x63\0\0\0\xe8\x03\0\0", 16));
  EXPECT_FALSE(package->Has("builtin/1001"));
  const auto packaged = DecodeList(Text(package->LoadBuiltinAsset("1000")));
  EXPECT_EQ(packaged, (std::vector<Entry>{list[1], list[3]}));  // code/* and ui/**, by pattern
  // Indexes 1 and 3 are code/main.dll and ui/icons/a.png. The other two must be absent from the
  // package, as a device is to fetch them from the CDN.
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string entry = "assets/android/" + Stored(list[i].packed);
    EXPECT_EQ(package->Has(entry), i == 1 || i == 3) << names[i].first;
    if (package->Has(entry)) {
      EXPECT_EQ(Text(package->Read(entry)), kContent.at(sources[i]));
    }
  }
}

TEST_F(PackTest, ShipsTheNamedSdkConfigurationAsSdkJsonAndRefusesOneTheStandInCannotRead) {
  // Without an "sdk" file the package has none, and the launcher's stand-in uses its defaults.
  ASSERT_EQ(Build(dir.path() / "plain").status, 0);
  EXPECT_FALSE(tevo::engine::Package::Open(dir.path() / "plain" / "package.zip")->Has("sdk.json"));

  const std::string sdk = R"({"partnerId": 4107, "gameId": 8121, "referer": "pack-test"})";
  WriteFile(dir.path() / "stand-in.json", sdk);
  // The config is written anew with "sdk" as its only extra, so this build has no type or package
  // patterns. The file's name is taken relative to the config, and in the package it becomes
  // sdk.json whatever it was called.
  WriteConfig(R"("sdk": "stand-in.json")");
  const Result built = Build(dir.path() / "out");
  ASSERT_EQ(built.status, 0) << built.output;
  EXPECT_EQ(Text(tevo::engine::Package::Open(dir.path() / "out" / "package.zip")->Read("sdk.json")), sdk);

  // The id is a text here where the accepted file had a number. The refusal has to name the file
  // at fault by its path, which the check below looks for together with the colon before the
  // reason.
  WriteFile(dir.path() / "stand-in.json", R"({"partnerId": "many"})");
  const Result refused = Build(dir.path() / "bad");
  EXPECT_EQ(refused.status, 1) << refused.output;
  EXPECT_NE(refused.output.find((dir.path() / "stand-in.json").string() + ": "), std::string::npos) << refused.output;
}

// PackagedEntry leads from a logical name to the zip entry that holds the file, and Read then
// takes that entry's name. The test walks both steps for files in the package, and expects no
// entry for names the package has no file for.
TEST_F(PackTest, APackagedFileIsFoundInThePackageByItsLogicalName) {
  const fs::path out = dir.path() / "out";
  ASSERT_EQ(Build(out).status, 0);
  const auto package = tevo::engine::Package::Open(out / "package.zip");
  struct Case {
    const char* logicalName;
    const char* bytes;  // nullptr: not found
  };
  for (const Case& c : {Case{"ui/icons/a.png", "icon bytes"}, Case{"code/main.dll", "game code"},
                        Case{"ui/icons/A.png", nullptr},  // logical names are lower case
                        Case{"readme.txt", nullptr},      // published, but not packaged by this config
                        Case{"audio/theme.ogg", nullptr}, Case{"", nullptr}}) {
    SCOPED_TRACE(c.logicalName);
    const auto entry = package->PackagedEntry(c.logicalName);
    // Both directions are checked at once: an entry where none is expected fails as much as a
    // missing one. It is an ASSERT because the code below dereferences the entry.
    ASSERT_EQ(entry.has_value(), c.bytes != nullptr);
    if (!entry) continue;
    EXPECT_TRUE(entry->starts_with("assets/android/")) << *entry;
    EXPECT_EQ(Text(package->Read(*entry)), c.bytes);
  }
}

// Two builds of one content into different folders must agree byte for byte, the zip archive
// included, so that a release can be compared or rebuilt later.
TEST_F(PackTest, SameContentBuildsByteIdenticalReleases) {
  ASSERT_EQ(Build(dir.path() / "first").status, 0);
  // Other file times and another order on disk must not show in the output.
  for (const auto& e : fs::recursive_directory_iterator(content())) {
    fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(50));
  }
  ASSERT_EQ(Build(dir.path() / "second").status, 0);
  const auto first = Tree(dir.path() / "first");
  // Nine files: four stored files, the version record, the list and the address list in the CDN
  // tree, and beside it manifest.json and package.zip. The count keeps the comparison below from
  // passing on two empty trees.
  EXPECT_EQ(first.size(), 9u);
  EXPECT_TRUE(first == Tree(dir.path() / "second"));
}

TEST_F(PackTest, PackageEntryTimesDoNotDependOnTheTimeZone) {
  std::string packages[2];
  // POSIX zone texts count hours west of Greenwich, so "JST-9" is nine hours ahead of UTC. Zip
  // entries store a local time without a zone, and a time taken from the clock or converted for
  // the zone would differ between these two builds.
  const char* zones[] = {"UTC0", "JST-9"};
  for (int i = 0; i < 2; ++i) {
    const fs::path out = dir.path() / zones[i];
    // The zone is set for this one command in front of the program's path, so the test's own
    // environment stays as it is.
    const Result r = tevo::test::RunProgram("TZ=" + std::string(zones[i]) + " " + kPack,
                                            "build --content " + content().string() + " --config " + config().string() +
                                                " --out " + out.string());
    ASSERT_EQ(r.status, 0) << r.output;
    packages[i] = ReadFile(out / "package.zip");
  }
  EXPECT_TRUE(packages[0] == packages[1]);
  // Every local entry header keeps 2020-01-01 00:00:00 as its MS-DOS time and date.
  size_t entries = 0;
  // Walks the archive from one local header signature to the next. In such a header the time is
  // the 16-bit number at offset 10 and the date the one at offset 12, both little-endian.
  for (size_t at = packages[0].find("PK\3\4"); at != std::string::npos; at = packages[0].find("PK\3\4", at + 4)) {
    const uint16_t time = uint8_t(packages[0][at + 10]) | uint8_t(packages[0][at + 11]) << 8;
    const uint16_t date = uint8_t(packages[0][at + 12]) | uint8_t(packages[0][at + 13]) << 8;
    EXPECT_EQ(time, 0) << at;
    // An MS-DOS date keeps the years since 1980 from bit 9 up, the month in bits 5 to 8 and the
    // day in bits 0 to 4: 40 << 9 | 1 << 5 | 1 = 20513.
    EXPECT_EQ(date, (2020 - 1980) << 9 | 1 << 5 | 1) << at;
    entries++;
  }
  // The scene, the settings, the built-in version record and list, and the two packaged files make
  // six. Without this check a scan that found no header at all would pass.
  EXPECT_GE(entries, 6u);
}

// The key comes from the logical name and the packed name from the content, so an edit must leave
// the keys alone and change one packed name. The builds go to two folders because one folder
// refuses the same resource version with other content.
TEST_F(PackTest, ChangedContentChangesOnlyThatFilesStoredName) {
  ASSERT_EQ(Build(dir.path() / "first").status, 0);
  WriteFile(content() / "ui/icons/A.png", "icon bytes, edited");
  ASSERT_EQ(Build(dir.path() / "second").status, 0);
  const auto before = DecodeList(ReadFile(dir.path() / "first/cdn/android/1001"));
  const auto after = DecodeList(ReadFile(dir.path() / "second/cdn/android/1001"));
  ASSERT_EQ(before.size(), after.size());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(before[i].key, after[i].key);
    const bool changed = before[i].key == tevo::Crc::GetCrc("ui/icons/a.png");
    EXPECT_EQ(before[i].packed != after[i].packed, changed) << i;
  }
}

TEST_F(PackTest, RefusesContentThatCannotBePublished) {
  // Guards the table below: the case of two names with the same key means something only while
  // GetCrc gives these two the same value.
  ASSERT_EQ(tevo::Crc::GetCrc("plumless"), tevo::Crc::GetCrc("buckeroo"));  // a known CRC-32 pair
  struct Case {
    const char* what;
    std::function<void()> setUp;
    std::vector<std::string> message;  // empty: the build succeeds
  };
  // Each row changes a fresh copy of the sample content and tells what the refusal must say. Rows
  // with an empty message are neighbours of a refused case that have to build, so that a check
  // cannot pass by refusing too much.
  const Case cases[] = {
      {"a file of 64 MiB",
       [&] {
         std::ofstream(content() / "big.bin").close();
         // 67108864 is 2 to the 26th, the first size that does not fit the 26 bits of the packed
         // name's size field. The row after it uses the value one below, which still fits and must
         // build.
         fs::resize_file(content() / "big.bin", 67108864);  // sparse, so the test stays fast
       },
       {"big.bin", "67108864 bytes", "smaller than 64 MiB"}},
      {"the largest file the size field holds",
       [&] {
         std::ofstream(content() / "big.bin").close();
         fs::resize_file(content() / "big.bin", 67108863);
       },
       {}},
      {"names that differ only by case",
       [&] { WriteFile(content() / "UI/icons/a.png", "other icon"); },
       {"UI/icons/a.png", "ui/icons/A.png", "differ only by case"}},
      {"names with the same key",
       [&] {
         // A list finds files by key alone, so two names with one CRC could not be told apart by a
         // device. The message has to name both files.
         WriteFile(content() / "plumless", "one");
         WriteFile(content() / "buckeroo", "two");
       },
       {"plumless", "buckeroo", "same key"}},
      {"different contents with the same packed name",
       [&] {
         const std::string first = "first content, 30 bytes long.";
         std::string second = "other content, same length...";
         // The packed name holds CRC, size and type. The two texts are equally long and neither
         // matches a type pattern, so giving `second` the CRC of `first` makes the packed names
         // equal while the bytes differ. The assertions after it confirm that the forgery worked
         // before the build is judged.
         ForgeCrc(second, tevo::Crc::Compute(first.data(), first.size()));
         ASSERT_NE(first, second);
         ASSERT_EQ(tevo::Crc::Compute(second.data(), second.size()), tevo::Crc::Compute(first.data(), first.size()));
         WriteFile(content() / "one.txt", first);
         WriteFile(content() / "two.txt", second);
       },
       {"one.txt", "two.txt", "different contents but the same packed name"}},
      {"the same content under two names", [&] { WriteFile(content() / "copy.txt", kContent.at("readme.txt")); }, {}},
      // Reading a FIFO would wait for a writer forever; a device or a socket is no file content.
      {"a FIFO", [&] { ASSERT_EQ(mkfifo((content() / "ui/pipe").c_str(), 0600), 0); },
       {"ui/pipe is a FIFO (named pipe)", "only regular files", "\"exclude\""}},
      {"a symbolic link to nothing", [&] { fs::create_symlink("missing.png", content() / "ui/icons/gone.png"); },
       {"ui/icons/gone.png is a symbolic link to nothing"}},
  };
  for (const auto& c : cases) {
    // The fixture fills the content folder once, so the loop has to restore it itself; otherwise
    // the big file or the FIFO of one row would still be there in the next.
    fs::remove_all(content());
    for (const auto& [name, bytes] : kContent) WriteFile(content() / name, bytes);
    c.setUp();
    const fs::path out = dir.path() / "out";
    // The output goes too: a folder that already holds resource version 1001 with other content is
    // refused for that reason, which would hide the one under test.
    fs::remove_all(out);
    const Result r = Build(out);
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << c.what << "\n" << r.output;
      continue;
    }
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.output;
    for (const auto& part : c.message) {
      EXPECT_NE(r.output.find(part), std::string::npos) << c.what << ": " << part << "\n" << r.output;
    }
    EXPECT_FALSE(fs::exists(out)) << c.what << ": nothing is written when a check fails";
  }
}

// Logical names in the built list, looked up by key.
std::vector<std::string> NamesInList(const std::string& list, const std::vector<std::string>& candidates) {
  std::vector<std::string> names;
  // Names come out in the order of the list. A candidate the list lacks is left out, and so is a
  // list entry that matches no candidate, so callers pass in every name that could turn up.
  for (const auto& e : DecodeList(list)) {
    for (const auto& c : candidates) {
      if (tevo::Crc::GetCrc(c) == e.key) names.push_back(c);
    }
  }
  return names;
}

TEST_F(PackTest, LeavesOutHiddenAndExcludedFilesAndWarnsOfPatternsThatMatchNothing) {
  WriteFile(content() / ".git/config", "[core]");
  WriteFile(content() / "ui/.DS_Store", "finder");
  WriteFile(content() / "ui/.keep", "");
  WriteFile(content() / "notes/todo.txt", "to do");
  // The bundles the settings name, as plain files: they are in every release below.
  WriteFile(content() / "Game-dll", "code");
  WriteFile(content() / "AOTBase-dll", "metadata");
  // The candidates include the hidden and excluded names. If such a file got into a release, it
  // would appear in `listed` as an extra name and fail the comparison, instead of going unnoticed.
  const std::vector<std::string> all = {"audio/theme.ogg", "code/main.dll", "readme.txt", "ui/icons/a.png",
                                        ".git/config", "ui/.ds_store", "ui/.keep", "notes/todo.txt",
                                        "game-dll", "aotbase-dll"};
  const std::string types = R"("types": [{"pattern": "audio/*", "type": 3}], "package": ["code/*"])";
  struct Case {
    const char* what;
    std::string config;
    std::string flags;
    int status;
    std::vector<std::string> released;  // when it builds
    std::string warning;                // on standard error; empty: none
  };
  // The rows go through the rules that choose files: hidden ones stay out, "include" brings them
  // back, "exclude" has the last word. The others are about patterns that match nothing, which
  // give a warning and, with --strict, a failed build.
  const Case cases[] = {
      {"hidden files are left out", types, "", 0,
       {"audio/theme.ogg", "code/main.dll", "readme.txt", "ui/icons/a.png", "notes/todo.txt"}, ""},
      {"include keeps a hidden file", types + R"(, "include": ["**/.keep"])", "", 0,
       {"audio/theme.ogg", "code/main.dll", "readme.txt", "ui/icons/a.png", "ui/.keep", "notes/todo.txt"}, ""},
      {"exclude wins over include", types + R"(, "include": ["**/.keep"], "exclude": ["notes/**", "ui/.keep"])",
       "", 0, {"audio/theme.ogg", "code/main.dll", "readme.txt", "ui/icons/a.png"}, ""},
      {"an exclude pattern that matches nothing", types + R"(, "exclude": ["**/*.psd"])", "", 0,
       {"audio/theme.ogg", "code/main.dll", "readme.txt", "ui/icons/a.png", "notes/todo.txt"},
       "warning: the pattern \"**/*.psd\" in \"exclude\" matches no file"},
      {"a type pattern that matches nothing", R"("types": [{"pattern": "sound/*", "type": 3}])", "", 0,
       {"audio/theme.ogg", "code/main.dll", "readme.txt", "ui/icons/a.png", "notes/todo.txt"},
       "warning: the pattern \"sound/*\" in \"types\" matches no file"},
      {"a package pattern that only a hidden file would match", R"("types": [{"pattern": "audio/*", "type": 3}], "package": ["**/.ds_store"])", "", 0,
       {"audio/theme.ogg", "code/main.dll", "readme.txt", "ui/icons/a.png", "notes/todo.txt"},
       "warning: the pattern \"**/.ds_store\" in \"package\" matches no file"},
      {"--strict makes the warning an error", types + R"(, "exclude": ["**/*.psd"])", "--strict", 1, {},
       "warning: the pattern \"**/*.psd\" in \"exclude\" matches no file"},
      {"--strict without warnings builds", types, "--strict", 0,
       {"audio/theme.ogg", "code/main.dll", "readme.txt", "ui/icons/a.png", "notes/todo.txt"}, ""},
  };
  for (const auto& c : cases) {
    WriteConfig(c.config);
    const fs::path out = dir.path() / "out";
    fs::remove_all(out);
    // Standard error alone: the progress lines go to standard output.
    const Result r = tevo::test::RunProgram("/bin/sh", "-c '" + kPack + " build --content " + content().string() +
                                                           " --config " + config().string() + " --out " + out.string() +
                                                           " " + c.flags + " 2>&1 >/dev/null'");
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.output;
    if (c.warning.empty()) {
      // With no warning expected, standard error must be empty altogether, so an unforeseen
      // warning fails the row too.
      EXPECT_EQ(r.output, "") << c.what;
    } else {
      EXPECT_NE(r.output.find(c.warning), std::string::npos) << c.what << "\n" << r.output;
    }
    // The rows that fail are the --strict ones. The warning itself was checked above; here the
    // output must also tell that it was the flag that made it an error, and no output folder may
    // appear.
    if (c.status != 0) {
      EXPECT_NE(r.output.find("--strict makes warnings errors"), std::string::npos) << c.what << "\n" << r.output;
      EXPECT_FALSE(fs::exists(out)) << c.what;
      continue;
    }
    auto released = c.released;
    // The two bundle files match no pattern in the table and are in each release, so they are
    // added here instead of in each row. Both sides are then sorted, because the rows are not
    // written in list order.
    released.insert(released.end(), {"game-dll", "aotbase-dll"});
    std::sort(released.begin(), released.end());
    auto listed = NamesInList(ReadFile(out / "cdn/android/1001"), all);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, released) << c.what;
  }
}

// A misspelt component would only show on a device, so the build checks the names. The second
// member of each pair is the place the message must give, with indexes counted from 0 through the
// nested children; an empty one means the scene builds.
TEST_F(PackTest, TheSceneNamesOnlyComponentTypesTheEngineAndTheLayerRegister) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"name": "Launch", "objects": [{"name": "Camera", "components": [{"type": "Camera"}]},
           {"name": "Boot", "components": [{"type": "Main"}, {"type": "GameSetup"}],
            "children": [{"name": "Title", "components": [{"type": "RectTransform"}, {"type": "Text"}]}]}]})",
       ""},
      {R"({"name": "Launch", "objects": [{"name": "Boot", "components": [{"type": "Main"}],
            "children": [{"name": "Title", "components": [{"type": "RectTransform"}, {"type": "Txet"}]}]}]})",
       "objects[0].children[0].components[1] \"Txet\""},
      {R"({"name": "Launch", "objects": [{"name": "Game", "components": [{"type": "SampleGame.MainBase"}]}]})",
       "objects[0].components[0] \"SampleGame.MainBase\""},
  };
  // One scene file is overwritten in turn and the output removed first, so that the check for a
  // missing folder speaks of this build and not of the accepted scene before it.
  for (const auto& [scene, unknown] : cases) {
    WriteFile(dir.path() / "scene.json", scene);
    fs::remove_all(dir.path() / "out");
    const Result r = Build(dir.path() / "out");
    if (unknown.empty()) {
      EXPECT_EQ(r.status, 0) << scene << "\n" << r.output;
      continue;
    }
    EXPECT_EQ(r.status, 1) << scene << "\n" << r.output;
    EXPECT_NE(r.output.find("component types that no part of the engine or the layer registers: " + unknown),
              std::string::npos)
        << r.output;
    EXPECT_FALSE(fs::exists(dir.path() / "out"));
  }
}

// A sprite the scene names is drawn from the package: one the release lacks, or keeps on the CDN,
// would be a plain square on every device.
TEST_F(PackTest, EverySpriteTheSceneNamesShipsInThePackageUnlessTheSceneSaysItIsOptional) {
  struct Case {
    const char* what;
    std::string image;  // the Image's settings
    const char* flags;
    int status;
    const char* message;  // on the output; "" for none
  };
  // Sprite names are compared without regard to case, as logical names are. A name can fail in two
  // ways, absent from the content or present but left on the CDN, and each has its own message.
  // "spriteOptional" turns the failure into a warning, which --strict turns back.
  const Case cases[] = {
      {"a packaged file", R"("sprite": "ui/icons/a.png")", "", 0, ""},
      {"a packaged file named in another case", R"("sprite": "UI/icons/A.png")", "", 0, ""},
      {"no such file", R"("sprite": "ui/logo.png")", "", 1,
       "objects[0].components[1] names the sprite \"ui/logo.png\", which is not in the content folder"},
      {"a file that stays on the CDN", R"("sprite": "audio/theme.ogg")", "", 1,
       "names the sprite \"audio/theme.ogg\", which the release has but does not ship in the package"},
      {"an optional one that is missing", R"("sprite": "ui/logo.png", "spriteOptional": true)", "", 0,
       "warning: " },
      {"an optional one with --strict", R"("sprite": "ui/logo.png", "spriteOptional": true)", " --strict", 1,
       "--strict makes warnings errors"},
  };
  for (const Case& c : cases) {
    // `image` goes in as the raw members of the Image's settings. The Image is the second
    // component of the first object, which is why the messages speak of objects[0].components[1].
    WriteFile(dir.path() / "scene.json", R"({"name": "Launch", "objects": [{"name": "Logo", "components": [
        {"type": "RectTransform"}, {"type": "Image", "settings": {)" + c.image + "}}]}]}");
    fs::remove_all(dir.path() / "out");
    const Result r = RunPack("build --content " + content().string() + " --config " + config().string() + " --out " +
                             (dir.path() / "out").string() + c.flags);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.output;
    if (*c.message != 0) {
      EXPECT_NE(r.output.find(c.message), std::string::npos) << c.what << "\n" << r.output;
    }
    // The start of `what` picks the rows here, so it is more than a label: renaming those two rows
    // would drop this check. The warning must name the sprite with --strict as well as without.
    if (std::string_view(c.what).starts_with("an optional")) {
      EXPECT_NE(r.output.find("names the sprite \"ui/logo.png\""), std::string::npos) << c.what << "\n" << r.output;
    }
    // The output folder exists exactly when the build succeeded, checked in both directions.
    EXPECT_EQ(fs::exists(dir.path() / "out"), c.status == 0) << c.what;
  }
}

// What counts is where a link ends after it is resolved, not how its text reads. The folder
// "outside" is a sibling of the content folder, so a link in content/ui reaches it by
// ../../outside.
TEST_F(PackTest, RefusesSymlinksThatLeadOutsideTheContentFolder) {
  WriteFile(dir.path() / "outside/secret.txt", "not for the release");
  struct Case {
    const char* what;
    std::function<void()> setUp;
    std::vector<std::string> links;  // the links the message names; empty: the build succeeds
  };
  const Case cases[] = {
      {"a file linked by its absolute path",
       [&] { fs::create_symlink(dir.path() / "outside/secret.txt", content() / "notes.txt"); }, {"notes.txt"}},
      {"a file linked by a relative path",
       [&] { fs::create_symlink("../../outside/secret.txt", content() / "ui/notes.txt"); }, {"ui/notes.txt"}},
      {"a linked folder", [&] { fs::create_symlink(dir.path() / "outside", content() / "shared"); }, {"shared"}},
      {"a file reached through a linked folder outside",
       [&] {
         // Two links in a chain: ui/far leads out, and aaa.txt goes through it while its own text
         // stays inside the content folder. Both end outside, and the message has to name both.
         fs::create_symlink("../../outside", content() / "ui/far");
         fs::create_symlink("ui/far/secret.txt", content() / "aaa.txt");
       },
       {"aaa.txt", "ui/far"}},
      {"a file reached through a linked folder inside",
       [&] {
         // top is the content folder itself; read as text the path stays in a/b/c, resolved it
         // climbs from the content folder to its parent.
         fs::create_directories(content() / "a/b/c");
         fs::create_symlink("../../..", content() / "a/b/c/top");
         fs::create_symlink("a/b/c/top/../outside/secret.txt", content() / "y.txt");
       },
       {"y.txt"}},
      {"a link to a file that is not there yet",
       [&] { fs::create_symlink(dir.path() / "outside/later.txt", content() / "later.txt"); }, {"later.txt"}},
      {"a file linked inside", [&] { fs::create_symlink("readme.txt", content() / "alias.txt"); }, {}},
      {"a folder linked inside", [&] { fs::create_symlink("ui/icons", content() / "icons"); }, {}},
      {"a link that leaves the content folder and comes back in",
       [&] { fs::create_symlink("../../content/readme.txt", content() / "ui/readme.txt"); }, {}},
  };
  for (const auto& c : cases) {
    fs::remove_all(content());
    for (const auto& [name, bytes] : kContent) WriteFile(content() / name, bytes);
    // The links go into freshly written content, after remove_all, which deletes links themselves
    // and does not follow them into the folder outside.
    c.setUp();
    const fs::path out = dir.path() / "out";
    fs::remove_all(out);
    const Result r = Build(out);
    if (c.links.empty()) {
      EXPECT_EQ(r.status, 0) << c.what << "\n" << r.output;
      continue;
    }
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.output;
    for (const auto& link : c.links) {
      EXPECT_NE(r.output.find((content() / link).string() + " is a symbolic link to "), std::string::npos)
          << c.what << ": " << link << "\n" << r.output;
    }
    EXPECT_NE(r.output.find("outside the content folder"), std::string::npos) << c.what << "\n" << r.output;
    // The text is that of the outside file. A refusal may name the link and its target but must
    // not repeat what the target holds.
    EXPECT_EQ(r.output.find("not for the release"), std::string::npos) << c.what;
    EXPECT_FALSE(fs::exists(out)) << c.what << ": nothing is written when a check fails";
  }
}

TEST_F(PackTest, AFailedWriteLeavesNoTemporaryFileAndNoUnpublishedFiles) {
  struct Case {
    const char* what;
    std::string file;        // an extra content file of `size` bytes, shipped in the package
    size_t size;
    rlim_t limit;            // the largest file tevo-pack may write
    std::string failed;      // the output file the message names
    bool cdnPublished;       // the CDN tree was complete before the failure
  };
  const Case cases[] = {
      // Resource files are written in name order: four fit, the fifth does not.
      {"a resource file", "zz/big.bin", 4000, 2048, "", false},
      // Every CDN file fits; the package, which holds the large file too, does not.
      {"the package", "code/big.bin", 1500, 2048, "package.zip", true},
  };
  for (const auto& c : cases) {
    fs::remove_all(content());
    for (const auto& [name, bytes] : kContent) WriteFile(content() / name, bytes);
    std::string bytes(c.size, '\0');
    // The fixed start value also makes the bytes the same on each run, so the stored name worked
    // out further down is stable.
    uint32_t noise = 2463534242u;  // xorshift: bytes that deflate cannot shrink
    for (char& b : bytes) {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      b = static_cast<char>(noise);
    }
    WriteFile(content() / c.file, bytes);
    const fs::path out = dir.path() / "out";
    fs::remove_all(out);

    const Result r = RunPackWithFileSizeLimit(
        c.limit, {"build", "--content", content().string(), "--config", config().string(), "--out", out.string()});
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.output;
    // An empty `failed` stands for the stored file of the extra content. No type pattern matches
    // zz/big.bin, so its type is 0 and ExpectedPacked gives the name the message has to carry.
    const std::string failed = c.failed.empty()
                                   ? (out / "cdn/android/Resources" / Stored(ExpectedPacked(0, bytes))).string()
                                   : (out / c.failed).string();
    EXPECT_NE(r.output.find("cannot write " + failed), std::string::npos) << c.what << "\n" << r.output;
    EXPECT_NE(r.output.find(std::strerror(EFBIG)), std::string::npos) << c.what << "\n" << r.output;
    // A half-written package counts as a leftover under its final name and under a temporary one,
    // hence the test for the start of the name as well as for the ending.
    if (fs::exists(out)) {
      for (const auto& e : fs::recursive_directory_iterator(out)) {
        const std::string name = e.path().filename().string();
        EXPECT_FALSE(name.ends_with(".tmp") || name.starts_with("package.zip")) << c.what << ": " << e.path();
      }
    }
    // The CDN tree is complete before the package is written, so it may stay when only the package
    // fails. When a stored file fails the tree is incomplete, and the output folder must be gone
    // altogether.
    if (c.cdnPublished) {
      EXPECT_TRUE(fs::exists(out / "cdn/android/version")) << c.what;
    } else {
      EXPECT_FALSE(fs::exists(out)) << c.what << ": files the build had written before stay behind";
    }
  }
}

// A package the launcher would refuse is not built, and the words are the launcher's.
TEST_F(PackTest, RefusesSettingsWithoutTheBundlesOfTheGameCode) {
  struct Case {
    std::string settings;
    std::string message;
  };
  // The second row has only a comma and blanks as "aotAssemblies": a list without one name in it
  // counts as missing. The message is looked for behind the path of the settings file, so that a
  // reader knows which file to edit.
  const Case cases[] = {
      {R"({"aotAssemblies": "AOTBase-dll"})", "the build settings have no \"codeBundle\" (the bundle of the game code)"},
      {R"({"codeBundle": "Game-dll", "aotAssemblies": " , "})",
       "the build settings have no \"aotAssemblies\" (the metadata bundles of the game code)"},
  };
  for (const auto& c : cases) {
    WriteFile(dir.path() / "settings.json", c.settings);
    const fs::path out = dir.path() / "out";
    const Result r = Build(out);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find((dir.path() / "settings.json").string() + ": " + c.message), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(out)) << "nothing is written when a check fails";
  }
}

TEST_F(PackTest, BadConfigAndBadCommandLinesAreReported) {
  struct Case {
    std::string config;  // the whole config file; empty: keep the fixture's
    std::string args;    // empty: a build with the fixture's folders
    int status;
    std::string message;
  };
  // The two halves of a good config. The rows combine them with one broken part, so that each
  // config has a single thing wrong and the message can be tied to it.
  const std::string scene = R"("scene": "scene.json", "settings": "settings.json")";
  const std::string version = R"("version": {"major": 1, "minor": 0, "svn": 100, "resVersion": 1001})";
  // Status 1 is for input that was read and refused, 2 for a command line that could not be
  // understood. The misspelt fields, options and commands are the input under test, so correcting
  // them would remove the case.
  const Case cases[] = {
      // The fixture's good config first, then each broken config in turn.
      {"", "build --content " + content().string() + " --config " + config().string() + " --out " +
               (content() / "out").string(), 1, "is inside the content folder"},
      {"{" + scene + "}", "", 1, "\"version\" is missing"},
      {R"({"version": {"major": "1", "minor": 0, "svn": 100, "resVersion": 1001}, )" + scene + "}", "", 1,
       "\"version.major\" must be an integer"},
      {"{" + version + R"(, "settings": "settings.json"})", "", 1, "\"scene\" is missing"},
      {"{" + version + ", " + scene + R"(, "types": [{"pattern": "a/*", "type": 64}]})", "", 1,
       "\"types[0].type\" must be between 0 and 63"},
      {"{" + version + ", " + scene + R"(, "package": "code/*"})", "", 1, "\"package\" must be a list"},
      {"{" + version + ", " + scene + R"(, "pakage": []})", "", 1, "\"pakage\" is not a known field"},
      {"{" + version + R"(, "scene": "none.json", "settings": "settings.json"})", "", 1, "none.json"},
      {"{" + version + R"(, "scene": "scene.json", "settings": "scene.json"})", "", 1, "must be a text"},
      {"{ not json", "", 1, "not valid JSON"},
      {"{" + version + ", " + scene + R"(, "bundles": [{"name": "game-dll", "kind": "code", "source": "m"}]})", "", 1,
       "\"bundles[0].kind\" must be \"module\" or \"metadata\""},
      {"{" + version + ", " + scene + R"(, "bundles": [{"name": "../game-dll", "kind": "module", "source": "m"}]})", "",
       1, "\"bundles[0].name\" must be '/'-separated parts"},
      {"{" + version + ", " + scene +
           R"(, "bundles": [{"name": "Game-dll", "kind": "module", "source": "m"},
                            {"name": "game-DLL", "kind": "metadata", "source": "m"}]})",
       "", 1, "\"bundles[1].name\" names the same bundle as bundles[0]"},
      {"{" + version + ", " + scene + R"(, "bundles": [{"name": "game-dll", "kind": "module"}]})", "", 1,
       "\"bundles[0].source\" is missing"},
      {"{" + version + ", " + scene + R"(, "bundles": [{"name": "game-dll", "kind": "module", "source": "m"}]})", "", 1,
       "1 bundles to sign: give the secret key with --signing-key FILE"},
      {"", "build --content x --config y", 2, "--content, --config and --out are required"},
      {"", "build --cotnent x", 2, "unknown option '--cotnent'"},
      {"", "build --content=x --config=y", 2, "--content, --config and --out are required"},
      {"", "build --content=x --config=y --out=z --strict=maybe", 2, "--strict"},
      {"", "list --manifest", 2, "--manifest needs a value"},
      {"", "list a b", 2, "list: unexpected argument 'b'"},
      {"", "diff a b --jsn", 2, "diff: unexpected argument '--jsn'"},
      {"", "pubilsh", 2, "unknown command 'pubilsh'"},
      {"", "", 2, "which command?"},
  };
  for (const auto& c : cases) {
    if (!c.config.empty()) WriteFile(config(), c.config);
    // A row with a config builds it. Otherwise `args` runs as it stands, and in the last row,
    // where both are empty, that is the tool with no command at all. The first row needs the
    // fixture's config, so it has to come before the rows that overwrite it.
    const Result r = c.args.empty() && !c.config.empty() ? Build(dir.path() / "out") : RunPack(c.args);
    EXPECT_EQ(r.status, c.status) << c.config << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.config << c.args << "\n" << r.output;
  }
}

// Reads the printed table back and compares it with the list decoded by the test itself, row by
// row and in list order.
TEST_F(PackTest, ListShowsEveryEntryAndReportsBrokenLists) {
  ASSERT_EQ(Build(dir.path() / "out").status, 0);
  const fs::path file = dir.path() / "out/cdn/android/1001";
  const Result r = RunPack("list " + file.string());
  ASSERT_EQ(r.status, 0) << r.output;
  std::istringstream lines(r.output);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, file.string() + ": 4 entries");
  std::getline(lines, line);  // column names
  EXPECT_NE(line.find("packed name"), std::string::npos) << line;
  for (const auto& e : DecodeList(ReadFile(file))) {
    ASSERT_TRUE(std::getline(lines, line));
    std::istringstream fields(line);
    int32_t key = 0;
    std::string stored;
    int type = -1;
    uint32_t size = 0;
    fields >> key >> stored >> type >> size;
    EXPECT_EQ(key, e.key);
    EXPECT_EQ(stored, Stored(e.packed));
    // Takes the packed name apart again: the low six bits are the type, and the low 32 bits
    // shifted right by six are the size. For the audio file the low half is 64003, which gives
    // type 3 and size 1000.
    EXPECT_EQ(type, int(e.packed & 63));
    EXPECT_EQ(size, uint32_t(e.packed) >> 6);
  }

  const std::string bytes = ReadFile(file);
  // The first 16 bytes are the count and entry 0, and bytes 4 to 15 are that entry once more. With
  // the count then set to 2 the length of 28 bytes is right, so the repeated key is the one thing
  // left to object to.
  std::string repeated = bytes.substr(0, 16) + bytes.substr(4, 12);  // entry 0 twice
  repeated.replace(0, 4, std::string("\2\0\0\0", 4));
  // The first row cuts one byte off the 52 that four entries need, so the count promises more than
  // the file holds.
  const std::pair<std::string, std::string> broken[] = {
      {bytes.substr(0, bytes.size() - 1), "promises 4 entries"},
      {repeated, "repeat the key"},
      {"\1\0", "too short"},
  };
  for (const auto& [data, message] : broken) {
    WriteFile(dir.path() / "broken", data);
    const Result b = RunPack("list " + (dir.path() / "broken").string());
    EXPECT_EQ(b.status, 1) << b.output;
    EXPECT_NE(b.output.find(message), std::string::npos) << b.output;
  }
}

TEST_F(PackTest, RefusesToWriteAResourceVersionThatOutHoldsWithOtherContent) {
  const fs::path out = dir.path() / "out";
  ASSERT_EQ(Build(out).status, 0);
  // The tree is remembered whole, so the comparisons below catch a changed, added or removed file
  // alike. The second build shows that writing the same release again is allowed and leaves the
  // bytes as they were.
  const auto before = Tree(out);
  ASSERT_EQ(Build(out).status, 0) << "the same release again is fine";
  EXPECT_TRUE(Tree(out) == before);

  // Players that already have list 1001 would not ask for it again, so an edit under the same
  // number must be refused. The message says what to change in the config, and the build below
  // does just that with 1002 in the same folder.
  WriteFile(content() / "readme.txt", "read me, edited");
  const Result r = Build(out);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("is resource version 1001 with other content"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("new \"resVersion\""), std::string::npos) << r.output;
  EXPECT_TRUE(Tree(out) == before) << "nothing was written";

  WriteFile(config(), R"({"version": {"major": 1, "minor": 0, "svn": 101, "resVersion": 1002},
                          "scene": "scene.json", "settings": "settings.json"})");
  EXPECT_EQ(Build(out).status, 0);
}

TEST_F(PackTest, ListNamesEntriesByTheReleaseIndexAndReadsAPackagesOwnList) {
  const fs::path out = dir.path() / "out";
  ASSERT_EQ(Build(out).status, 0);
  // manifest.json lies beside the CDN tree and gives the logical names that the binary list
  // cannot, as it holds only their CRCs. Its entries are in the same order as the list, so index i
  // pairs them below.
  const auto index = nlohmann::json::parse(ReadFile(out / "manifest.json"));
  EXPECT_EQ(index["version"]["resVersion"], 1001);
  EXPECT_EQ(index["packageVersion"]["resVersion"], 1000);
  const auto list = DecodeList(ReadFile(out / "cdn/android/1001"));
  ASSERT_EQ(index["files"].size(), list.size());
  const std::vector<std::string> sources = {"audio/theme.ogg", "Code/Main.dll", "readme.txt", "ui/icons/A.png"};
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& f = index["files"][i];
    const std::string name = f["name"];
    const std::string& bytes = kContent.at(sources[i]);
    EXPECT_EQ(f["key"], tevo::Crc::GetCrc(name)) << name;
    EXPECT_EQ(f["key"], list[i].key) << name;
    EXPECT_EQ(f["storedName"], Stored(list[i].packed)) << name;
    EXPECT_EQ(f["type"], name == "audio/theme.ogg" ? 3 : 0) << name;
    EXPECT_EQ(f["size"], bytes.size()) << name;
    // Room for eight hexadecimal digits and the terminating zero; %08x keeps the leading zeros, so
    // the text is eight characters long for any CRC.
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", tevo::Crc::Compute(bytes.data(), bytes.size()));
    EXPECT_EQ(f["crc32"], crc) << name;
    EXPECT_EQ(std::string(f["sha256"]).size(), 64u) << name;
    EXPECT_EQ(f["inPackage"], name == "code/main.dll" || name == "ui/icons/a.png") << name;
  }

  // The index beside the list, given, or none; and the package's own list, read from the zip.
  fs::copy_file(out / "cdn/android/1001", dir.path() / "1001");
  // The list copied to a folder of its own has no index near it and prints no names until
  // --manifest points to the release. For package.zip the header tells which list was read from
  // inside the archive, the one of version 1000 with two entries.
  const struct {
    std::string args;
    std::string header;
    std::vector<std::string> names;  // in list order; empty: no name column
  } cases[] = {
      {(out / "cdn/android/1001").string(), (out / "cdn/android/1001").string() + ": 4 entries",
       {"audio/theme.ogg", "code/main.dll", "readme.txt", "ui/icons/a.png"}},
      {(out / "package.zip").string(), (out / "package.zip").string() + "!builtin/1000: 2 entries",
       {"code/main.dll", "ui/icons/a.png"}},
      {(dir.path() / "1001").string(), (dir.path() / "1001").string() + ": 4 entries", {}},
      {(dir.path() / "1001").string() + " --manifest " + out.string(), (dir.path() / "1001").string() + ": 4 entries",
       {"audio/theme.ogg", "code/main.dll", "readme.txt", "ui/icons/a.png"}},
  };
  for (const auto& c : cases) {
    const Result r = RunPack("list " + c.args);
    ASSERT_EQ(r.status, 0) << c.args << "\n" << r.output;
    std::istringstream lines(r.output);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, c.header);
    std::getline(lines, line);
    // "packed name" contains the word "name" itself, so the search for the name column starts 11
    // characters on, behind that heading. The column must be there exactly when the row expects
    // names.
    EXPECT_EQ(line.find("name", line.find("packed name") + 11) != std::string::npos, !c.names.empty()) << line;
    for (const auto& name : c.names) {
      ASSERT_TRUE(std::getline(lines, line)) << c.args;
      EXPECT_TRUE(line.ends_with("  " + name)) << c.args << ": " << line;
    }
  }
}

TEST_F(PackTest, ListSaysWhatAFileIsWhenItIsNoFileList) {
  const fs::path out = dir.path() / "out";
  ASSERT_EQ(Build(out).status, 0);
  // Keeps the first four bytes of a real package, the zip signature, and follows them with zeros:
  // enough to be taken for an archive, not enough to be opened as a package.
  WriteFile(dir.path() / "other.zip", ReadFile(out / "package.zip").substr(0, 4) + std::string(100, '\0'));
  std::string random(200, '\0');
  // The pattern is computed, so the file is the same on each run. Its first four bytes then become
  // the little-endian count -16, and 200 - 4 = 196 bytes follow, which are the two numbers the
  // message has to give.
  for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 7919 + 13) % 251);
  random.replace(0, 4, std::string("\xf0\xff\xff\xff", 4));  // a negative count with bytes after it
  WriteFile(dir.path() / "random", random);
  WriteFile(dir.path() / "notes.json", R"({"title": "notes"})");
  const std::pair<fs::path, std::string> cases[] = {
      {out / "cdn/android/version", "is a version record (1.0.100, resource version 1001), not a file list"},
      {out / "manifest.json", "is a release index, not a file list"},
      {dir.path() / "notes.json", "is a JSON text, not a file list"},
      {dir.path() / "other.zip", "is a zip archive but not a package"},
      {dir.path() / "random", "not a file list: its count is -16 and 196 bytes follow it"},
  };
  for (const auto& [file, message] : cases) {
    const Result r = RunPack("list " + file.string());
    EXPECT_EQ(r.status, 1) << file << "\n" << r.output;
    EXPECT_NE(r.output.find(message), std::string::npos) << file << "\n" << r.output;
    // A wrong file must not pass for a list that happens to be empty, which a line with "0
    // entries" would suggest.
    EXPECT_EQ(r.output.find("0 entries"), std::string::npos) << file << "\n" << r.output;
  }
}

// Compares release 1001 with six versions of 1002. Which names differ and what a player downloads
// are separate questions: the download goes by stored files, so content a player has already costs
// nothing under a new name.
TEST_F(PackTest, DiffNamesTheChangedFilesAndWhatAPlayerDownloads) {
  ASSERT_EQ(Build(dir.path() / "old").status, 0);
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string package;  // the "package" patterns of the newer release
    std::vector<std::string> added, changed, removed, moved;
    size_t files;                            // downloaded
    uint64_t bytes;
    std::map<int, uint64_t> bytesByType;
  };
  // In the last row two names share one new content of 300 bytes, which is stored and fetched
  // once; with the 5 bytes of notes.txt that makes 2 files and 305 bytes for three added names.
  // The moved file changes where it ships but keeps its stored name, so it costs no download.
  const Case cases[] = {
      {"the same content under a new resource version", [] {}, R"("code/*", "UI/**")", {}, {}, {}, {}, 0, 0, {}},
      {"a packaged file edited", [&] { WriteFile(content() / "ui/icons/A.png", "icon bytes, edited"); },
       R"("code/*", "UI/**")", {}, {"ui/icons/a.png"}, {}, {}, 1, 18, {{0, 18}}},
      {"a file added and one removed",
       [&] {
         WriteFile(content() / "audio/new.ogg", std::string(500, 'n'));
         fs::remove(content() / "readme.txt");
       },
       R"("code/*", "UI/**")", {"audio/new.ogg"}, {}, {"readme.txt"}, {}, 1, 500, {{3, 500}}},
      {"a file moved into the package", [] {}, R"("code/*", "UI/**", "readme.txt")", {}, {}, {}, {"readme.txt"}, 0, 0,
       {}},
      {"a new name for content the player has", [&] { WriteFile(content() / "ui/copy.png", "icon bytes"); },
       R"("code/*", "UI/**")", {"ui/copy.png"}, {}, {}, {}, 0, 0, {}},
      {"two new names for one new content",
       [&] {
         WriteFile(content() / "audio/a.ogg", std::string(300, 'x'));
         WriteFile(content() / "audio/b.ogg", std::string(300, 'x'));
         WriteFile(content() / "notes.txt", "notes");
       },
       R"("code/*", "UI/**")", {"audio/a.ogg", "audio/b.ogg", "notes.txt"}, {}, {}, {}, 2, 305, {{0, 5}, {3, 300}}},
  };
  // Numbers the output folders new1, new2 and so on in table order. The text form at the end reads
  // new3, the row with one file added and one removed, so moving rows means changing that name
  // too.
  int release = 0;
  for (const auto& c : cases) {
    fs::remove_all(content());
    for (const auto& [name, bytes] : kContent) WriteFile(content() / name, bytes);
    c.change();
    WriteFile(config(), R"({"version": {"major": 1, "minor": 0, "svn": 101, "resVersion": 1002},
                            "scene": "scene.json", "settings": "settings.json",
                            "types": [{"pattern": "audio/*", "type": 3}], "package": [)" +
                            c.package + "]}");
    const fs::path out = dir.path() / ("new" + std::to_string(++release));
    ASSERT_EQ(Build(out).status, 0) << c.what;
    // The older side is given as an output folder and the newer one as the path of its
    // manifest.json, so both ways to name a release are used.
    const Result r = RunPack("diff " + (dir.path() / "old").string() + " " + (out / "manifest.json").string() + " --json");
    ASSERT_EQ(r.status, 0) << c.what << "\n" << r.output;
    const auto diff = nlohmann::json::parse(r.output);
    EXPECT_EQ(diff["from"], 1001) << c.what;
    EXPECT_EQ(diff["to"], 1002) << c.what;
    auto names = [](const nlohmann::json& list) {
      std::vector<std::string> result;
      for (const auto& e : list) result.push_back(e["name"]);
      return result;
    };
    EXPECT_EQ(names(diff["added"]), c.added) << c.what;
    EXPECT_EQ(names(diff["changed"]), c.changed) << c.what;
    EXPECT_EQ(names(diff["removed"]), c.removed) << c.what;
    EXPECT_EQ(names(diff["moved"]), c.moved) << c.what;
    EXPECT_EQ(diff["download"]["files"], c.files) << c.what;
    EXPECT_EQ(diff["download"]["bytes"], c.bytes) << c.what;
    std::map<int, uint64_t> byType;
    // A type without downloads has no entry, so the rows for which nothing is fetched compare with
    // an empty map.
    for (const auto& t : diff["download"]["byType"]) byType[t["type"]] = t["bytes"];
    EXPECT_EQ(byType, c.bytesByType) << c.what;
  }

  // For people: the same in lines.
  const Result text = RunPack("diff " + (dir.path() / "old").string() + " " + (dir.path() / "new3").string());
  ASSERT_EQ(text.status, 0) << text.output;
  for (const char* part : {"added: 1\n  audio/new.ogg (500 bytes, type 3, CDN)", "removed: 1\n  readme.txt",
                           "a player on 1001 downloads 1 files, 500 bytes", "type 3: 1 files, 500 bytes"}) {
    EXPECT_NE(text.output.find(part), std::string::npos) << part << "\n" << text.output;
  }
  // The content folder is no release, and diff has to say so through its exit status instead of
  // reporting that all files were removed.
  const Result wrong = RunPack("diff " + (dir.path() / "old").string() + " " + content().string());
  EXPECT_EQ(wrong.status, 1) << wrong.output;
}

// Whether a player reading `root` now would find a whole release: the version record, the list it
// names and every file of that list at its size. Empty when it would; else what is missing.
std::string WholeReleaseProblem(const fs::path& root) {
  // Reads in a player's order: version record, list, files. Publishing has to write in the
  // opposite order, and a reader that looks between two writes then finds the older release or the
  // newer one, both complete.
  const std::string version = ReadFile(root / "android/version");
  if (version.empty()) return "";  // nothing published yet
  // 16 bytes is the record of a release without patches. One built with --patch-from has a longer
  // record, so this helper suits trees that have none.
  if (version.size() != 16) return "a version record of " + std::to_string(version.size()) + " bytes";
  const std::string name = std::to_string(Int32(version, 12));
  const std::string list = ReadFile(root / "android" / name);
  // The length must be what the count promises, 4 + 12 for each entry. A negative count is taken
  // as 0 here, so it cannot turn into a huge size when it is converted.
  if (list.size() < 4 || list.size() != 4 + 12 * size_t(std::max(Int32(list, 0), 0))) return "the list " + name;
  for (size_t i = 0; i < size_t(Int32(list, 0)); ++i) {
    int64_t packed;
    std::memcpy(&packed, list.data() + 8 + 12 * i, 8);
    std::error_code ec;
    // The error code form does not throw for a missing file, so a gap found by the reading thread
    // becomes a reported problem instead of ending the test program.
    const auto size = fs::file_size(root / "android/Resources" / Stored(packed), ec);
    if (ec || size != (uint32_t(packed) >> 6)) return "the file " + Stored(packed) + " of " + name;
  }
  return "";
}

TEST_F(PackTest, PublishNeverShowsAReaderHalfARelease) {
  const fs::path live = dir.path() / "live";
  ASSERT_EQ(Build(dir.path() / "old").status, 0);
  Result r = RunPack("publish " + (dir.path() / "old").string() + " " + live.string());
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("published resource version 1001"), std::string::npos) << r.output;
  auto tree = Tree(live);
  // What goes live is the cdn folder of the build and nothing else: package.zip and manifest.json
  // stay behind in the release folder.
  EXPECT_TRUE(tree == Tree(dir.path() / "old/cdn"));

  // A newer release with many files, so that the publish takes many steps.
  for (int i = 0; i < 300; ++i) WriteFile(content() / "levels" / (std::to_string(i) + ".json"), std::string(2000 + i, 'l'));
  WriteFile(config(), R"({"version": {"major": 1, "minor": 0, "svn": 101, "resVersion": 1002},
                          "scene": "scene.json", "settings": "settings.json", "types": [{"pattern": "audio/*", "type": 3}]})");
  const fs::path release = dir.path() / "new";
  ASSERT_EQ(Build(release).status, 0);

  r = RunPack("publish " + release.string() + " " + live.string() + " --dry-run");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("would copy android/1002 ("), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("would copy android/version (16 bytes)"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("would publish resource version 1002"), std::string::npos) << r.output;
  // The sample files have the same bytes and types as in 1001, hence the same stored names, and
  // need no copy.
  EXPECT_NE(r.output.find("4 files were there"), std::string::npos) << r.output;  // the older release's
  // The position in the output stands for the order of copying: stored files before the list that
  // names them, and the list before the version record that names it.
  EXPECT_LT(r.output.find("would copy android/Resources/"), r.output.find("would copy android/1002"));
  EXPECT_LT(r.output.find("would copy android/1002"), r.output.find("would copy android/version"));
  EXPECT_TRUE(Tree(live) == tree) << "a dry run copies nothing";

  std::atomic<bool> done{false};
  std::vector<std::string> problems;
  size_t looks = 0;
  // `problems` and `looks` are plain variables that belong to the reading thread while it runs.
  // The test touches them again after join(), so the flag is the one value that has to be atomic.
  std::thread reader([&] {
    while (!done.load()) {
      if (auto problem = WholeReleaseProblem(live); !problem.empty()) problems.push_back(problem);
      looks++;
    }
  });
  r = RunPack("publish " + release.string() + " " + live.string());
  done = true;
  reader.join();
  ASSERT_EQ(r.status, 0) << r.output;
  // The text behind the check is put together only when it fails, so front() is not called on an
  // empty vector.
  EXPECT_TRUE(problems.empty()) << problems.size() << " looks found half a release, the first: " << problems.front();
  // Shows that the reader looked at all; without it a thread that was stopped before its first
  // look would prove nothing.
  EXPECT_GT(looks, 0u);
  EXPECT_EQ(WholeReleaseProblem(live), "");
  EXPECT_EQ(ReadFile(live / "android/version"), ReadFile(release / "cdn/android/version"));
  EXPECT_TRUE(fs::exists(live / "android/1001")) << "players still on the older release find its list";
  for (const auto& e : fs::recursive_directory_iterator(live)) {
    EXPECT_FALSE(e.path().string().ends_with(".tmp")) << e.path();
  }
  // The second publish finds each file in place with the same bytes. The counts in its last
  // message have to be zero for files and bytes.
  r = RunPack("publish " + release.string() + " " + live.string());
  EXPECT_NE(r.output.find("0 files, 0 bytes copied"), std::string::npos) << "publishing twice changes nothing\n"
                                                                          << r.output;
}

// Three ways to disturb players: going back to an older number, another list under a number they
// already have, and another content under a stored name. "new" and "other" are both release 1002
// and differ in readme.txt.
TEST_F(PackTest, PublishRefusesWhatWouldChangeWhatPlayersAlreadySee) {
  const fs::path live = dir.path() / "live";
  ASSERT_EQ(Build(dir.path() / "old").status, 0);
  WriteFile(config(), R"({"version": {"major": 1, "minor": 0, "svn": 101, "resVersion": 1002},
                          "scene": "scene.json", "settings": "settings.json", "types": [{"pattern": "audio/*", "type": 3}]})");
  ASSERT_EQ(Build(dir.path() / "new").status, 0);
  WriteFile(content() / "readme.txt", "read me, other");
  ASSERT_EQ(Build(dir.path() / "other").status, 0);  // 1002 again, with other content

  // Entry 0 is audio/theme.ogg, the first name in the sort order. Its content and type are the
  // same in 1001 and 1002, so its stored name from the older list is a file that the newer release
  // has on the CDN too.
  const auto list = DecodeList(ReadFile(dir.path() / "old/cdn/android/1001"));
  const struct {
    const char* what;
    std::function<void()> setUp;
    std::string release;
    std::string message;
  } cases[] = {
      {"a CDN that serves a newer resource version", [] {}, "old", "serves resource version 1002, newer than"},
      {"the same resource version with another list", [] {}, "other", "is the file list of resource version 1002 with other bytes"},
      {"a stored file with other bytes",
       [&] { WriteFile(live / "android/Resources" / Stored(list[0].packed), "damaged"); }, "new",
       "a stored name never changes its content"},
  };
  for (const auto& c : cases) {
    // Each row starts from a CDN with the "new" release just published. `before` is taken after
    // the row's own change, so the damage done by the test does not count as something the tool
    // wrote.
    fs::remove_all(live);
    ASSERT_EQ(RunPack("publish " + (dir.path() / "new").string() + " " + live.string()).status, 0);
    c.setUp();
    const auto before = Tree(live);
    const Result r = RunPack("publish " + (dir.path() / c.release).string() + " " + live.string());
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.what << "\n" << r.output;
    EXPECT_TRUE(Tree(live) == before) << c.what << ": nothing is copied";
  }
}

std::string Trimmed(const std::string& text) {
  // Strips blanks and newlines from both ends and no other white space. A text of nothing else
  // gives an empty string, as there is no first character to start from.
  const size_t first = text.find_first_not_of(" \n");
  return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(" \n") - first + 1);
}

// An empty text passes as well, so the length has to be checked separately, as the key test does
// before it calls this.
bool IsLowerHex(const std::string& text) {
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The entry count a zip archive's end record gives.
size_t ZipEntryCount(const std::string& zip) {
  // Searched from the back because the end record is the last one in an archive. The total number
  // of entries is the 16-bit little-endian number at offset 10; without a complete record the
  // answer is 0, which no test takes for a valid bundle.
  const size_t end = zip.rfind(std::string("PK\5\6", 4));
  if (end == std::string::npos || end + 12 > zip.size()) return 0;
  return uint8_t(zip[end + 10]) | size_t(uint8_t(zip[end + 11])) << 8;
}

// The engine's signing and hashing functions are called with bytes, while the tests keep their
// contents as strings.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Checks the files keygen leaves, their access rights and that the two halves work together, then
// runs it again over what is there. It stands outside the PackTest fixture because it needs no
// content.
TEST(PackKeygen, WritesAnOwnerOnlySecretKeyAndItsPublicHalfAndNeverReplacesThem) {
  tevo::test::TempDir dir;
  const fs::path keys = dir.path() / "keys/release";  // created with its parents
  const Result r = RunPack("keygen --out " + keys.string());
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string secret = Trimmed(ReadFile(keys / "signing.key"));
  const std::string pub = Trimmed(ReadFile(keys / "signing.pub"));
  ASSERT_EQ(secret.size(), 128u);
  ASSERT_EQ(pub.size(), 64u);
  EXPECT_TRUE(IsLowerHex(secret) && IsLowerHex(pub));
  EXPECT_EQ(secret.substr(64), pub);  // libsodium's secret key: the seed, then the public key
  struct stat info{};
  ASSERT_EQ(stat((keys / "signing.key").c_str(), &info), 0);
  // The lower nine mode bits, leaving out the file type: read and write for the owner, nothing for
  // group and others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_NE(r.output.find(pub), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find(secret), std::string::npos) << "the secret key is never printed";
  // The texts in the files have to be usable as they are: an image signed with the one is accepted
  // with the other.
  const auto image = tevo::engine::SignImage(Bytes("payload"), tevo::engine::ImageKind::Module, secret);
  EXPECT_TRUE(tevo::engine::VerifyImage(image, pub).ok);

  const Result again = RunPack("keygen --out " + keys.string());
  EXPECT_EQ(again.status, 1) << again.output;
  EXPECT_NE(again.output.find("signing.key exists already"), std::string::npos) << again.output;
  EXPECT_EQ(Trimmed(ReadFile(keys / "signing.key")), secret);
  EXPECT_EQ(Trimmed(ReadFile(keys / "signing.pub")), pub);
  // A public key left alone is no more replaced than a secret one, and no new secret key appears.
  fs::remove(keys / "signing.key");
  // Only the public half is left in the folder now. The command must stop before it writes a
  // secret key, since a new one would not belong to the public key lying there.
  const Result orphan = RunPack("keygen --out " + keys.string());
  EXPECT_EQ(orphan.status, 1) << orphan.output;
  EXPECT_NE(orphan.output.find("signing.pub exists already"), std::string::npos) << orphan.output;
  EXPECT_FALSE(fs::exists(keys / "signing.key"));

  ASSERT_EQ(RunPack("keygen --out " + (dir.path() / "other").string()).status, 0);
  EXPECT_NE(Trimmed(ReadFile(dir.path() / "other/signing.key")), secret);
  EXPECT_EQ(RunPack("keygen").status, 2);
  // --opt=value is the same as --opt value.
  ASSERT_EQ(RunPack("keygen --out=" + (dir.path() / "third").string()).status, 0);
  EXPECT_TRUE(fs::exists(dir.path() / "third/signing.pub"));
}

// A release with a code bundle and a metadata bundle, signed with a fresh key.
class PackBundleTest : public PackTest {
 protected:
  // Two literals side by side on purpose of the language: in one literal the E would be read as
  // another digit of the \x escape, because it is a hexadecimal digit too.
  const std::string kModule = "\x7f" "ELF a game module's bytes";
  const std::string kMetadata = "AOTBase\nsupplementary metadata\n";

  PackBundleTest() {
    WriteFile(dir.path() / "build/libgame.so", kModule);
    WriteFile(dir.path() / "aot/AOTBase.txt", kMetadata);
    // A constructor returns no value and gtest's ASSERT macros cannot be used in one, so a failed
    // keygen is reported here and the test body still runs.
    EXPECT_EQ(RunPack("keygen --out " + keys().string()).status, 0);
    // A value from another key must not survive the build.
    WriteFile(dir.path() / "settings.json",
              R"({"devCdnUrl": "http://127.0.0.1:8083/", "codeSigningPublicKey": "00", "codeBundle": "Game-dll",
                  "aotAssemblies": "AOTBase-dll"})");
    WriteBundleConfig();
  }

  // Sources relative to the config and absolute.
  void WriteBundleConfig() {
    // The patterns go by logical names, so the lower-case "aotbase-dll" picks the bundle
    // configured as AOTBase-dll. The metadata thus ships in the package, and the code bundle is
    // left to the CDN. The base fixture's type and package patterns no longer apply.
    WriteConfig(R"("package": ["aotbase-dll"],
                   "bundles": [{"name": "Game-dll", "kind": "module", "source": "build/libgame.so"},
                               {"name": "AOTBase-dll", "kind": "metadata", "source": ")" +
                (dir.path() / "aot/AOTBase.txt").string() + R"("}])");
  }

  fs::path keys() const { return dir.path() / "keys"; }
  std::string secret() const { return Trimmed(ReadFile(keys() / "signing.key")); }
  std::string pub() const { return Trimmed(ReadFile(keys() / "signing.pub")); }

  // The key is a parameter and not always keys()/signing.key, as tests also build with foreign,
  // damaged and misplaced keys.
  Result SignedBuild(const fs::path& out, const fs::path& key) {
    return RunPack("build --content " + content().string() + " --config " + config().string() + " --out " +
                   out.string() + " --signing-key " + key.string());
  }
};

// The game module is built apart from the release, and a first build often comes before it: the
// refusal says how to build it instead of only that a file cannot be opened.
TEST_F(PackBundleTest, AMissingGameModuleIsRefusedWithHowToBuildIt) {
  // Removes the file but leaves its folder, which the suggested cmake command names. The message
  // must give the path, the bundle it is for and that command, and the build must write nothing.
  fs::remove(dir.path() / "build/libgame.so");
  const Result r = SignedBuild(dir.path() / "out", keys() / "signing.key");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("the game module " + (dir.path() / "build/libgame.so").string() +
                          " of bundle \"Game-dll\" is not there: build it first"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("cmake --build " + (dir.path() / "build").string()), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(dir.path() / "out"));
}

TEST_F(PackBundleTest, BuildSignsEachBundleIntoItsArchiveAndPublishesOnlyThePublicKey) {
  const fs::path out = dir.path() / "out";
  const Result r = SignedBuild(out, keys() / "signing.key");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("signed module bundle game-dll"), std::string::npos) << r.output;
  // The four content files and the two bundles. Bundles come from outside the content folder, yet
  // appear in the list and the counts like other files.
  EXPECT_NE(r.output.find("release built: 6 files"), std::string::npos) << r.output;

  const auto list = DecodeList(ReadFile(out / "cdn/android/1001"));
  const auto package = tevo::engine::Package::Open(out / "package.zip");
  struct Bundle {
    const char* name;  // logical name: the configured one in lower case
    tevo::engine::ImageKind kind;
    const std::string& payload;
    bool inPackage;
  };
  const Bundle bundles[] = {{"game-dll", tevo::engine::ImageKind::Module, kModule, false},
                            {"aotbase-dll", tevo::engine::ImageKind::Metadata, kMetadata, true}};
  for (const auto& b : bundles) {
    // The list has no names, so a bundle is found by the CRC of its logical name, the configured
    // one in lower case.
    const auto it = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.key == tevo::Crc::GetCrc(b.name); });
    ASSERT_NE(it, list.end()) << b.name;
    const fs::path file = out / "cdn/android/Resources" / Stored(it->packed);
    const std::string archive = ReadFile(file);
    // The packed name describes the archive as it is stored, not the module inside: size and CRC
    // are those of the zip file a player downloads.
    EXPECT_EQ(it->packed, ExpectedPacked(0, archive)) << b.name;
    EXPECT_EQ(ZipEntryCount(archive), 1u) << b.name;
    const auto image = tevo::engine::Package::Open(file)->Read(b.name);
    ASSERT_TRUE(image) << b.name << ": the image is the entry named by the logical name";
    // From here the steps are the ones of a device: open the archive, read the entry under the
    // logical name, and check the image against the public key. Kind, bundle name and content hash
    // are part of what was signed, so an image cannot be passed off as another bundle.
    const auto verified = tevo::engine::VerifyImage(*image, pub());
    ASSERT_TRUE(verified.ok) << b.name << ": " << verified.error;
    EXPECT_EQ(verified.kind, b.kind) << b.name;
    EXPECT_EQ(verified.form, tevo::engine::ImageForm::Content) << b.name;
    EXPECT_EQ(verified.identity.bundle, b.name) << "signed for its own bundle";
    EXPECT_EQ(verified.identity.content, tevo::engine::Sha256(Bytes(b.payload))) << "signed for its content";
    EXPECT_EQ(std::string(verified.payload.begin(), verified.payload.end()), b.payload) << b.name;
    EXPECT_EQ(package->Has("assets/android/" + Stored(it->packed)), b.inPackage) << b.name;
  }

  const auto settings = nlohmann::json::parse(Text(package->Read("settings.json")));
  // The settings file held "00" for this field; the build has to replace it with the public half
  // of the key that it signed with, and leave the other settings as they were.
  EXPECT_EQ(settings.at("codeSigningPublicKey"), pub());
  EXPECT_EQ(settings.at("devCdnUrl"), "http://127.0.0.1:8083/");
  EXPECT_EQ(settings.at("codeBundle"), "Game-dll");
  EXPECT_EQ(settings.at("contentCrc"), "1");
  EXPECT_EQ(settings.at("downloadFastLane"), "1");

  // Neither the key file nor its text is anywhere in the release, packed or not.
  for (const auto& [name, bytes] : Tree(out)) {
    EXPECT_EQ(bytes.find(secret()), std::string::npos) << name;
    EXPECT_EQ(bytes.find(secret().substr(0, 64)), std::string::npos) << name << " holds the seed";
  }
  // Entries in a zip may be compressed, and the search through the raw archive above would then
  // miss a key inside. These two are therefore read unpacked.
  for (const char* entry : {"settings.json", "scene.json"}) {
    EXPECT_EQ(Text(package->Read(entry)).find(secret().substr(0, 64)), std::string::npos) << entry;
  }

  // Ed25519 signatures are deterministic: the same inputs give the same release.
  ASSERT_EQ(SignedBuild(dir.path() / "again", keys() / "signing.key").status, 0);
  EXPECT_TRUE(Tree(out) == Tree(dir.path() / "again"));
}

TEST_F(PackBundleTest, RefusesToBuildWhereTheSecretKeyCouldEndUpInTheRelease) {
  const std::string good = secret();
  std::string notHex = good;
  // The length stays at 128, so the wrong digit alone must be what gives the file away.
  notHex[7] = 'g';
  std::string damaged = good;
  // Position 100 lies in digits 64 to 127, the public half. The file is still 128 hexadecimal
  // digits and looks like a key, but the public key made from its seed no longer matches the one
  // stored behind it.
  damaged[100] = damaged[100] == '0' ? '1' : '0';  // in the public half
  struct Case {
    const char* what;
    std::function<fs::path()> key;  // sets the case up, returns the key file to build with
    std::string message;
  };
  // The first four rows use a good key from a place where a build could copy it into the release
  // or its output. The others give a file that is no usable key. Each message has to name the file
  // concerned.
  const Case cases[] = {
      {"a key inside the content folder",
       [&] {
         WriteFile(content() / "keys/signing.key", good);
         return content() / "keys/signing.key";
       },
       "is inside the content folder"},
      {"a key inside the output folder",
       [&] {
         WriteFile(dir.path() / "out/signing.key", good);
         return dir.path() / "out/signing.key";
       },
       "is inside the output folder"},
      {"a content file linked to the key",
       [&] {
         fs::create_symlink(keys() / "signing.key", content() / "secret.bin");
         return keys() / "signing.key";
       },
       "secret.bin is the signing key"},
      {"a bundle signing the key itself",
       [&] {
         WriteConfig(R"("bundles": [{"name": "game-dll", "kind": "module", "source": "keys/signing.key"}])");
         return keys() / "signing.key";
       },
       "the bundle source " + (dir.path() / "keys/signing.key").string() + " is the signing key"},
      {"a file that is not a key",
       [&] {
         WriteFile(dir.path() / "bad.key", notHex);
         return dir.path() / "bad.key";
       },
       "bad.key is not a secret signing key"},
      {"a key whose halves do not belong together",
       [&] {
         WriteFile(dir.path() / "damaged.key", damaged);
         return dir.path() / "damaged.key";
       },
       "damaged.key is damaged"},
      {"a missing key file", [&] { return dir.path() / "none.key"; }, "none.key"},
  };
  for (const auto& c : cases) {
    fs::remove_all(content());
    fs::remove_all(dir.path() / "out");
    for (const auto& [name, bytes] : kContent) WriteFile(content() / name, bytes);
    // Written in each round because one row replaces the config. It has to come before c.key(),
    // which does that row's setup while the arguments of SignedBuild are being evaluated, ahead of
    // the command.
    WriteBundleConfig();
    const Result r = SignedBuild(dir.path() / "out", c.key());
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.what << "\n" << r.output;
    // Looks for the CDN tree and the package instead of the folder itself, since the row with the
    // key in the output folder creates that folder.
    EXPECT_FALSE(fs::exists(dir.path() / "out/cdn") || fs::exists(dir.path() / "out/package.zip")) << c.what;
    for (const std::string& key : {good, notHex, damaged}) {
      EXPECT_EQ(r.output.find(key.substr(0, 64)), std::string::npos) << c.what << ": a message quotes a key";
    }
  }
}

// The forms a secret key is kept in, so that a copy of it can be told under any name.
std::string FromHex(const std::string& hex) {
  // Turns each pair of digits into one byte, so the 128 digits of a key file become 64 raw bytes,
  // the seed in the first 32. A digit left over at the end is ignored.
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

std::string Base64(const std::string& bytes, bool urlSafe) {
  const std::string alphabet = std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") +
                               (urlSafe ? "-_" : "+/");
  std::string text;
  // Takes three bytes as 24 bits and writes them as four groups of six. Missing bytes count as
  // zero, and characters beyond the data become '=': the single byte "s" gives "cw==". The
  // url-safe form differs in two characters and is padded as well.
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t v = 0;
    for (size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? uint8_t(bytes[i + k]) : 0u);
    for (size_t k = 0; k < 4; ++k) text += k <= n ? alphabet[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return text;
}

std::string Upper(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char above 127 can have.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST_F(PackBundleTest, RefusesAnyInputThatHoldsACopyOfTheSecretKey) {
  const std::string hex = secret();
  const std::string seed = hex.substr(0, 64);
  std::string mixed = hex;
  // Raises every second character, the first digit of each byte. A search that knows only the
  // all-lower and the all-upper form would miss this one.
  for (size_t i = 0; i < mixed.size(); i += 2) mixed[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[i])));
  struct Case {
    const char* what;
    std::string bytes;       // what the copy holds
    std::string file;        // where it goes: under the content folder, or "bundle", "settings", "scene"
  };
  const Case cases[] = {
      {"the key file's text under another name", ReadFile(keys() / "signing.key"), "notes/backup.txt"},
      {"the hex text in upper case", Upper(hex), "a.txt"},
      {"the hex text in mixed case", mixed + "\n", "ui/k"},
      {"the seed's hex text inside other text", "token: " + seed + " (do not share)", "config/app.ini"},
      {"the raw key bytes", FromHex(hex), "data/key.bin"},
      {"the raw seed among other bytes", std::string("\0\1\2", 3) + FromHex(seed) + std::string(40, '\xff'),
       "data/blob.bin"},
      {"the key in base64", Base64(FromHex(hex), false), "key.b64"},
      {"the seed in base64", "seed=" + Base64(FromHex(seed), false), "seed.txt"},
      {"the key in url-safe base64", Base64(FromHex(hex), true), "zz/key.txt"},
      {"a bundle's source", ReadFile(keys() / "signing.key"), "bundle"},
      {"the settings",
       R"({"devCdnUrl": "http://127.0.0.1:8083/", "codeBundle": "Game-dll", "aotAssemblies": "AOTBase-dll", "note": ")" +
           hex + "\"}",
       "settings"},
      {"the scene", R"({"name": "Launch", "objects": [], "key": ")" + seed + "\"}", "scene"},
  };
  // Restores the inputs a row may have overwritten: content, scene, settings and the metadata
  // source. The keys are left as they are, since `hex` and `seed` were taken from them once at the
  // start.
  auto reset = [&] {
    fs::remove_all(content());
    fs::remove_all(dir.path() / "out");
    for (const auto& [name, bytes] : kContent) WriteFile(content() / name, bytes);
    WriteFile(dir.path() / "scene.json", R"({"name": "Launch", "objects": []})");
    WriteFile(dir.path() / "settings.json",
              R"({"devCdnUrl": "http://127.0.0.1:8083/", "codeBundle": "Game-dll", "aotAssemblies": "AOTBase-dll"})");
    WriteFile(dir.path() / "aot/AOTBase.txt", kMetadata);
  };
  for (const auto& c : cases) {
    reset();
    // Most rows write into the content folder under the name in `file`. The three words "bundle",
    // "settings" and "scene" redirect the copy to the input of that kind, so that the search is
    // shown to cover inputs outside the content folder too.
    fs::path copy = content() / c.file;
    if (c.file == "bundle") copy = dir.path() / "aot/AOTBase.txt";
    if (c.file == "settings" || c.file == "scene") copy = dir.path() / (c.file + ".json");
    WriteFile(copy, c.bytes);
    WriteBundleConfig();

    const Result r = SignedBuild(dir.path() / "out", keys() / "signing.key");
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.output;
    // The message gives the path of the file with the copy, which is what a user has to clean up,
    // and may not show the key: the seed is looked for in the output further down.
    EXPECT_NE(r.output.find(copy.string() + " holds a copy of the secret signing key"), std::string::npos)
        << c.what << "\n" << r.output;
    EXPECT_FALSE(fs::exists(dir.path() / "out")) << c.what << ": nothing is written for a refused build";
    EXPECT_EQ(r.output.find(seed), std::string::npos) << c.what << ": a message quotes the key";
  }

  // The public half is public: a content file may carry it.
  reset();
  // The public half is the second half of the secret key file. The search must go by the seed, or
  // this file would be refused although it is meant to be given away.
  WriteFile(content() / "signing.pub", ReadFile(keys() / "signing.pub"));
  const Result r = SignedBuild(dir.path() / "out", keys() / "signing.key");
  EXPECT_EQ(r.status, 0) << r.output;
}

// A release that changes nothing but its resource version changes no stored file: its code and
// metadata images name their bundle and content, not the release, so 'diff' has nothing for a
// player to download, and only the version record, the list and the manifest are new.
TEST_F(PackBundleTest, AReleaseThatChangesOnlyItsResourceVersionChangesNoStoredFile) {
  const fs::path out = dir.path() / "out";
  ASSERT_EQ(SignedBuild(out, keys() / "signing.key").status, 0);
  const auto before = Tree(out / "cdn/android/Resources");
  // The next build into the same folder replaces manifest.json, so the older one is kept aside for
  // the diff.
  fs::copy_file(out / "manifest.json", dir.path() / "1001.json");
  std::string config = ReadFile(this->config());
  const size_t at = config.find("\"resVersion\": 1001");
  ASSERT_NE(at, std::string::npos) << config;
  // Edits the number in the config's text and leaves the rest untouched, so the resource version
  // is the single difference between the two builds.
  config.replace(at, std::string("\"resVersion\": 1001").size(), "\"resVersion\": 1002");
  WriteFile(this->config(), config);
  ASSERT_EQ(SignedBuild(out, keys() / "signing.key").status, 0);

  EXPECT_TRUE(Tree(out / "cdn/android/Resources") == before) << "a stored file was added or changed";
  const Result diff = RunPack("diff " + (dir.path() / "1001.json").string() + " " + (out / "manifest.json").string());
  EXPECT_EQ(diff.status, 0) << diff.output;
  EXPECT_NE(diff.output.find("a player on 1001 downloads 0 files, 0 bytes"), std::string::npos) << diff.output;
  EXPECT_NE(diff.output.find("changed: 0"), std::string::npos) << diff.output;
  // The folder keeps the list and the signed manifest of both releases. Only the version record is
  // shared, and it names the newer one.
  for (const char* file : {"1001", "1002", "1001.manifest", "1002.manifest", "version"}) {
    EXPECT_TRUE(fs::exists(out / "cdn/android" / file)) << file;
  }
  EXPECT_EQ(RunPack("verify " + out.string() + " --public-key " + (keys() / "signing.pub").string()).status, 0);
}

// A release built with --patch-from the one before it: a file changed in a few places gets a
// patch from its old stored file that turns the old bytes into the new ones, a file replaced
// whole gets none (the patch would not be smaller), the version record names the list, the diff
// counts both ways and verify still passes the tree.
TEST_F(PackBundleTest, PatchFromAnEarlierReleaseMakesSmallPatchesThatApplyAndTheDiffCountsThem) {
  // A fixed seed gives the same bytes on each run. Random bytes do not compress, so the size of
  // the patch later depends on how much was changed and not on how well the content packs.
  std::mt19937 random(7);
  std::string big(300'000, '\0');
  for (char& c : big) c = static_cast<char>(random());
  std::string replaced(50'000, '\0');
  for (char& c : replaced) c = static_cast<char>(random());
  WriteFile(content() / "bundles/level.bin", big);
  WriteFile(content() / "bundles/other.bin", replaced);
  const fs::path out = dir.path() / "out";
  ASSERT_EQ(SignedBuild(out, keys() / "signing.key").status, 0);
  fs::copy_file(out / "manifest.json", dir.path() / "1001.json");
  const std::string list1001 = ReadFile(out / "cdn/android/1001");

  std::string changed = big;
  // Three stretches of 2000 bytes, near the start, in the middle and near the end, 6000 of 300,000
  // bytes in all. The other file gets new bytes throughout, so a patch for it would save nothing.
  for (size_t at : {1000u, 150'000u, 290'000u}) {
    for (size_t i = 0; i < 2000; ++i) changed[at + i] = static_cast<char>(random());
  }
  for (char& c : replaced) c = static_cast<char>(random());
  WriteFile(content() / "bundles/level.bin", changed);
  WriteFile(content() / "bundles/other.bin", replaced);
  std::string config = ReadFile(this->config());
  config.replace(config.find("\"resVersion\": 1001"), std::string("\"resVersion\": 1001").size(), "\"resVersion\": 1002");
  WriteFile(this->config(), config);
  EXPECT_NE(RunPack("build --content " + content().string() + " --config " + this->config().string() + " --out " +
                    (dir.path() / "unsigned").string() + " --patch-from " + out.string())
                .status,
            0)
      << "patches need the signing key";
  // --patch-from names the folder that is also the output. The build finds the stored files of
  // 1001 there and adds 1002 beside them.
  const Result built = RunPack("build --content " + content().string() + " --config " + this->config().string() +
                               " --out " + out.string() + " --signing-key " + (keys() / "signing.key").string() +
                               " --patch-from " + out.string());
  ASSERT_EQ(built.status, 0) << built.output;

  const fs::path android = out / "cdn/android";
  const std::string listBytes = ReadFile(android / "1002.patches");
  std::string why;
  const auto patches = tevo::ReleasePatches::Decode(
      std::span(reinterpret_cast<const uint8_t*>(listBytes.data()), listBytes.size()), why);
  ASSERT_TRUE(patches) << why;
  // Two files changed but one patch is listed. Being able to build without one for the other file
  // shows that a patch is an offer; players without it fetch the whole stored file.
  ASSERT_EQ(patches->patches.size(), 1u) << "the file replaced whole has no patch";
  const auto& patch = patches->patches[0];
  const std::string oldStored = std::to_string(patch.oldName), newStored = std::to_string(patch.newName);
  EXPECT_EQ(ReadFile(android / "Resources" / newStored), changed);
  // The older stored file must still be there with its old bytes: it is what the patch is applied
  // to below, as on a device that has release 1001.
  EXPECT_EQ(ReadFile(android / "Resources" / oldStored), big);
  const fs::path patchFile = android / tevo::ReleasePatches::AddressOf(patch.oldName, patch.newName);
  EXPECT_EQ(fs::file_size(patchFile), patch.size);
  // The bound is 300,000 / 20 = 15,000 bytes, which leaves room for 6000 changed bytes and the
  // patch's own bookkeeping.
  EXPECT_LT(patch.size, changed.size() / 20) << "three changed stretches of 2000 bytes";
  const std::string patchBytes = ReadFile(patchFile);
  EXPECT_EQ(tevo::engine::Sha256(std::span(reinterpret_cast<const uint8_t*>(patchBytes.data()), patchBytes.size())),
            patch.sha256);
  // Applying the patch to the old stored file must give the new content exactly. An empty error
  // text means success, and the result is written to a file outside the tree.
  const auto applied = tevo::engine::BinaryPatch::Apply(android / "Resources" / oldStored, patchFile, dir.path() / "result");
  ASSERT_EQ(applied.error, "");
  EXPECT_EQ(ReadFile(dir.path() / "result"), changed);

  const std::string version = ReadFile(android / "version");
  // 40 bytes more than the 16 of a release without patches. ReferenceIn finds the size and the
  // SHA-256 of the patch list in the record, and both are compared with the file on the tree.
  ASSERT_EQ(version.size(), 56u);
  const auto reference =
      tevo::ReleasePatches::ReferenceIn(std::span(reinterpret_cast<const uint8_t*>(version.data()), version.size()));
  ASSERT_TRUE(reference);
  EXPECT_EQ(reference->size, listBytes.size());
  EXPECT_EQ(reference->sha256,
            tevo::engine::Sha256(std::span(reinterpret_cast<const uint8_t*>(listBytes.data()), listBytes.size())));

  const Result diff = RunPack("diff " + (dir.path() / "1001.json").string() + " " + out.string());
  ASSERT_EQ(diff.status, 0) << diff.output;
  // Without patches a player fetches both changed files, 300,000 + 50,000 bytes. With them the
  // first number shrinks to the size of the patch, and the replaced file still counts in full.
  const std::string expected = "a player on 1001 downloads 2 files, " + std::to_string(changed.size() + replaced.size()) +
                               " bytes; with patches " + std::to_string(patch.size + replaced.size()) +
                               " bytes (1 files as patches)";
  EXPECT_NE(diff.output.find(expected), std::string::npos) << diff.output;
  EXPECT_EQ(RunPack("verify " + out.string() + " --public-key " + (keys() / "signing.pub").string()).status, 0);
  EXPECT_NE(list1001, ReadFile(android / "1002"));

  // A patch changed on the tree is reported by verify.
  std::string damaged = patchBytes;
  // Flips one bit in the middle and keeps the length, so a check of the size alone would not
  // notice.
  damaged[damaged.size() / 2] ^= 1;
  WriteFile(patchFile, damaged);
  const Result verified = RunPack("verify " + out.string() + " --public-key " + (keys() / "signing.pub").string());
  EXPECT_EQ(verified.status, 1) << verified.output;
  EXPECT_NE(verified.output.find(patchFile.filename().string() + ": not the patch the list of patches names"),
            std::string::npos)
      << verified.output;
}

// More forms a copy of the key takes when it is pasted, dumped or encoded by a common tool.
std::string Base32(const std::string& bytes) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string text;
  uint32_t bits = 0;
  int pending = 0;
  // Collects bits from the right and hands out the oldest five while there are enough. Bits
  // already used are shifted out at the top, which does no harm in an unsigned number. At the end
  // the rest is filled up with zeros on the right: "s" gives "OM======".
  for (const char c : bytes) {
    bits = bits << 8 | uint8_t(c);
    pending += 8;
    while (pending >= 5) text += alphabet[(bits >> (pending -= 5)) & 31];
  }
  if (pending > 0) text += alphabet[(bits << (5 - pending)) & 31];
  while (text.size() % 8 != 0) text += '=';
  return text;
}

// `text` cut into lines of `width` characters, each ended by `end`.
std::string Folded(const std::string& text, size_t width, const std::string& end = "\n") {
  std::string folded;
  // The last line gets its end too, also when it is shorter: 128 characters at width 60 become
  // lines of 60, 60 and 8.
  for (size_t i = 0; i < text.size(); i += width) folded += text.substr(i, width) + end;
  return folded;
}

// The hex of `bytes`, each byte as `before` + two digits, bytes joined by `between`.
std::string HexBytes(const std::string& bytes, const std::string& before, const std::string& between) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  // `between` stands between two bytes and not after the last. With "0x" and ", " the bytes 10 and
  // 255 become "0x0a, 0xff"; with both texts empty the result is plain hexadecimal.
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += between;
    text += before;
    text += digits[uint8_t(bytes[i]) >> 4];
    text += digits[uint8_t(bytes[i]) & 15];
  }
  return text;
}

std::string Utf16Le(const std::string& text) {
  // Puts a zero byte behind each character, which is right for ASCII text such as the keys and
  // encodings used here. The byte order mark is left to the caller.
  std::string wide;
  for (const char c : text) {
    wide += c;
    wide += '\0';
  }
  return wide;
}

TEST_F(PackBundleTest, RefusesTheSecretKeyInEveryPlainTextForm) {
  const std::string keyFile = ReadFile(keys() / "signing.key");
  const std::string hex = secret();
  const std::string raw = FromHex(hex);
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The rows vary three things: what is encoded (the key file's text, the raw key or the seed),
  // the encoding, and what breaks it up, such as line ends, separators, escapes or a split. Base64
  // works on groups of three bytes, so a key one or two bytes further on is spelt with quite
  // different characters.
  const Case cases[] = {
      {"base64 of the key file, folded as base64 folds it", Folded(Base64(keyFile, false), 76)},
      {"base64 of the key file inside a JSON text", "{\"k\": \"" + Folded(Base64(keyFile, false), 64, "\\n") + "\"}"},
      {"base64 of the raw key at byte offset 1", Base64("\x01" + raw, false)},
      {"base64 of the raw key at byte offset 2", Base64("\x01\x02" + raw, false)},
      {"base64 of the seed alone at byte offset 1", Base64("s" + raw.substr(0, 32), true)},
      {"base32 of the raw key", Base32(raw)},
      {"base32 of the key file, in lower case", [&] {
         std::string text = Base32(keyFile);
         for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
         return text;
       }()},
      {"hex with colons", HexBytes(raw, "", ":")},
      {"hex with spaces, in upper case", Upper(HexBytes(raw, "", " "))},
      {"hex folded into lines", Folded(hex, 60)},
      {"hex of the seed folded at an odd width", Folded(hex.substr(0, 64), 7, "\r\n")},
      {"the key file as UTF-16LE text", "\xff\xfe" + Utf16Le(keyFile)},
      {"base64 of the key file as UTF-16LE text", Utf16Le(Base64(keyFile, false))},
      {"a C byte array", "static const unsigned char kKey[64] = {\n    " +
                             Folded(HexBytes(raw, "0x", ", "), 72, "\n    ") + "};\n"},
      {"escaped bytes in a string", "\"" + HexBytes(raw.substr(0, 32), "\\x", "") + "\""},
      {"the seed's hex split in two", "const char* a = \"" + hex.substr(0, 27) + "\";\nconst char* b = \"" +
                                          hex.substr(27, 37) + "\";\n"},
      {"the seed's hex split in the middle, far apart",
       "first=" + hex.substr(0, 32) + "\n" + std::string(5000, 'f') + "\nsecond=" + hex.substr(32, 32) + "\n"},
  };
  auto reset = [&] {
    fs::remove_all(content());
    fs::remove_all(dir.path() / "out");
    for (const auto& [name, bytes] : kContent) WriteFile(content() / name, bytes);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    const fs::path copy = content() / "notes/copy.txt";
    fs::create_directories(copy.parent_path());
    WriteFile(copy, c.bytes);
    const Result r = SignedBuild(dir.path() / "out", keys() / "signing.key");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(copy.string() + " holds a copy of the secret signing key"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(dir.path() / "out/cdn")) << "nothing is written for a refused build";
    // The refusal must not help to spread the key: neither half of the seed in hexadecimal nor the
    // start of its base64 form may stand in the output.
    for (const std::string& part : {hex.substr(0, 32), hex.substr(32, 32), Base64(raw, false).substr(0, 20)}) {
      EXPECT_EQ(r.output.find(part), std::string::npos) << "a message quotes the key";
    }
  }

  // Near misses are content like any other: the public half in every form, and the seed with
  // one byte changed in each half.
  std::string near = raw.substr(0, 32);
  // One bit is changed at byte 3 and one at byte 20. The rows above show that halves of the seed
  // are recognised on their own, so each 16-byte half needs a change for the text to count as a
  // near miss.
  near[3] = static_cast<char>(near[3] ^ 1);
  near[20] = static_cast<char>(near[20] ^ 1);
  const std::string publicRaw = FromHex(pub());
  reset();
  // The key file from digit 64 on is the public half with its newline. It is written in three
  // encodings, so that the search is shown to tell it from the seed in those as well.
  WriteFile(content() / "a.txt", Base64(keyFile.substr(64), false) + Base32(publicRaw) + HexBytes(publicRaw, "0x", ","));
  WriteFile(content() / "b.bin", near + Base64(near, false) + HexBytes(near, "", ":"));
  const Result r = SignedBuild(dir.path() / "out", keys() / "signing.key");
  EXPECT_EQ(r.status, 0) << r.output;
}

// Every byte offset an encoding can give the key (base64 groups 3 bytes, base32 5), and content
// of every byte value that holds no key.
TEST(SecretKeyScanner, FindsTheSeedEncodedAtEveryOffsetAndNothingElse) {
  std::mt19937 random(7);
  std::array<uint8_t, tevo::pack::SecretKeyScanner::kSeedSize> seed{};
  for (auto& b : seed) b = static_cast<uint8_t>(random());
  const tevo::pack::SecretKeyScanner scanner(seed);
  const std::string raw(seed.begin(), seed.end());
  // Built like a key file: the seed's 64 digits, 64 more digits of filler where the public half
  // would be, and a newline.
  const std::string keyFile = HexBytes(raw, "", "") + HexBytes(std::string(32, '\x5a'), "", "") + "\n";
  auto finds = [&](const std::string& bytes) {
    return scanner.Finds({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  };
  // Offsets 0 to 9 take in every remainder for groups of 3 bytes as well as of 5, so each
  // alignment base64 and base32 can give the key is tried at least once.
  for (size_t offset = 0; offset < 10; ++offset) {
    const std::string before(offset, '#');
    for (const std::string& source : {raw, keyFile}) {
      SCOPED_TRACE(std::to_string(offset) + (source == raw ? " bytes before the raw seed" : " before the key file"));
      EXPECT_TRUE(finds(Base64(before + source, false)));
      EXPECT_TRUE(finds(Base64(before + source, true)));
      EXPECT_TRUE(finds(Base32(before + source)));
      EXPECT_TRUE(finds(before + source));
    }
  }
  // One mebibyte of random bytes without the key: it must not set off the search by chance. The
  // text built from it below does the same for long runs of valid base64 and byte arrays.
  std::string noise(1 << 20, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  EXPECT_FALSE(finds(noise));
  std::string text;
  while (text.size() < (1 << 20)) {
    // 57 bytes make a base64 line of 76 characters. The start of each piece follows from the
    // length so far, so that the lines differ without a second source of random numbers.
    text += Base64(noise.substr(text.size() % 4096, 57), false) + "\n";
    text += HexBytes(noise.substr(text.size() % 8192, 16), "0x", ", ") + "\n";
  }
  EXPECT_FALSE(finds(text));
  // The second half of the seed alone, behind more than a mebibyte of other text, is enough to be
  // found.
  EXPECT_TRUE(finds(text + HexBytes(raw.substr(16), "", " ")));
  EXPECT_FALSE(finds(""));

  // Text is read in chunks: a form across a chunk's end (a "0x" cut between its "0" and "x" too).
  const std::string array = HexBytes(raw, "0x", ", ");
  const std::string folded = Folded(Base64(keyFile, false), 76);
  // The array is 32 * 4 + 31 * 2 = 190 characters long. Starting at 3896 it ends just before
  // position 4096, and as `at` grows to 4103 that position passes through each of its characters
  // in turn.
  for (size_t at = 4096 - 200; at < 4096 + 8; ++at) {
    SCOPED_TRACE(at);
    EXPECT_TRUE(finds(std::string(at, ' ') + array + std::string(100, ' ')));
    EXPECT_TRUE(finds(std::string(at, ' ') + folded));
  }
}

// The signed build publishes the release manifest beside the list; 'verify' passes it, and finds
// every file of the release that is not what the manifest signs, with exit status 1.
TEST_F(PackBundleTest, VerifyPassesTheBuiltReleaseAndNamesEveryChangedFile) {
  const fs::path out = dir.path() / "out";
  ASSERT_EQ(SignedBuild(out, keys() / "signing.key").status, 0);
  const fs::path android = out / "cdn/android";
  ASSERT_TRUE(fs::exists(android / "1001.manifest"));
  const std::string key = " --public-key " + (keys() / "signing.pub").string();
  Result r = RunPack("verify " + out.string() + key);
  EXPECT_EQ(r.status, 0) << r.output;
  // Six files again, four of content and two bundles; the count shows that the check went through
  // the whole list.
  EXPECT_NE(r.output.find("passes: resource version 1001, 6 files"), std::string::npos) << r.output;
  EXPECT_EQ(RunPack("verify " + (out / "cdn").string() + key).status, 0) << "a CDN tree alone";

  // Another key's public half does not pass it.
  ASSERT_EQ(RunPack("keygen --out " + (dir.path() / "other").string()).status, 0);
  // The release is sound, but the key is not the one it was signed with, so verify has to stop at
  // the manifest's signature and name that file.
  r = RunPack("verify " + out.string() + " --public-key " + (dir.path() / "other/signing.pub").string());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("1001.manifest: bad signature"), std::string::npos) << r.output;

  // Two stored files changed in place: both are named.
  std::vector<fs::path> stored;
  // The order of a directory walk is not defined, so any two stored files are taken. Which ones
  // does not matter, as the expected messages are made from the same paths.
  for (const auto& e : fs::directory_iterator(android / "Resources")) stored.push_back(e.path());
  ASSERT_GE(stored.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    std::string bytes = ReadFile(stored[i]);
    // One changed bit in the first byte leaves name and size as they were, so it takes the SHA-256
    // from the manifest to see the difference.
    bytes[0] ^= 1;
    WriteFile(stored[i], bytes);
  }
  r = RunPack("verify " + out.string() + key);
  EXPECT_EQ(r.status, 1);
  for (size_t i = 0; i < 2; ++i) EXPECT_NE(r.output.find(stored[i].string() + ": SHA-256"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("2 problems"), std::string::npos) << r.output;

  // A list the manifest does not sign.
  WriteFile(android / "1001", ReadFile(android / "1001") + "x");
  r = RunPack("verify " + out.string() + key);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("not the file list the manifest signs"), std::string::npos) << r.output;

  // A missing key or release on the command line is a usage error, 2, while a folder that does not
  // exist is a failed check, 1.
  EXPECT_EQ(RunPack("verify " + out.string()).status, 2);
  EXPECT_EQ(RunPack("verify" + key).status, 2);
  EXPECT_EQ(RunPack("verify " + (dir.path() / "nowhere").string() + key).status, 1);
}

// Releases 1001 and 1002 of the bundle fixture, signed with one key, and 1002 once more signed with
// another key; the names of what a publish or rollback copies, as it prints them.
class PublishTest : public PackBundleTest {
 protected:
  // The order of the steps makes the three releases: 1001 is built first, then readme.txt and the
  // number change for 1002, and the same input is built again under the other key. "new" and
  // "foreign" therefore differ in their signing and not in their content files.
  PublishTest() {
    EXPECT_EQ(SignedBuild(old(), keys() / "signing.key").status, 0);
    WriteFile(content() / "readme.txt", "read me, the second release");
    SetResVersion(1002);
    EXPECT_EQ(SignedBuild(next(), keys() / "signing.key").status, 0);
    EXPECT_EQ(RunPack("keygen --out " + otherKeys().string()).status, 0);
    EXPECT_EQ(SignedBuild(dir.path() / "foreign", otherKeys() / "signing.key").status, 0);
  }

  void SetResVersion(int resVersion) {
    std::string text = ReadFile(config());
    // Finds the first "resVersion" in the text, which is the release's own as WriteConfig puts
    // "version" at the front, and replaces up to the next comma or brace. The rest of the config,
    // bundles included, stays as it is.
    const size_t at = text.find("\"resVersion\": ");
    ASSERT_NE(at, std::string::npos) << text;
    const size_t end = text.find_first_of(",}", at);
    text.replace(at, end - at, "\"resVersion\": " + std::to_string(resVersion));
    WriteFile(config(), text);
  }

  fs::path old() const { return dir.path() / "old"; }
  fs::path next() const { return dir.path() / "new"; }
  fs::path live() const { return dir.path() / "live"; }
  fs::path otherKeys() const { return dir.path() / "other-keys"; }
  std::string Key(const fs::path& folder, const char* file = "signing.key") const { return (folder / file).string(); }

  // The names the lines "<verb> NAME (N bytes)" of `output` give, in order.
  static std::vector<std::string> Named(const std::string& output, const std::string& verb) {
    std::vector<std::string> names;
    const std::string lead = "tevo-pack: " + verb + " ";
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      // Cuts behind the verb and before the last " (", so "tevo-pack: copied android/version (16
      // bytes)" gives "android/version". Lines with another start are passed over, and so "would
      // copy" and "copied" do not mix.
      if (line.starts_with(lead)) names.push_back(line.substr(lead.size(), line.rfind(" (") - lead.size()));
    }
    return names;
  }
};

// For scripts: list, verify and publish with --json print one JSON object on standard output and
// nothing else there, with the exit status they have without it.
TEST_F(PublishTest, ListVerifyAndPublishPrintOneJsonObjectWithJson) {
  const auto json = [&](const std::string& args, int status) {
    // Standard error is dropped here, the reverse of RunPackForStderr, so any stray line on
    // standard output would reach the parser and spoil the JSON.
    const Result r = tevo::test::RunProgram("/bin/sh", "-c '" + kPack + " " + args + " 2>/dev/null'");
    EXPECT_EQ(r.status, status) << args << "\n" << r.output;
    // With exceptions switched off, text that is no JSON gives a discarded value, and the test
    // goes on to fail at a check instead of being torn down by an exception.
    return nlohmann::json::parse(r.output, nullptr, false);
  };
  const auto list = json("list " + (old() / "cdn/android/1001").string() + " --json", 0);
  ASSERT_TRUE(list.is_object());
  // "count", "copiedFiles" and "copiedBytes" repeat what the arrays hold. The test works them out
  // again from the entries, so a total cannot drift away from its list.
  EXPECT_EQ(list["count"], list["entries"].size());
  EXPECT_GT(list["count"].get<int>(), 0);
  for (const auto& entry : list["entries"]) {
    EXPECT_TRUE(entry.contains("key") && entry.contains("packedName") && entry.contains("type") && entry.contains("size"));
    EXPECT_TRUE(entry["name"].is_string()) << entry.dump() << ": the build's manifest.json names every entry";
  }
  EXPECT_EQ(list["unnamed"], 0);

  const std::string key = " --public-key " + Key(keys(), "signing.pub");
  const auto passes = json("verify " + old().string() + key + " --json", 0);
  EXPECT_EQ(passes["passes"], true);
  EXPECT_EQ(passes["resVersion"], 1001);
  EXPECT_TRUE(passes["problems"].empty());
  const auto fails = json("verify " + old().string() + " --public-key " + Key(otherKeys(), "signing.pub") + " --json", 1);
  EXPECT_EQ(fails["passes"], false);
  EXPECT_FALSE(fails["problems"].empty());

  const auto dry = json("publish " + old().string() + " " + live().string() + " --dry-run --json", 0);
  EXPECT_EQ(dry["dryRun"], true);
  EXPECT_FALSE(fs::exists(live() / "android/version"));
  const auto published = json("publish " + old().string() + " " + live().string() + " --json", 0);
  EXPECT_EQ(published["resVersion"], 1001);
  EXPECT_EQ(published["dryRun"], false);
  // The dry run must come first: afterwards the files are on the CDN, and it would have nothing
  // left to name.
  EXPECT_EQ(published["copied"], dry["copied"]) << "the dry run names what the real run copies";
  ASSERT_EQ(published["copied"].size(), published["copiedFiles"].get<size_t>());
  // The version record is copied last, as it is what makes the release visible, and has 16 bytes
  // in a release without patches.
  EXPECT_EQ(published["copied"].back()["name"], "android/version");
  EXPECT_EQ(published["copied"].back()["bytes"], 16);
  uint64_t bytes = 0;
  for (const auto& file : published["copied"]) bytes += file["bytes"].get<uint64_t>();
  EXPECT_EQ(published["copiedBytes"], bytes);
  // Published again: nothing to copy, every file already there.
  const auto again = json("publish " + old().string() + " " + live().string() + " --json", 0);
  EXPECT_TRUE(again["copied"].empty());
  EXPECT_GT(again["present"].get<int>(), 0);
}

// Every mistake that would put a release live that players refuse, or publish into the wrong
// folder, is refused before the first file is copied: the message on standard error says why, the
// exit status is 1 and the target is byte for byte as it was.
TEST_F(PublishTest, RefusesWhatWouldLockPlayersOutAndCopiesNothing) {
  ASSERT_EQ(RunPack("publish " + old().string() + " " + live().string()).status, 0);
  const fs::path missing = dir.path() / "missing";
  fs::copy(next(), missing, fs::copy_options::recursive);
  const auto list = DecodeList(ReadFile(next() / "cdn/android/1002"));
  ASSERT_FALSE(list.empty());
  // A file only 1002 has, so that the CDN lacks it too.
  std::string onlyNew;
  // readme.txt differs between the releases, so at least one stored file of 1002 is not on the
  // CDN. If the loop finds several it keeps the last; one is enough for the two broken copies made
  // below.
  for (const auto& e : list) {
    if (!fs::exists(live() / "android/Resources" / Stored(e.packed))) onlyNew = Stored(e.packed);
  }
  ASSERT_FALSE(onlyNew.empty());
  fs::remove(missing / "cdn/android/Resources" / onlyNew);
  const fs::path changed = dir.path() / "changed";
  fs::copy(next(), changed, fs::copy_options::recursive);
  std::string bytes = ReadFile(changed / "cdn/android/Resources" / onlyNew);
  // Changes a bit and keeps the size, so that comparing sizes would not reveal the file and the
  // signed SHA-256 has to.
  bytes[bytes.size() / 2] ^= 1;
  WriteFile(changed / "cdn/android/Resources" / onlyNew, bytes);
  // An unsigned release: the plain config has no bundles.
  WriteConfig(R"("package": ["code/*"])");
  SetResVersion(1002);
  ASSERT_EQ(Build(dir.path() / "unsigned").status, 0);
  WriteFile(dir.path() / "notes/todo.txt", "not a CDN tree");
  const fs::path notes = dir.path() / "notes";

  const std::string pub = " --public-key " + Key(keys(), "signing.pub");
  // The rows fall into releases with the wrong signature, releases that are incomplete or altered,
  // and folders that are not what their place in the command asks for. In two rows the target is
  // not the live folder, which is why it is given separately.
  const struct {
    const char* what;
    std::string args;
    fs::path target;  // the folder given as CDN-ROOT, which must stay as it is
    std::string message;
  } cases[] = {
      {"a release signed with another key", (dir.path() / "foreign").string() + " " + live().string(), live(),
       "what the CDN serves now, does not verify against the key"},
      {"a release signed with another key, checked against the right one",
       (dir.path() / "foreign").string() + " " + live().string() + pub, live(), "not the key of --public-key"},
      {"a file the list names is missing", missing.string() + " " + live().string(), live(), onlyNew},
      {"a file with other bytes than the manifest signs", changed.string() + " " + live().string(), live(),
       onlyNew + ": SHA-256"},
      {"an unsigned release over a signed one", (dir.path() / "unsigned").string() + " " + live().string(), live(),
       "the release is not signed"},
      {"the two folders swapped", live().string() + " " + next().string(), next(), "are the two folders swapped?"},
      {"a non-release: the content folder", content().string() + " " + live().string(), live(), "is not a release"},
      {"a non-release: the package", (next() / "package.zip").string() + " " + live().string(), live(),
       "is not a release but a file"},
      {"a target that is not a CDN tree", next().string() + " " + notes.string(), notes, "is not a CDN tree"},
      {"the release's own tree as the target", next().string() + " " + (next() / "cdn").string(), next() / "cdn",
       "are the same CDN tree"},
  };
  const auto liveBefore = Tree(live());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = Tree(c.target);
    const Result stderrOnly = RunPackForStderr("publish " + c.args);
    EXPECT_EQ(stderrOnly.status, 1) << stderrOnly.output;
    EXPECT_NE(stderrOnly.output.find(c.message), std::string::npos) << stderrOnly.output;
    // Compares the folder given as the target, and then the live one too, as the swapped row names
    // the live folder as its source and must not change it either.
    EXPECT_TRUE(Tree(c.target) == before) << "nothing is copied";
    EXPECT_TRUE(Tree(live()) == liveBefore) << "nothing is copied";
    const Result dry = RunPack("publish " + c.args + " --dry-run");
    EXPECT_EQ(dry.status, 1) << "a dry run makes the same checks\n" << dry.output;
  }

  // The right release passes against the live key, given or taken from its package; a key change
  // goes out only when asked for, and says so.
  EXPECT_EQ(RunPack("publish " + next().string() + " " + live().string() + pub + " --dry-run").status, 0);
  const Result change = RunPack("publish " + (dir.path() / "foreign").string() + " " + live().string() +
                                " --allow-key-change");
  EXPECT_EQ(change.status, 0) << change.output;
  EXPECT_NE(change.output.find("publishing it anyway, as --allow-key-change asks"), std::string::npos) << change.output;
  // The signed manifest on the CDN is now the foreign one, so the key change went live and was not
  // merely announced.
  EXPECT_EQ(ReadFile(live() / "android/1002.manifest"), ReadFile(dir.path() / "foreign/cdn/android/1002.manifest"));
}

// --dry-run prints exactly the files the real run then copies, in the same order, and those are
// exactly the files that change in the CDN tree.
TEST_F(PublishTest, ADryRunListsExactlyWhatTheRealRunCopies) {
  ASSERT_EQ(RunPack("publish " + old().string() + " " + live().string()).status, 0);
  // With an address list, the last file published.
  WriteFile(next() / "cdn/config/android4/varnek_urls.txt", "ResDownLoadRel=https://cdn.example/android/\n");
  const auto before = Tree(live());
  const Result dry = RunPack("publish " + next().string() + " " + live().string() + " --dry-run");
  ASSERT_EQ(dry.status, 0) << dry.output;
  EXPECT_TRUE(Tree(live()) == before);
  const Result real = RunPack("publish " + next().string() + " " + live().string());
  ASSERT_EQ(real.status, 0) << real.output;
  const auto wouldCopy = Named(dry.output, "would copy");
  const auto copied = Named(real.output, "copied");
  // Compared before anything is sorted, so the order counts as well as the names: the version
  // record is the last but one and the address list the last.
  EXPECT_EQ(wouldCopy, copied);
  EXPECT_EQ(copied.back(), "config/android4/varnek_urls.txt");
  EXPECT_EQ(copied[copied.size() - 2], "android/version");

  std::vector<std::string> changedFiles;
  // Works out from the trees themselves which files are new or different, without trusting the
  // output. Tree returns a sorted map, so the copied names are sorted for the comparison too.
  for (const auto& [name, bytes] : Tree(live())) {
    const auto was = before.find(name);
    if (was == before.end() || was->second != bytes) changedFiles.push_back(name);
  }
  auto sorted = copied;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(changedFiles, sorted);
  EXPECT_GE(copied.size(), 5u);  // new resources, the manifest, the list, the version, the address list
}

// A write that fails once every check has passed (here a file larger than the process may write,
// as on a full disk) exits 3 and says the release did not go live; players still get the release
// before, and publishing again once the fault is gone completes it.
TEST_F(PublishTest, AWriteThatFailsAfterTheChecksExits3AndLeavesTheLiveReleaseAsItWas) {
  ASSERT_EQ(RunPack("publish " + old().string() + " " + live().string()).status, 0);
  // 200,000 bytes against a limit of 100,000: the stored file cannot be written. Stored files go
  // before the list and the version record, so the failure comes while players still see nothing
  // of 1003.
  WriteFile(content() / "data/large.bin", std::string(200'000, 'x'));
  SetResVersion(1003);
  const fs::path large = dir.path() / "large";
  ASSERT_EQ(SignedBuild(large, keys() / "signing.key").status, 0);
  // The limit is set for this one run; the builds before it and the publish after it are free to
  // write files of any size.
  const Result r = RunPackWithFileSizeLimit(100'000, {"publish", large.string(), live().string()});
  // Status 3 is kept apart from 1, the refusal before any copy: here some files may have been
  // copied already. They do no harm, as no version record leads to them, and the next run finds
  // them in place.
  EXPECT_EQ(r.status, 3) << r.output;
  EXPECT_NE(r.output.find("resource version 1003 is not live: the CDN's version record is as it was"), std::string::npos)
      << r.output;
  EXPECT_EQ(ReadFile(live() / "android/version"), ReadFile(old() / "cdn/android/version"));
  EXPECT_EQ(WholeReleaseProblem(live()), "");
  for (const auto& e : fs::recursive_directory_iterator(live())) {
    EXPECT_FALSE(e.path().string().ends_with(".tmp")) << "a temporary file left: " << e.path();
  }
  const Result again = RunPack("publish " + large.string() + " " + live().string());
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(ReadFile(live() / "android/version"), ReadFile(large / "cdn/android/version"));
}

// The content of 1001 goes live again as 1003 over 1002: the same stored files under the same
// names, the bundles signed again for the new release, the whole release verified.
TEST_F(PublishTest, RollbackPublishesTheEarlierContentUnderANewResourceVersion) {
  // Both releases are published in turn, so the CDN holds the stored files of 1001 and serves 1002
  // when the rollback starts.
  ASSERT_EQ(RunPack("publish " + old().string() + " " + live().string()).status, 0);
  ASSERT_EQ(RunPack("publish " + next().string() + " " + live().string()).status, 0);
  const std::string signing = " --signing-key " + Key(keys());
  const fs::path out = dir.path() / "rollback";

  const auto before = Tree(live());
  const Result dry = RunPack("rollback " + old().string() + " " + live().string() + " --out " + out.string() + signing +
                             " --dry-run");
  ASSERT_EQ(dry.status, 0) << dry.output;
  EXPECT_TRUE(Tree(live()) == before) << "a dry run publishes nothing";
  EXPECT_NE(dry.output.find("would roll back to the content of resource version 1001 as resource version 1003"),
            std::string::npos)
      << dry.output;
  const Result r = RunPack("rollback " + old().string() + " " + live().string() + " --out " + out.string() + signing);
  ASSERT_EQ(r.status, 0) << r.output;
  // The dry run and the real one have to agree on names and order, although the release is signed
  // again for each of them.
  EXPECT_EQ(Named(dry.output, "would copy"), Named(r.output, "copied"));
  // 1003 is one above the live 1002; no --res-version was given, so the tool chose it. Players on
  // 1002 would not take a lower number, so old content has to come back under a higher one.
  EXPECT_EQ(Int32(ReadFile(live() / "android/version"), 12), 1003);
  EXPECT_EQ(RunPack("verify " + live().string() + " --public-key " + Key(keys(), "signing.pub")).status, 0);

  // Every content file of 1001 under its stored name; the bundles hold the same payloads, signed
  // for their names again.
  const auto earlier = nlohmann::json::parse(ReadFile(old() / "manifest.json"));
  const auto rolled = nlohmann::json::parse(ReadFile(out / "manifest.json"));
  EXPECT_EQ(rolled["version"]["resVersion"], 1003);
  EXPECT_EQ(rolled["packageVersion"], earlier["packageVersion"]);
  ASSERT_EQ(rolled["files"].size(), earlier["files"].size());
  for (size_t i = 0; i < earlier["files"].size(); ++i) {
    const auto& e = earlier["files"][i];
    const auto& n = rolled["files"][i];
    SCOPED_TRACE(e["name"].get<std::string>());
    EXPECT_EQ(n["name"], e["name"]);
    EXPECT_EQ(n["inPackage"], e["inPackage"]);
    EXPECT_EQ(n["type"], e["type"]);
    const std::string stored = n["storedName"].get<std::string>();
    const std::string name = e["name"].get<std::string>();
    // Content files must keep their stored names, so that players who still have them download
    // nothing. The two bundles are signed anew, so the test looks at their signature and payload
    // instead of comparing their stored names.
    if (name != "game-dll" && name != "aotbase-dll") {
      EXPECT_EQ(stored, e["storedName"]);
      continue;
    }
    const auto bundle = tevo::engine::Package::Open(live() / "android/Resources" / stored);
    const auto image = bundle->Read(name);
    ASSERT_TRUE(image);
    const auto verified = tevo::engine::VerifyImage(*image, pub());
    ASSERT_TRUE(verified.ok) << verified.error;
    EXPECT_EQ(std::string(verified.payload.begin(), verified.payload.end()), name == "game-dll" ? kModule : kMetadata);
  }
  const auto list1001 = DecodeList(ReadFile(live() / "android/1001"));
  // The new list must lead only to files the CDN has, and must be as long as the list of 1001.
  for (const auto& e : DecodeList(ReadFile(live() / "android/1003"))) {
    EXPECT_TRUE(fs::exists(live() / "android/Resources" / Stored(e.packed))) << e.packed;
  }
  EXPECT_EQ(DecodeList(ReadFile(live() / "android/1003")).size(), list1001.size());
  EXPECT_TRUE(fs::exists(live() / "android/1002")) << "players still on 1002 find its list";
}

// A rollback that cannot be taken is refused before anything is published, and says why.
TEST_F(PublishTest, RollbackRefusesWhatItCannotPublishSafely) {
  ASSERT_EQ(RunPack("publish " + old().string() + " " + live().string()).status, 0);
  ASSERT_EQ(RunPack("publish " + next().string() + " " + live().string()).status, 0);
  const fs::path damaged = dir.path() / "damaged";
  fs::copy(old(), damaged, fs::copy_options::recursive);
  const auto earlier = nlohmann::json::parse(ReadFile(old() / "manifest.json"));
  std::string readme;
  // The index leads from the logical name to the stored one, which the test needs to damage the
  // right file and which the refusal is expected to quote.
  for (const auto& f : earlier["files"]) {
    if (f["name"] == "readme.txt") readme = f["storedName"].get<std::string>();
  }
  ASSERT_FALSE(readme.empty());
  std::string bytes = ReadFile(damaged / "cdn/android/Resources" / readme);
  bytes[0] ^= 1;
  WriteFile(damaged / "cdn/android/Resources" / readme, bytes);
  fs::create_directories(dir.path() / "empty");

  const std::string signing = " --signing-key " + Key(keys());
  const std::string out = " --out " + (dir.path() / "rollback").string();
  // The rows break one condition each: a live release to replace, a number above it, a build's
  // output folder with its index as the source, the key that is live, undamaged files, and an
  // output apart from the CDN tree. Naming 1002 itself is refused too, as the number must be
  // higher and not just as high.
  const struct {
    const char* what;
    std::string args;
    std::string message;
  } cases[] = {
      {"nothing is live", old().string() + " " + (dir.path() / "empty").string() + out + signing, "serves no release"},
      {"a resource version not above the live one", old().string() + " " + live().string() + out + signing +
                                                        " --res-version 1002", "is not above 1002"},
      {"a CDN tree instead of the earlier build's folder", live().string() + " " + live().string() + out + signing,
       "is not a build's output folder"},
      {"no signing key for a signed release", old().string() + " " + live().string() + out, "--signing-key FILE"},
      {"another key than what is live", old().string() + " " + live().string() + out + " --signing-key " +
                                            Key(otherKeys()), "does not verify against the key"},
      {"a damaged earlier release", damaged.string() + " " + live().string() + out + signing,
       readme + " is not the file readme.txt of resource version 1001"},
      {"--out inside the CDN tree", old().string() + " " + live().string() + " --out " + (live() / "x").string() +
                                        signing, "overlap"},
  };
  const auto before = Tree(live());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removed before each round, so that output left by one row cannot be the reason for the next
    // refusal.
    fs::remove_all(dir.path() / "rollback");
    const Result r = RunPackForStderr("rollback " + c.args);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_TRUE(Tree(live()) == before) << "nothing is published";
  }
  EXPECT_EQ(RunPack("rollback " + old().string() + " " + live().string()).status, 2) << "--out is required";
}

// A file in the tree that no release of it lists is served with the release and vouched for by no
// signature: 'verify' names it. The files of an earlier release the tree still holds are fine.
TEST_F(PackBundleTest, VerifyNamesEveryFileThatNoReleaseOfTheTreeLists) {
  const fs::path out = dir.path() / "out";
  ASSERT_EQ(SignedBuild(out, keys() / "signing.key").status, 0);
  // A second release into the same output folder; the first one's files stay beside it.
  std::string config = ReadFile(this->config());
  const std::string first = "\"resVersion\": 1001";
  config.replace(config.find(first), first.size(), "\"resVersion\": 1002");
  WriteFile(this->config(), config);
  WriteFile(content() / "readme.txt", "read me, second release");
  ASSERT_EQ(SignedBuild(out, keys() / "signing.key").status, 0);
  const fs::path android = out / "cdn/android";
  const std::string key = " --public-key " + (keys() / "signing.pub").string();
  // This must pass before anything is planted: the tree holds the files of 1001 beside those of
  // 1002, and leftovers of a listed release are no problem. The rows below then show what is.
  Result r = RunPack("verify " + out.string() + key);
  ASSERT_EQ(r.status, 0) << r.output;
  ASSERT_NE(r.output.find("passes: resource version 1002"), std::string::npos) << r.output;

  std::string stored;
  // Keeps the bytes of whichever stored file the walk ends with. The first row thus plants a good
  // content under a name no list has, so it is the name that must be objected to.
  for (const auto& e : fs::directory_iterator(android / "Resources")) stored = ReadFile(e.path());
  struct Case {
    const char* what;
    fs::path file;
    std::string bytes;
  };
  const Case cases[] = {
      {"a stored file no list names", android / "Resources" / "123456789", stored},
      {"a stored file under a name that is no packed name", android / "Resources" / "notes.txt", "notes"},
      {"a file beside the lists", android / "leak.txt", "secret notes"},
      {"a temporary file left by a write", android / "1002.tmp", "half"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(c.file, c.bytes);
    r = RunPack("verify " + out.string() + key);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(c.file.string() + ": not "), std::string::npos) << r.output;
    // Exactly one problem, so the planted file is reported and nothing else in the tree is. It is
    // removed again before the next row, and the check after the loop passes the tree once more.
    EXPECT_NE(r.output.find("1 problems"), std::string::npos) << r.output;
    fs::remove(c.file);
  }
  EXPECT_EQ(RunPack("verify " + (out / "cdn").string() + key).status, 0) << "a CDN tree alone";
}

TEST(PackHelp, DescribesTheToolAndEachCommand) {
  // Each row gives a command line and the parts its text must contain, such as file names, options
  // and exit statuses, so the wording around them can change without touching the test.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"--help",
       {"init", "build", "keygen", "list", "diff", "publish", "rollback", "verify", "exit status", "--version"}},
      {"--version", {"tevo-pack " TEVO_VERSION "\n"}},
      {"init --help", {"usage: tevo-pack init DIR", "settings.md", "scene.json", "game/"}},
      {"build --help",
       {"--content", "--config", "--out", "packageVersion", "cdnList", "64 MiB", "bundles", "--signing-key",
        "codeSigningPublicKey"}},
      {"keygen --help", {"usage: tevo-pack keygen --out DIR", "signing.key", "signing.pub", "0600"}},
      {"list -h", {"usage: tevo-pack list FILE", "packed name", "--manifest", "--json"}},
      {"publish --help",
       {"usage: tevo-pack publish RELEASE CDN-ROOT", "--dry-run", "android/version", "--public-key",
        "--allow-key-change", "swapped", "  3  a write into CDN-ROOT failed", "--json"}},
      {"rollback --help",
       {"usage: tevo-pack rollback EARLIER CDN-ROOT --out DIR", "--signing-key", "--res-version", "--dry-run",
        "release floor"}},
      {"diff --help", {"usage: tevo-pack diff OLD NEW", "--json", "per type"}},
      {"verify --help",
       {"usage: tevo-pack verify RELEASE --public-key FILE", "manifest", "SHA-256", "exit status", "--json"}},
  };
  for (const auto& [args, parts] : cases) {
    const Result r = RunPack(args);
    EXPECT_EQ(r.status, 0) << args;
    for (const auto& part : parts) EXPECT_NE(r.output.find(part), std::string::npos) << args << ": " << part;
    if (args == "--version") continue;
    // One usage block, the tool's own.
    EXPECT_EQ(r.output.find("Usage:"), std::string::npos) << args << "\n" << r.output;
    // First and last place are the same only when the word occurs once, or not at all; the rows
    // with a "usage:" part have already shown that it is there.
    EXPECT_EQ(r.output.find("usage:"), r.output.rfind("usage:")) << args << "\n" << r.output;
  }
  // Each command lists its own exit statuses only.
  for (const char* command : {"init", "build", "keygen", "list", "diff", "verify"}) {
    const std::string output = RunPack(std::string(command) + " --help").output;
    // Keeps the text from the heading on, so that a command mentioned earlier in the help does not
    // count. If the heading is missing, substr throws and the test fails.
    const std::string exits = output.substr(output.find("exit status:"));
    // Status 3 is for a write into the CDN tree that failed after the checks, which the commands
    // in this list do not do.
    EXPECT_EQ(exits.find("  3  "), std::string::npos) << command << "\n" << exits;
    for (const char* other : {"verify", "publish", "rollback"}) {
      // A command may of course name itself in its own exit statuses, which concerns verify here,
      // the one word that is in both lists.
      if (std::string_view(other) != command) {
        EXPECT_EQ(exits.find(other), std::string::npos) << command << ": " << other;
      }
    }
  }
}

}  // namespace

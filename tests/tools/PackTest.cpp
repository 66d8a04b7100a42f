// tevo-pack as a release engineer uses it: the real binary builds a release from a temporary
// content folder, and the test reads back what a CDN and a device would get.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/TempDir.h"
#include "config/Crc.h"
#include "engine/Package.h"

namespace {

namespace fs = std::filesystem;

const std::string kPack = std::string(TEVO_BINARY_DIR) + "/tools/tevo-pack";

struct Result {
  int status = -1;
  std::string output;  // standard output and standard error
};

Result RunPack(const std::string& args) {
  Result r;
  FILE* pipe = popen((kPack + " " + args + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return r;
  std::array<char, 4096> buffer{};
  size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) r.output.append(buffer.data(), n);
  const int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Text(const std::optional<std::vector<uint8_t>>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
}

int32_t Int32(const std::string& bytes, size_t at) {
  int32_t v;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

struct Entry {
  int32_t key;
  int64_t packed;
  bool operator==(const Entry&) const = default;
};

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

std::string Stored(int64_t packed) { return std::to_string(packed); }

int64_t ExpectedPacked(int type, const std::string& content) {
  const uint64_t hash = tevo::Crc::Compute(content.data(), content.size());
  return static_cast<int64_t>((hash << 32) | (uint64_t(content.size()) << 6) | uint64_t(type));
}

// Every file under `root`, by relative path.
std::map<std::string, std::string> Tree(const fs::path& root) {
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
  uint32_t reg = 0xFFFFFFFFu;
  for (size_t i = 0; i + 4 < data.size(); ++i) {
    reg = (reg >> 8) ^ table[(reg ^ uint8_t(data[i])) & 0xFF];
  }
  uint32_t x = target ^ 0xFFFFFFFFu;
  for (int step = 0; step < 4; ++step) {
    uint32_t index = 0;
    while ((table[index] >> 24) != (x >> 24)) ++index;
    x = ((x ^ table[index]) << 8) | index;
  }
  const uint32_t tail = x ^ reg;
  for (int k = 0; k < 4; ++k) data[data.size() - 4 + k] = static_cast<char>(tail >> (8 * k));
}

class PackTest : public ::testing::Test {
 protected:
  // The files of the sample content, by their path under the content folder.
  const std::map<std::string, std::string> kContent = {
      {"Code/Main.dll", "game code"},
      {"ui/icons/A.png", "icon bytes"},
      {"audio/theme.ogg", std::string(1000, 'a')},
      {"readme.txt", "read me"},
  };

  PackTest() {
    for (const auto& [name, bytes] : kContent) WriteFile(content() / name, bytes);
    WriteFile(dir.path() / "scene.json", R"({"name": "Launch", "objects": []})");
    WriteFile(dir.path() / "settings.json", R"({"devCdnUrl": "http://127.0.0.1:8083/"})");
    WriteConfig(R"("packageVersion": {"major": 1, "minor": 0, "svn": 99, "resVersion": 1000},
                   "types": [{"pattern": "audio/*", "type": 3}],
                   "package": ["code/*", "UI/**"],
                   "cdnList": ["ResDownLoadRel=https://cdn.example/android/", "ApkUrl=https://store.example/"])");
  }

  fs::path content() const { return dir.path() / "content"; }
  fs::path config() const { return dir.path() / "release.json"; }

  // A config with the version record 1.0.100 / 1001, the scene and settings above, and `extra`.
  void WriteConfig(const std::string& extra) {
    WriteFile(config(), R"({"version": {"major": 1, "minor": 0, "svn": 100, "resVersion": 1001},
                           "scene": "scene.json", "settings": "settings.json")" +
                            (extra.empty() ? "" : ", " + extra) + "}");
  }

  Result Build(const fs::path& out) {
    return RunPack("build --content " + content().string() + " --config " + config().string() + " --out " + out.string());
  }

  tevo::test::TempDir dir;
};

TEST_F(PackTest, BuildWritesTheCdnTreeAndThePackage) {
  const fs::path out = dir.path() / "out";
  const Result r = Build(out);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("release built: 4 files, 1026 bytes; 2 files, 19 bytes packed into the package"),
            std::string::npos)
      << r.output;

  const fs::path android = out / "cdn/android";
  EXPECT_EQ(ReadFile(android / "version"), std::string("\1\0\0\0\0\0\0\0\x64\0\0\0\xe9\x03\0\0", 16));
  // Sorted by logical name, which is the path in lower case.
  const std::vector<std::pair<std::string, int>> names = {
      {"audio/theme.ogg", 3}, {"code/main.dll", 0}, {"readme.txt", 0}, {"ui/icons/a.png", 0}};
  const std::vector<std::string> sources = {"audio/theme.ogg", "Code/Main.dll", "readme.txt", "ui/icons/A.png"};
  const auto list = DecodeList(ReadFile(android / "1001"));
  ASSERT_EQ(list.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& bytes = kContent.at(sources[i]);
    EXPECT_EQ(list[i], (Entry{tevo::Crc::GetCrc(names[i].first), ExpectedPacked(names[i].second, bytes)})) << names[i].first;
    EXPECT_EQ(ReadFile(android / "Resources" / Stored(list[i].packed)), bytes) << names[i].first;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(android / "Resources"), fs::directory_iterator()), 4);
  EXPECT_EQ(ReadFile(out / "cdn/config/android4/varnek_urls.txt"),
            "ResDownLoadRel=https://cdn.example/android/\nApkUrl=https://store.example/\n");

  const auto package = tevo::engine::Package::Open(out / "package.zip");
  EXPECT_EQ(Text(package->Read("scene.json")), ReadFile(dir.path() / "scene.json"));
  EXPECT_EQ(Text(package->Read("settings.json")), ReadFile(dir.path() / "settings.json"));
  EXPECT_EQ(Text(package->LoadBuiltinAsset("version")), std::string("\1\0\0\0\0\0\0\0\x63\0\0\0\xe8\x03\0\0", 16));
  EXPECT_FALSE(package->Has("builtin/1001"));
  const auto packaged = DecodeList(Text(package->LoadBuiltinAsset("1000")));
  EXPECT_EQ(packaged, (std::vector<Entry>{list[1], list[3]}));  // code/* and ui/**, by pattern
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string entry = "assets/android/" + Stored(list[i].packed);
    EXPECT_EQ(package->Has(entry), i == 1 || i == 3) << names[i].first;
    if (package->Has(entry)) {
      EXPECT_EQ(Text(package->Read(entry)), kContent.at(sources[i]));
    }
  }
}

TEST_F(PackTest, SameContentBuildsByteIdenticalReleases) {
  ASSERT_EQ(Build(dir.path() / "first").status, 0);
  // Other file times and another order on disk must not show in the output.
  for (const auto& e : fs::recursive_directory_iterator(content())) {
    fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(50));
  }
  ASSERT_EQ(Build(dir.path() / "second").status, 0);
  const auto first = Tree(dir.path() / "first");
  EXPECT_EQ(first.size(), 8u);
  EXPECT_TRUE(first == Tree(dir.path() / "second"));
}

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
  ASSERT_EQ(tevo::Crc::GetCrc("plumless"), tevo::Crc::GetCrc("buckeroo"));  // a known CRC-32 pair
  struct Case {
    const char* what;
    std::function<void()> setUp;
    std::vector<std::string> message;  // empty: the build succeeds
  };
  const Case cases[] = {
      {"a file of 64 MiB",
       [&] {
         std::ofstream(content() / "big.bin").close();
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
         WriteFile(content() / "plumless", "one");
         WriteFile(content() / "buckeroo", "two");
       },
       {"plumless", "buckeroo", "same key"}},
      {"different contents with the same packed name",
       [&] {
         const std::string first = "first content, 30 bytes long.";
         std::string second = "other content, same length...";
         ForgeCrc(second, tevo::Crc::Compute(first.data(), first.size()));
         ASSERT_NE(first, second);
         ASSERT_EQ(tevo::Crc::Compute(second.data(), second.size()), tevo::Crc::Compute(first.data(), first.size()));
         WriteFile(content() / "one.txt", first);
         WriteFile(content() / "two.txt", second);
       },
       {"one.txt", "two.txt", "different contents but the same packed name"}},
      {"the same content under two names", [&] { WriteFile(content() / "copy.txt", kContent.at("readme.txt")); }, {}},
  };
  for (const auto& c : cases) {
    fs::remove_all(content());
    for (const auto& [name, bytes] : kContent) WriteFile(content() / name, bytes);
    c.setUp();
    const fs::path out = dir.path() / "out";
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

TEST_F(PackTest, BadConfigAndBadCommandLinesAreReported) {
  struct Case {
    std::string config;  // the whole config file; empty: keep the fixture's
    std::string args;    // empty: a build with the fixture's folders
    int status;
    std::string message;
  };
  const std::string scene = R"("scene": "scene.json", "settings": "settings.json")";
  const std::string version = R"("version": {"major": 1, "minor": 0, "svn": 100, "resVersion": 1001})";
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
      {"", "build --content x --config y", 2, "--content, --config and --out are required"},
      {"", "build --cotnent x", 2, "unknown option '--cotnent'"},
      {"", "publish", 2, "unknown command 'publish'"},
      {"", "", 2, "which command?"},
  };
  for (const auto& c : cases) {
    if (!c.config.empty()) WriteFile(config(), c.config);
    const Result r = c.args.empty() && !c.config.empty() ? Build(dir.path() / "out") : RunPack(c.args);
    EXPECT_EQ(r.status, c.status) << c.config << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.config << c.args << "\n" << r.output;
  }
}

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
    EXPECT_EQ(type, int(e.packed & 63));
    EXPECT_EQ(size, uint32_t(e.packed) >> 6);
  }

  const std::string bytes = ReadFile(file);
  std::string repeated = bytes.substr(0, 16) + bytes.substr(4, 12);  // entry 0 twice
  repeated.replace(0, 4, std::string("\2\0\0\0", 4));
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

TEST(PackHelp, DescribesTheToolAndEachCommand) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"--help", {"build", "list", "exit status"}},
      {"build --help", {"--content", "--config", "--out", "packageVersion", "cdnList", "64 MiB"}},
      {"list -h", {"usage: tevo-pack list FILE", "packed name"}},
  };
  for (const auto& [args, parts] : cases) {
    const Result r = RunPack(args);
    EXPECT_EQ(r.status, 0) << args;
    for (const auto& part : parts) EXPECT_NE(r.output.find(part), std::string::npos) << args << ": " << part;
  }
}

}  // namespace

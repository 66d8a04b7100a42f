// The installed package, as a zip archive and as a folder of the same layout.

#include "engine/Package.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/StoredZip.h"
#include "common/TempDir.h"
#include "config/Crc.h"
#include "engine/Log.h"

namespace tevo::engine {
namespace {

namespace fs = std::filesystem;

using Entries = std::vector<std::pair<std::string, std::string>>;

using tevo::test::StoredZip;

// Creates the folders on the way, so entry names with slashes can be written directly. Binary mode
// keeps the bytes as they are.
void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Text(const std::optional<std::vector<uint8_t>>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
}

// Tests refer to these by index, so the order matters. Strings with zero bytes carry an explicit
// length (16 and 13), as a plain literal would end at the first zero.
const Entries kEntries = {
    {"scene.json", R"({"name": "Launch"})"},
    {"builtin/version", std::string("\1\0\0\0\0\0\0\0\x64\0\0\0\xe9\x03\0\0", 16)},
    {"builtin/empty", ""},
    {"assets/android/4294967361", std::string("bundle\0bytes\xff", 13)},
};

class PackageTest : public ::testing::Test {
 protected:
  // dir is a member and so exists before this body runs. Each test gets both forms written anew
  // from the same entries, and may damage or extend them.
  PackageTest() {
    WriteFile(zipPath(), StoredZip(kEntries));
    for (const auto& [name, data] : kEntries) WriteFile(folderPath() / name, data);
  }
  fs::path zipPath() const { return dir.path() / "game.zip"; }
  fs::path folderPath() const { return dir.path() / "game"; }

  test::TempDir dir;
};

TEST_F(PackageTest, ZipAndFolderPackagesReadTheSameEntries) {
  for (const fs::path& path : {zipPath(), folderPath()}) {
    const auto package = Package::Open(path);
    EXPECT_EQ(package->path(), path);
    for (const auto& [name, data] : kEntries) {
      EXPECT_TRUE(package->Has(name)) << path << " " << name;
      EXPECT_EQ(Text(package->Read(name)), data) << path << " " << name;
    }
    // LoadBuiltinAsset takes the name without its folder: version is the entry builtin/version.
    EXPECT_EQ(Text(package->LoadBuiltinAsset("version")), kEntries[1].second) << path;
    // In the folder form builtin is a real directory, yet it must be refused as in the archive,
    // which lists no such entry. Names also match by case.
    for (const char* missing : {"builtin/1001", "builtin", "builtin/", "", "Scene.json"}) {
      EXPECT_FALSE(package->Has(missing)) << path << " " << missing;
      EXPECT_FALSE(package->Read(missing)) << path << " " << missing;
    }
  }
}

TEST_F(PackageTest, MissingOrUnreadableZipThrowsNamingThePath) {
  const std::string zip = StoredZip(kEntries);
  // missing.zip is never written, while empty.zip exists with no bytes. The cut file loses its
  // second half, and with it the directory that a zip keeps at its end.
  const std::pair<const char*, std::string> cases[] = {
      {"missing.zip", ""},
      {"garbage.zip", "this is not a zip archive at all, not even close"},
      {"cut.zip", zip.substr(0, zip.size() / 2)},
      {"empty.zip", ""},
  };
  for (const auto& [name, bytes] : cases) {
    const fs::path path = dir.path() / name;
    if (std::string(name) != "missing.zip") WriteFile(path, bytes);
    try {
      Package::Open(path);
      ADD_FAILURE() << name << " opened";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
    }
  }
}

TEST_F(PackageTest, DamagedEntryReadsAsNothingAndIsLogged) {
  std::string zip = StoredZip(kEntries);
  // Entries are stored uncompressed, so the text can be found and changed in place. The archive's
  // directory stays intact: opening still works, and just this entry fails to read.
  zip[zip.find("bundle")] = 'B';  // the stored bytes no longer match their checksum
  WriteFile(zipPath(), zip);
  const auto package = Package::Open(zipPath());
  Log::Capture log;
  EXPECT_FALSE(package->Read("assets/android/4294967361"));
  EXPECT_TRUE(log.Contains(LogLevel::Error, "cannot read assets/android/4294967361")) << log.entries().size();
  EXPECT_EQ(Text(package->Read("scene.json")), kEntries[0].second);
}

TEST_F(PackageTest, JarAddressResolvesInsideThisPackageOnly) {
  for (const fs::path& path : {zipPath(), folderPath()}) {
    const auto package = Package::Open(path);
    const std::string at = "jar:file://" + path.string();
    // An address is the scheme, the package path, an exclamation mark and the entry name with no
    // slash before it. The second case spells the same path with an extra "." and must still
    // match, so the paths cannot be compared as plain text; the fourth names another package and
    // yields nothing.
    const std::pair<std::string, std::string> cases[] = {
        {at + "!assets/android/4294967361", kEntries[3].second},
        {"jar:file://" + (path.parent_path() / "." / path.filename()).string() + "!scene.json", kEntries[0].second},
        {at + "!assets/android/999", "<none>"},
        {"jar:file://" + (dir.path() / "other.zip").string() + "!scene.json", "<none>"},
        {at + "/scene.json", "<none>"},
        {(path / "scene.json").string(), "<none>"},
        {"jar:file://", "<none>"},
    };
    for (const auto& [address, expected] : cases) EXPECT_EQ(Text(package->ReadAddress(address)), expected) << address;
  }
}

TEST_F(PackageTest, FolderPackageHasOnlyItsRegularFiles) {
  const fs::path assets = folderPath() / "assets" / "android";
  // Opening a pipe for reading blocks until there is a writer, so Has must go by the file type.
  // The test stops here if the pipe cannot be made.
  ASSERT_EQ(::mkfifo((assets / "fifo").c_str(), 0644), 0);
  // Link targets are relative to the link's own folder. This one leads to a regular file and
  // counts as an entry; the dangling one leads nowhere and does not.
  fs::create_symlink("4294967361", assets / "link");
  fs::create_symlink("missing", assets / "dangling");
  const auto package = Package::Open(folderPath());

  EXPECT_FALSE(package->Has("assets/android/fifo"));
  EXPECT_FALSE(package->Has("assets/android/dangling"));
  EXPECT_FALSE(package->Has("assets"));
  EXPECT_TRUE(package->Has("assets/android/link"));
}

TEST_F(PackageTest, FolderPackageNeverReadsOutsideItsFolder) {
  // The file really exists beside the package folder, so a refusal below cannot come from a
  // missing file.
  WriteFile(dir.path() / "secret", "outside");
  const auto package = Package::Open(folderPath());
  // The names climb out directly, after first going down, by an absolute path, which would replace
  // the folder when joined to it, and behind a leading dot.
  const std::string entries[] = {"../secret", "assets/../../secret", (dir.path() / "secret").string(), "./../secret"};
  for (const auto& entry : entries) {
    EXPECT_FALSE(package->Has(entry)) << entry;
    EXPECT_FALSE(package->Read(entry)) << entry;
  }
  // The entry part of an address has to obey the same limit as a name given to Read.
  EXPECT_FALSE(package->ReadAddress("jar:file://" + folderPath().string() + "!../secret"));
}

}  // namespace
}  // namespace tevo::engine

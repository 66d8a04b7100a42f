// The release floor on the virtual clock: what a floor file proves, and how the floor is raised.
// A device believes only the signed head of a release manifest, so that no damaged or hand-written
// file can stop its starts, while a proven floor stays through a repair.

#include "update/ReleaseFloor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/Files.h"
#include "common/LaunchFixture.h"
#include "config/CHelper.h"
#include "engine/CodeImage.h"
#include "update/ReleaseManifest.h"

namespace tevo {
namespace {

namespace fs = std::filesystem;
using engine::LogLevel;

class ReleaseFloorTest : public test::LaunchFixture {
 protected:
  static constexpr int32_t kPackage = 5;

  engine::EngineOptions Options() override {
    auto options = LaunchFixture::Options();
    options.buildSettings.Set("codeSigningPublicKey", keys.publicKeyHex);
    return options;
  }

  void SetUp() override {
    LaunchFixture::SetUp();
    WritePackageEntry("builtin/version", VersionFile(1, 0, 1, kPackage));
    WritePackageEntry("builtin/5", FileList({}));
    Boot(R"({"useSdk": false, "useUpdate": false})");
  }

  void TearDown() override {
    ReleaseManifest::set_current(std::nullopt);
    LaunchFixture::TearDown();
  }

  // The manifest of release `resVersion`, signed with `with`; `head` is its signed head.
  static ReleaseManifest Release(int32_t resVersion, const engine::SigningKeys& with) {
    ReleaseManifest manifest;
    manifest.resVersion = resVersion;
    manifest.files = {{Packed(0, 3, 7), engine::Sha256(test::Bytes("abc"))}};
    manifest.Encode(with.secretKeyHex);
    return manifest;
  }
  std::string Head(int32_t resVersion) const {
    const ReleaseManifest manifest = Release(resVersion, keys);
    return {manifest.head.begin(), manifest.head.end()};
  }

  fs::path floorFile() const { return data.path() / "data" / ReleaseFloor::kFileName; }
  size_t Unproven() const {
    size_t n = 0;
    for (const auto& e : log.entries()) n += e.message.find("proves no release") != std::string::npos ? 1 : 0;
    return n;
  }

  engine::SigningKeys keys = engine::GenerateSigningKeys();
};

// What stands in the floor file's place, and the floor the device takes from it.
struct FloorFile {
  const char* what;
  std::function<void(const fs::path& file, const std::string& head9)> write;
  int32_t floor;
  bool reported;  // the start's log line says the file proves nothing
};

TEST_F(ReleaseFloorTest, OnlyASignedHeadRaisesTheFloorAndAnythingElseFallsBackToThePackageOnce) {
  const std::string foreign = [] {
    const ReleaseManifest manifest = Release(9, engine::GenerateSigningKeys());
    return std::string(manifest.head.begin(), manifest.head.end());
  }();
  const auto text = [](std::string bytes) {
    return [bytes](const fs::path& file, const std::string&) { test::WriteFile(file, bytes); };
  };
  const FloorFile cases[] = {
      {"no file", [](const fs::path&, const std::string&) {}, kPackage, false},
      {"the head of release 9", [](const fs::path& f, const std::string& head) { test::WriteFile(f, head); }, 9, false},
      {"the head of a release older than the package", [&](const fs::path& f, const std::string&) {
         test::WriteFile(f, Head(3));
       }, kPackage, false},
      {"a number above any release", text("999999"), kPackage, true},
      {"garbage", text("\x01\xfe garbage \x7f"), kPackage, true},
      {"empty", text(""), kPackage, true},
      {"a folder", [](const fs::path& f, const std::string&) { fs::create_directories(f / "inside"); }, kPackage, true},
      {"a head cut short", [](const fs::path& f, const std::string& head) { test::WriteFile(f, head.substr(0, 150)); },
       kPackage, true},
      {"a head and a byte more", [](const fs::path& f, const std::string& head) { test::WriteFile(f, head + "\n"); },
       kPackage, true},
      {"a head with its resource version raised",
       [](const fs::path& f, std::string head) {
         head[74] = '\x7f';
         test::WriteFile(f, head);
       },
       kPackage, true},
      {"the head of another key's release", text(foreign), kPackage, true},
      {"a whole manifest", [&](const fs::path& f, const std::string&) {
         const std::vector<uint8_t> bytes = Release(9, keys).Encode(keys.secretKeyHex);
         test::WriteFile(f, std::string(bytes.begin(), bytes.end()));
       }, kPackage, true},
      {"64 MB of zeros",
       [](const fs::path& f, const std::string&) {
         test::WriteFile(f, "");
         fs::resize_file(f, 64 << 20);  // sparse: mapped, never read
       },
       kPackage, true},
  };
  const std::string head9 = Head(9);
  for (const FloorFile& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(floorFile());
    log.Clear();
    c.write(floorFile(), head9);
    ReleaseFloor::LogIfUnproven();  // as the version check does once per start
    for (int call = 0; call < 3; ++call) EXPECT_EQ(ReleaseFloor::Get(), c.floor);
    EXPECT_EQ(Unproven(), c.reported ? 1u : 0u) << "one line, however often the floor is read";
    EXPECT_EQ(ReleaseFloor::Check("version file", kPackage).empty(), c.floor == kPackage);
    if (c.reported) {
      EXPECT_TRUE(log.Contains(LogLevel::Error, "the floor is the package's resource version 5"));
    }
  }
}

TEST_F(ReleaseFloorTest, RaisingKeepsTheCurrentManifestsHeadInPlaceOfWhatProvesNothing) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> before;
  };
  const Case cases[] = {
      {"no file", [](const fs::path&) {}},
      {"a number", [](const fs::path& f) { test::WriteFile(f, "999999"); }},
      {"a folder", [](const fs::path& f) { fs::create_directories(f / "inside"); test::WriteFile(f / "inside/x", "x"); }},
  };
  ReleaseManifest::set_current(Release(10, keys));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(floorFile());
    c.before(floorFile());
    EXPECT_TRUE(ReleaseFloor::Raise(10));
    EXPECT_EQ(test::ReadFile(floorFile()), Head(10));
    EXPECT_EQ(ReleaseFloor::Get(), 10);
  }

  // Never lowered, and never raised to a release that no verified manifest proves.
  ReleaseManifest::set_current(Release(7, keys));
  EXPECT_TRUE(ReleaseFloor::Raise(7));
  EXPECT_EQ(test::ReadFile(floorFile()), Head(10));
  EXPECT_FALSE(ReleaseFloor::Raise(11));
  ReleaseManifest::set_current(std::nullopt);
  EXPECT_FALSE(ReleaseFloor::Raise(11));
  EXPECT_EQ(ReleaseFloor::Get(), 10);
  EXPECT_TRUE(log.Contains(LogLevel::Error, "no verified release manifest of resource version 11 proves it"));
}

// A link planted at the floor's temporary name leads no byte out of the data folder: the floor
// file itself gets the head, and the link's target stays as it was.
TEST_F(ReleaseFloorTest, ARaiseWritesNothingThroughALinkAtItsTemporaryName) {
  const fs::path outside = data.path() / "outside";
  fs::create_directories(outside);
  test::WriteFile(outside / "victim", "precious");
  fs::create_symlink(outside / "victim", floorFile().string() + ".tmp");
  ReleaseManifest::set_current(Release(10, keys));
  EXPECT_TRUE(ReleaseFloor::Raise(10));
  EXPECT_EQ(test::ReadFile(outside / "victim"), "precious");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(floorFile())));
  EXPECT_EQ(test::ReadFile(floorFile()), Head(10));
  EXPECT_FALSE(fs::exists(fs::symlink_status(floorFile().string() + ".tmp")));
}

TEST_F(ReleaseFloorTest, ARepairKeepsTheProvenFloor) {
  ReleaseManifest::set_current(Release(10, keys));
  ASSERT_TRUE(ReleaseFloor::Raise(10));
  fs::create_directories(CHelper::persistentPathPlatform());
  test::WriteFile(CHelper::persistentPathPlatform() + "123", "a download");
  CHelper::DeletePersistentPathPlatform();
  EXPECT_FALSE(fs::exists(CHelper::persistentPathPlatform() + "123"));
  EXPECT_EQ(ReleaseFloor::Get(), 10);
  EXPECT_EQ(ReleaseFloor::Check("version file", 9),
            "version file of resource version 9 refused: older than 10, the newest release this device has run");
}

}  // namespace
}  // namespace tevo

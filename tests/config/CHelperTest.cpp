// Folders and addresses: the paths built from the package and the data folder, the CDN address
// rules per build mode, where a resource file is loaded from, the repair's delete, and the small
// helpers.

#include "config/CHelper.h"
#include "config/Crc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "boot/Logger.h"
#include "common/EngineFixture.h"
#include "common/LaunchFixture.h"
#include "config/GameSetup.h"
#include "engine/GameObject.h"
#include "update/ResPackHelper.h"
#include "update/VersionHelper.h"

namespace tevo {
namespace {

using engine::LogLevel;
namespace fs = std::filesystem;

// Checks the static path and address functions of CHelper against a real engine set up by a
// fixture, with a GameSetup component supplying the CDN state. Both fixtures create that component
// and then call CreatePath, so the tests start with the folders made and the fallback address set.
// From there they change the setup, the package entries or the files on disk and read the results
// back through CHelper. The fallback address is the one expected whenever no CDN list has been
// parsed.
constexpr const char* kFallback = "http://dev.test:8083/";

class CHelperTest : public test::EngineFixture {
 protected:
  // gtest constructs the fixture before it calls SetUp, so the flag is already in place when the
  // base set-up runs.
  CHelperTest() { publisherSdk = true; }

  engine::EngineOptions Options() override {
    auto options = EngineFixture::Options();
    // The package sits two folders deep on purpose: GetResourcePath climbs from base.apk past app
    // to install, and its test needs both levels.
    options.packagePath = data.path() / "install" / "app" / "base.apk";
    return options;
  }
  void SetUp() override {
    EngineFixture::SetUp();
    setup = &engine::GameObject::Create("setup").AddComponent<GameSetup>();
    setup->cdnUrl = kFallback;
    // Has to follow the base SetUp, because the paths are built from the application's package
    // path and data folder.
    CHelper::CreatePath();
  }

  std::string DataFolder() const { return engine->application().persistentDataPath().string(); }
  std::string PackagePath() const { return engine->application().packagePath().string(); }

  // Not owned here: it points at the component AddComponent returned, and is null until SetUp has
  // run.
  GameSetup* setup = nullptr;
};

TEST_F(CHelperTest, CreatePathBuildsTheFoldersFromThePackageAndTheDataFolder) {
  EXPECT_EQ(CHelper::resPath(), PackagePath() + "!assets/");
  EXPECT_EQ(CHelper::platformFolder(), "android/");
  EXPECT_EQ(CHelper::persistentPath(), DataFolder() + "/tevo/");
  // The package is addressed as a jar: the part before the "!" is the archive on disk, the part
  // after it the entry's folder inside.
  EXPECT_EQ(CHelper::bundlePath(), "jar:file://" + PackagePath() + "!assets/android/");
  EXPECT_EQ(CHelper::persistentPathPlatform(), DataFolder() + "/tevo/android/");
  EXPECT_TRUE(fs::is_directory(DataFolder() + "/tevo"));
  EXPECT_TRUE(fs::is_directory(DataFolder() + "/tevo/android"));
}

// ---- CDN addresses -----------------------------------------------------------------------------

struct AddressCase {
  // Becomes part of the gtest test name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  bool useSdk;
  int32_t version;
  const char* list;  // "": none parsed
  std::string cdnUrl;
};

// The version picks the address: 9999 takes the Dev entry, a version equal to ShenHeVersion (105
// here) the ShenHe entry, and 100 the Rel entry. Only that last case leaves the address as listed;
// the others get "android/" appended, as does the fallback used without the SDK.
const AddressCase kAddressCases[] = {
    {"ReleaseBuildUsesTheListAddressUnchanged", true, 100,
     "ResDownLoadRel=http://rel.test/\nResDownLoadDev=http://dev.test/", "http://rel.test/"},
    {"NoSdkAddsThePlatformFolderToTheFallback", false, 100, "", std::string(kFallback) + "android/"},
    {"TestBuildAddsThePlatformFolder", true, 9999,
     "ResDownLoadRel=http://rel.test/\nResDownLoadDev=http://dev.test/", "http://dev.test/android/"},
    {"ReviewBuildAddsThePlatformFolder", true, 105,
     "ResDownLoadRel=http://rel.test/\nResDownLoadShenHe=http://review.test/\nShenHeVersion=105",
     "http://review.test/android/"},
};

// Test names and failure messages show the row by its name.
void PrintTo(const AddressCase& row, std::ostream* os) { *os << row.name; }

class CHelperCdnAddress : public CHelperTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(CHelperCdnAddress, FollowsTheBuildMode) {
  const AddressCase& c = GetParam();
  setup->useSdk = c.useSdk;
  setup->version = c.version;
  // CreatePath already ran in SetUp, before this list was known, so the row also shows that the
  // addresses need no second CreatePath after parsing.
  setup->ParseCdnList(c.list);

  EXPECT_EQ(CHelper::cdnUrl(), c.cdnUrl);
  EXPECT_EQ(CHelper::cdnUrlRes(), c.cdnUrl + "Resources/");
  EXPECT_EQ(CHelper::cdnUrlResFolder(), "Resources/");
}

INSTANTIATE_TEST_SUITE_P(Cases, CHelperCdnAddress, ::testing::ValuesIn(kAddressCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(CHelperTest, RotationChangesTheAddressesBuiltAfterIt) {
  setup->useSdk = true;
  // A repeated key adds a second address rather than replacing the first, which gives the rotation
  // two entries: index 0 is a.test, index 1 is b.test.
  setup->ParseCdnList("ResDownLoadRel=http://a.test/\nResDownLoadRel=http://b.test/");
  EXPECT_EQ(CHelper::cdnUrlRes(), "http://a.test/Resources/");

  setup->UpdateCdnIndex();

  EXPECT_EQ(CHelper::cdnUrl(), "http://b.test/");
  EXPECT_EQ(CHelper::cdnUrlRes(), "http://b.test/Resources/");
  EXPECT_EQ(CHelper::GetBundleUrl("any", "42").url, "http://b.test/Resources/42");
}

// ---- where a resource file comes from ----------------------------------------------------------

class CHelperPackageTest : public test::LaunchFixture {
 protected:
  void SetUp() override {
    LaunchFixture::SetUp();
    engine::GameObject::Create("setup").AddComponent<GameSetup>().cdnUrl = kFallback;
    CHelper::CreatePath();
  }
};

// The lookup goes by the second argument, the stored name; the first is a dummy. Each row differs
// in where that name exists, and `contain` is false only when the file still has to be downloaded.
TEST_F(CHelperPackageTest, BundleUrlTakesTheDataFolderThenThePackageThenTheCdn) {
  const std::string packaged = std::to_string(Packed(1, 100, 7));
  const std::string both = std::to_string(Packed(1, 200, 8));
  WritePackageEntry("builtin/version", VersionFile(1, 0, 1, 1));
  WritePackageEntry("builtin/1", FileList({{11, Packed(1, 100, 7)}, {12, Packed(1, 200, 8)}}));
  VersionHelper::instance().LoadApkVersion();
  ResPackHelper::instance().LoadResourcesFiles();
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // lookups. This name is also in the package list, which makes the two sources compete.
  std::ofstream(CHelper::persistentPathPlatform() + both) << "bytes";
  std::ofstream(CHelper::persistentPathPlatform() + "12345") << "bytes";

  const struct {
    std::string crc;
    std::string url;
    bool contain;
  } cases[] = {
      {both, CHelper::persistentPathPlatform() + both, true},           // downloaded wins over the package
      {"12345", CHelper::persistentPathPlatform() + "12345", true},     // downloaded, not in the package
      {packaged, CHelper::bundlePath() + packaged, true},               // in the package only
      {"999", std::string(kFallback) + "android/Resources/999", false},  // to be downloaded
      {"x" + packaged, std::string(kFallback) + "android/Resources/x" + packaged, false},
  };
  for (const auto& c : cases) {
    const CHelper::BundleUrl result = CHelper::GetBundleUrl("ignored", c.crc);
    EXPECT_EQ(result.url, c.url) << c.crc;
    EXPECT_EQ(result.contain, c.contain) << c.crc;
  }
  // GetBundlePath gives the place in the data folder even though no file 999 exists there.
  EXPECT_EQ(CHelper::GetBundlePath("ignored", "999"), CHelper::persistentPathPlatform() + "999");
}

// A logical name is hashed with Crc::GetCrc, the file list maps that key to a packed number, and
// the number in decimal is the stored file name.
TEST_F(CHelperPackageTest, LogicalNamesMapToTheirStoredNamesInThePackageAndTheDownloadFolder) {
  const int64_t packed = Packed(2, 64, 9);
  const std::string stored = std::to_string(packed);
  WritePackageEntry("builtin/version", VersionFile(1, 0, 1, 1));
  WritePackageEntry("builtin/1", FileList({{Crc::GetCrc("ui/panel.bin"), packed}}));
  VersionHelper::instance().LoadApkVersion();
  ResPackHelper::instance().LoadResourcesFiles();

  EXPECT_EQ(CHelper::GetAndroidJarFileInPackageAssets("ui/panel.bin"),
            "jar:file://" + packageDir().string() + "!assets/android/" + stored);
  EXPECT_EQ(CHelper::GetAndroidJarFileInExternal("ui/panel.bin"), CHelper::persistentPathPlatform() + stored);
  // Being listed in the package is not enough; the answer turns true only once the stored name
  // exists in the data folder.
  EXPECT_FALSE(CHelper::CheckFileInPersistent("ui/panel.bin"));
  std::ofstream(CHelper::persistentPathPlatform() + stored) << "bytes";
  EXPECT_TRUE(CHelper::CheckFileInPersistent("ui/panel.bin"));
  // A name missing from the list maps to 0, so the path ends in "0" instead of failing.
  EXPECT_EQ(CHelper::GetAndroidJarFileInExternal("unknown"), CHelper::persistentPathPlatform() + "0");
}

// ---- the repair --------------------------------------------------------------------------------

// A repair the player asked for is no error: the line is the developer's, behind the log switch.
TEST_F(CHelperTest, DeletePersistentPathPlatformDeletesEverythingAndLogsOnlyWithTheLogSwitchOn) {
  const fs::path folder = CHelper::persistentPathPlatform();
  fs::create_directories(folder / "sub" / "deeper");
  std::ofstream(folder / "1") << "a";
  std::ofstream(folder / "sub" / "deeper" / "2") << "b";
  // Stops the test at once if the switch is on, since the checks for a missing log line would then
  // mean nothing.
  ASSERT_FALSE(Logger::showLog());

  CHelper::DeletePersistentPathPlatform();

  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::is_directory(CHelper::persistentPath()));
  EXPECT_FALSE(log.Contains(LogLevel::Error, "-- DeletePersistentPathPlatform : "));
  EXPECT_FALSE(log.Contains(LogLevel::Info, "-- DeletePersistentPathPlatform : "));

  // The first call removed the folder, so it is made again to give the second call something to
  // delete and log.
  fs::create_directories(folder / "sub");
  Logger::set_showLog(true);
  CHelper::DeletePersistentPathPlatform();
  // The switch is static and would otherwise stay on for later tests in the same process.
  Logger::set_showLog(false);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(log.Contains(LogLevel::Info, "-- DeletePersistentPathPlatform : " + CHelper::persistentPathPlatform()));
  EXPECT_FALSE(log.Contains(LogLevel::Error, "-- DeletePersistentPathPlatform : "));
}

TEST_F(CHelperTest, DeletePersistentPathPlatformOnAMissingFolderLogsNothing) {
  // SetUp's CreatePath made this folder, so it has to go first to reach the missing-folder case.
  fs::remove_all(CHelper::persistentPathPlatform());
  // Drops whatever set-up logged, so that the empty check below covers the delete call alone.
  log.Clear();

  CHelper::DeletePersistentPathPlatform();

  EXPECT_TRUE(log.entries().empty());
  EXPECT_TRUE(fs::is_directory(CHelper::persistentPath()));
}

// ---- small helpers -----------------------------------------------------------------------------

TEST_F(CHelperTest, CutFloatCutsTowardZeroToTwoDecimals) {
  // The negative row tells cutting from flooring: -2.567 becomes -2.56, where a floor would give
  // -2.57.
  const std::pair<float, float> cases[] = {
      {2.567f, 2.56f}, {-2.567f, -2.56f}, {-0.005f, 0.0f}, {0.999f, 0.99f}, {3.0f, 3.0f}, {0.0f, 0.0f},
  };
  for (const auto& [in, out] : cases) EXPECT_FLOAT_EQ(CHelper::CutFloat(in), out) << in;
}

TEST_F(CHelperTest, ResourcePathIsTwoFoldersAboveThePackage) {
  EXPECT_EQ(CHelper::GetResourcePath(), (data.path() / "install").string() + "/Resources/");
  EXPECT_EQ(CHelper::GetPlatformFolder(), "android/");
}

TEST_F(CHelperTest, OpenUrlHandsNonEmptyAddressesToTheOpener) {
  std::vector<std::string> opened;
  engine->application().SetUrlOpener([&](const std::string& url) { opened.push_back(url); });

  // The empty address must not reach the opener, so only the second call is recorded.
  CHelper::OpenUrl("");
  CHelper::OpenUrl("https://store.test/app");

  EXPECT_EQ(opened, (std::vector<std::string>{"https://store.test/app"}));
}

}  // namespace
}  // namespace tevo

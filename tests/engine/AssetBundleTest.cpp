// Asset bundles: loading from a local file and from the package, in a later frame; failures that
// end the load; unloading assets and bundles; with the real clock, frames that go on while the
// bundle is read.

#include "engine/AssetBundle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/EngineFixture.h"
#include "engine/Package.h"

namespace tevo::engine {
namespace {

namespace fs = std::filesystem;

// One member of a test archive. WriteZip decides between folder and file by the name alone, so
// data and stored are ignored for a folder entry.
struct Entry {
  std::string name;  // a name ending in '/' is a folder
  std::string data;
  bool stored = false;  // stored as is instead of deflated
};

// Writes a new archive, replacing one already at the path, and makes its parent folders first. The
// ASSERT macros need a void function and return only from this helper, so after a failure here the
// caller still runs on.
void WriteZip(const fs::path& path, const std::vector<Entry>& entries) {
  fs::create_directories(path.parent_path());
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(archive, nullptr) << code;
  for (const Entry& e : entries) {
    // The name must not be empty, because back() on an empty string is undefined.
    if (e.name.back() == '/') {
      ASSERT_GE(zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_UTF_8), 0);
      continue;
    }
    // The last argument 0 means libzip neither copies nor frees the buffer. The data is read only
    // in zip_close, so entries must stay alive and unchanged until then.
    zip_source_t* source = zip_source_buffer(archive, e.data.data(), e.data.size(), 0);
    const zip_int64_t index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0) << zip_strerror(archive);
    // A stored entry appears byte for byte in the archive file, which lets a test find kMarker
    // there and damage it. Deflated data could not be searched that way.
    const zip_int32_t method = e.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
    ASSERT_EQ(zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), method, 0), 0);
  }
  // The archive is compressed and written to disk here, so errors in reading the sources or
  // writing the file show up at this call and not at zip_file_add.
  ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

// Reads the file as raw bytes. A file that cannot be opened gives an empty string and no error.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream is closed at the end of the statement, so the bytes have left its buffer
// before the caller goes on.
void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Constants in one source file are initialised from top to bottom: kEntries uses kMarker and
// kAssets uses kEntries, so these three must keep their order.
const std::string kMarker = "stored-entry-marker";

// Deliberately not in name order, with a folder entry and a binary entry.
const std::vector<Entry> kEntries = {
    {"zeta.dll.bytes", std::string(20000, 'z') + "end"},
    {"docs/", ""},
    {"alpha.bytes", std::string("\0\x01\xff", 3) + kMarker, true},
    {"docs/readme.txt", "read me"},
};
// What a load of the bundle should yield: the entries in archive order without the folder, which
// is why kEntries[1] is skipped. A new entry in kEntries needs its line here too, and the tests
// that pick assets by index depend on the order.
const std::vector<std::pair<std::string, std::string>> kAssets = {
    {"zeta.dll.bytes", kEntries[0].data},
    {"alpha.bytes", kEntries[2].data},
    {"docs/readme.txt", "read me"},
};

// Turns assets into name and text pairs, so that one vector comparison checks their number, order,
// names and bytes. The text must keep its full length: alpha.bytes begins with a zero byte and
// would compare unequal if it were cut there.
std::vector<std::pair<std::string, std::string>> Contents(const std::vector<std::shared_ptr<TextAsset>>& assets) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& a : assets) out.emplace_back(a->name(), std::string(a->text()));
  return out;
}

// Puts the same bundle in two places, as a file of its own and as an entry of a package, so that
// both kinds of address can be held to the same expectations.
class AssetBundleTest : public test::EngineFixture {
 protected:
  // The archives are written before the base class is set up, because Options opens packageFile
  // and needs it on disk by then.
  void SetUp() override {
    bundleFile = data.path() / "bundles" / "4242";
    WriteZip(bundleFile, kEntries);
    packageFile = data.path() / "game.apk";
    // The package holds the bundle file's bytes as one entry, an archive inside an archive, so the
    // bundle must have been written first.
    WriteZip(packageFile, {{"scene.json", "{}"}, {"assets/android/4242", ReadFile(bundleFile)}});
    EngineFixture::SetUp();
  }
  EngineOptions Options() override {
    EngineOptions options = EngineFixture::Options();
    options.package = Package::Open(packageFile);
    return options;
  }
  std::string PackageAddress(const std::string& entry) const {
    return "jar:file://" + packageFile.string() + "!" + entry;
  }

  // Asks for the bundle and steps the frame in which the load completes.
  AssetBundleCreateRequest Load(const std::string& path) {
    AssetBundleCreateRequest request = AssetBundle::LoadFromFileAsync(path);
    EXPECT_FALSE(request.isDone()) << "a load is never over in the frame that asked for it";
    EXPECT_EQ(request.assetBundle(), nullptr);
    // One step has to be enough for a failed load as well, since the failure cases come through
    // this helper too. Callers must therefore check assetBundle() before they rely on it.
    StepFrames(1);
    EXPECT_TRUE(request.isDone());
    return request;
  }

  fs::path bundleFile;
  fs::path packageFile;
};

TEST_F(AssetBundleTest, LoadsLocalAndPackagedBundlesInTheNextFrameWithAssetsInArchiveOrder) {
  for (const std::string& path : {bundleFile.string(), PackageAddress("assets/android/4242")}) {
    SCOPED_TRACE(path);
    AssetBundleCreateRequest request = Load(path);
    AssetBundle* bundle = request.assetBundle();
    ASSERT_NE(bundle, nullptr) << request.error();
    EXPECT_EQ(request.error(), "");
    EXPECT_FALSE(request.isDamaged());
    // The bundle reports the address exactly as it was asked for, also for one inside the package.
    EXPECT_EQ(bundle->path(), path);
    // Expects zeta, alpha, readme: the order of the archive, not of the names, and without the
    // docs/ folder.
    EXPECT_EQ(Contents(bundle->LoadAllAssets()), kAssets);
    EXPECT_EQ(bundle->LoadAllAssets()[0], bundle->LoadAllAssets()[0]) << "the same asset objects each time";
  }
}

TEST_F(AssetBundleTest, AMissingOrUnreadableBundleEndsTheLoadWithAnError) {
  const fs::path notZip = data.path() / "not-a-zip";
  WriteFile(notZip, "plain text, no archive");
  const fs::path cut = data.path() / "cut";
  const std::string whole = ReadFile(bundleFile);
  // A zip archive keeps its directory of entries at the end, so the first half of the file cannot
  // be opened as an archive.
  WriteFile(cut, whole.substr(0, whole.size() / 2));
  const fs::path damaged = data.path() / "damaged";
  std::string flipped = whole;
  // Changes the marker's first letter from 's' (0x73) to 'S' (0x53). The archive's structure stays
  // intact and it still opens, but the entry no longer matches its recorded CRC. This works only
  // while alpha.bytes is stored; in a deflated entry find would return npos.
  flipped[flipped.find(kMarker)] ^= 0x20;
  WriteFile(damaged, flipped);

  struct Case {
    std::string path;
    const char* reason;
    bool damaged;  // the bytes were read but are no whole bundle
  };
  // The flag separates bytes that were read but are no good from a bundle that could not be
  // reached. The last address names an entry that does exist, but under a package path other than
  // the opened one, so it counts as not found.
  const Case cases[] = {
      {(data.path() / "missing").string(), "No such file", false},
      {data.path().string(), "Is a directory", false},
      {notZip.string(), "unreadable archive: Not a zip archive", true},
      {cut.string(), "unreadable archive", true},
      {damaged.string(), "entry alpha.bytes: CRC error", true},
      {PackageAddress("assets/android/9999"), "not found in the package", false},
      {"jar:file:///elsewhere/game.apk!assets/android/4242", "not found in the package", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    AssetBundleCreateRequest request = Load(c.path);
    EXPECT_EQ(request.assetBundle(), nullptr);
    EXPECT_EQ(request.isDamaged(), c.damaged);
    // The message repeats the address as it was asked for, followed by the reason. The reason is
    // only searched for, so further detail may surround it.
    EXPECT_TRUE(request.error().starts_with("cannot load asset bundle " + c.path + ": ")) << request.error();
    EXPECT_NE(request.error().find(c.reason), std::string::npos) << request.error();
  }
}

TEST_F(AssetBundleTest, AnUnloadedAssetIsFreedAndLeftOutAfterwards) {
  AssetBundleCreateRequest request = Load(bundleFile.string());
  AssetBundle& bundle = *request.assetBundle();
  // Index 1 is alpha.bytes, as in kAssets. Holding the shared pointer keeps the object alive, so
  // its state can still be read after the bundle has let go of it.
  std::shared_ptr<TextAsset> alpha = bundle.LoadAllAssets()[1];

  bundle.UnloadAsset(*alpha);
  EXPECT_FALSE(alpha->isLoaded());
  EXPECT_TRUE(alpha->bytes().empty());
  EXPECT_EQ(alpha->name(), "alpha.bytes");
  // The remaining assets keep their order, with no gap or empty asset where alpha.bytes was.
  EXPECT_EQ(Contents(bundle.LoadAllAssets()), (std::vector{kAssets[0], kAssets[2]}));

  // Bears the name of an entry of this bundle but was not made by it, so a matching name must not
  // be enough to unload an asset.
  TextAsset stranger("alpha.bytes", {1, 2});
  bundle.UnloadAsset(stranger);
  EXPECT_TRUE(stranger.isLoaded()) << "an asset of no bundle is left alone";
}

TEST_F(AssetBundleTest, UnloadingABundleFreesWhatWasTakenFromItOnlyWhenAsked) {
  // Unloading ends a bundle's use, so each turn loads the file afresh.
  for (bool unloadAll : {true, false}) {
    SCOPED_TRACE(unloadAll);
    AssetBundleCreateRequest request = Load(bundleFile.string());
    AssetBundle& bundle = *request.assetBundle();
    // These shared pointers keep the asset objects alive past Unload, so the loop below can ask
    // each one whether its bytes are gone.
    const auto taken = bundle.LoadAllAssets();

    bundle.Unload(unloadAll);
    // The bundle is still queried after Unload, so unloading must leave the AssetBundle object
    // itself in place.
    EXPECT_FALSE(bundle.isLoaded());
    EXPECT_TRUE(bundle.LoadAllAssets().empty());
    for (const auto& asset : taken) {
      EXPECT_EQ(asset->isLoaded(), !unloadAll) << asset->name();
      EXPECT_EQ(asset->bytes().empty(), unloadAll) << asset->name();
    }
  }
}

class AssetBundleRealClockTest : public AssetBundleTest {
 protected:
  EngineOptions Options() override {
    EngineOptions options = AssetBundleTest::Options();
    options.virtualClock = false;
    return options;
  }
  // Steps frames until the load is over; false when it is not over after many frames.
  bool StepUntilDone(const AssetBundleCreateRequest& request) {
    for (int i = 0; i < 1'000'000; ++i) {
      if (request.isDone()) return true;
      StepFrames(1);
      std::this_thread::yield();
    }
    return false;
  }
};

// The bundle is a pipe whose writer starts only once three frames have run with the load
// pending: a read that held up a frame would wait here for ever.
TEST_F(AssetBundleRealClockTest, FramesGoOnWhileTheBundleIsReadAndTheLoadEndsInALaterFrame) {
  const fs::path pipe = data.path() / "pipe-bundle";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const std::string bytes = ReadFile(bundleFile);
  std::atomic<bool> framesRan{false};
  std::jthread writer([&] {
    while (!framesRan.load()) std::this_thread::yield();
    WriteFile(pipe, bytes);
  });
  {
    struct Release {
      std::atomic<bool>& flag;
      ~Release() { flag.store(true); }  // the writer ends whatever the checks below find
    } release{framesRan};
    AssetBundleCreateRequest request = AssetBundle::LoadFromFileAsync(pipe.string());
    for (int frame = 0; frame < 3; ++frame) {
      EXPECT_FALSE(request.isDone());
      StepFrames(1);
    }
    EXPECT_FALSE(request.isDone()) << "nothing was written yet";
    framesRan.store(true);
    ASSERT_TRUE(StepUntilDone(request));
    ASSERT_NE(request.assetBundle(), nullptr) << request.error();
    EXPECT_EQ(Contents(request.assetBundle()->LoadAllAssets()), kAssets);
  }
}

TEST_F(AssetBundleRealClockTest, ADamagedBundleIsRefusedAsOnTheVirtualClock) {
  std::string flipped = ReadFile(bundleFile);
  flipped[flipped.find(kMarker)] ^= 0x20;
  const fs::path damaged = data.path() / "damaged";
  WriteFile(damaged, flipped);
  for (const std::string& path : {damaged.string(), PackageAddress("assets/android/9999")}) {
    SCOPED_TRACE(path);
    AssetBundleCreateRequest request = AssetBundle::LoadFromFileAsync(path);
    EXPECT_FALSE(request.isDone()) << "a load is never over in the frame that asked for it";
    ASSERT_TRUE(StepUntilDone(request));
    EXPECT_EQ(request.assetBundle(), nullptr);
    EXPECT_EQ(request.isDamaged(), path == damaged.string());
    EXPECT_TRUE(request.error().starts_with("cannot load asset bundle " + path + ": ")) << request.error();
  }
  AssetBundleCreateRequest packaged = AssetBundle::LoadFromFileAsync(PackageAddress("assets/android/4242"));
  ASSERT_TRUE(StepUntilDone(packaged));
  ASSERT_NE(packaged.assetBundle(), nullptr) << packaged.error();
  EXPECT_EQ(Contents(packaged.assetBundle()->LoadAllAssets()), kAssets);
}

}  // namespace
}  // namespace tevo::engine

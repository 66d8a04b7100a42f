// The resource tables: packed names, the file list format, the comparison with the package and
// the download folder, split groups and the look-ups by key. The comparison is driven directly;
// what it queues stays queued (no frame runs the download engine here).

#include "update/HttpDownLoadData.h"
#include "update/ResPackHelper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/LaunchFixture.h"
#include "config/CHelper.h"
#include "config/Crc.h"
#include "config/GameSetup.h"
#include "engine/GameObject.h"
#include "update/ResUpdateHelper.h"
#include "update/VersionHelper.h"

namespace tevo {
namespace {

using Entries = std::vector<std::pair<int32_t, int64_t>>;

// Names the cases of a table by their `name` field.
struct ByName {
  // Works for any parameter type with a `name`. The names become part of the test's name, where
  // googletest accepts letters, digits and underscores, hence the joined words in the tables.
  template <class T>
  std::string operator()(const ::testing::TestParamInfo<T>& info) const {
    return info.param.name;
  }
};

// The low six bits of a name are the type and the next 26 bits the size. In the first case the low
// half is 65 * 64 + 1 = 4161: 4161 & 63 gives type 1 and 4161 >> 6 gives size 65. The stored name
// is the whole signed 64-bit number in decimal, so names that differ only in the upper bits are
// different files of equal type and size.
TEST(ResPackNames, PackedNamesDecodeIntoTypeSizeAndStoredName) {
  struct Case {
    int64_t name;
    int32_t type;
    int32_t size;
    const char* stored;
  };
  const Case cases[] = {
      {(int64_t{1} << 32) + 65 * 64 + 1, 1, 65, "4294971457"},
      {0, 0, 0, "0"},
      {int64_t{0x3FFFFFF} << 6 | 63, 63, 67'108'863, "4294967295"},          // widest type and size
      {INT64_MIN | (7 << 6) | 2, 2, 7, "-9223372036854775358"},             // bit 63 keeps its minus sign
      {-1, 63, 67'108'863, "-1"},
      {(int64_t{0x7FFFFFFF} << 32) | (int64_t{3} << 6), 0, 3, "9223372032559808704"},  // upper bits ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(ResPackHelper::GetResType(c.name), c.type);
    EXPECT_EQ(ResPackHelper::GetResSize(c.name), c.size);
    EXPECT_EQ(ResPackHelper::StoredName(c.name), c.stored);
  }
}

class ResPackTest : public test::LaunchFixture {
 protected:
  // The base class has to run first, as the preferences and the component below need its engine.
  // No boot takes place in these tests, so the GameSetup that the look-ups consult is added by
  // hand.
  void SetUp() override {
    LaunchFixture::SetUp();
    engine->prefs().SetString("opengm", "1");
    setup = &engine::GameObject::Create("setup").AddComponent<GameSetup>();
    setup->useUpdate = true;
    // WriteDownloaded opens its file without making a folder, so the download folder has to be
    // prepared before a test writes to it.
    CHelper::CreatePath();
  }

  // The package's version record names its list "1"; the CDN record (resource version 2) carries
  // `minor`, 2 switching split resources on.
  void Publish(const Entries& packaged, int32_t cdnMinor = 0) {
    // Both package entries are written before LoadApkVersion, which reads the record that names
    // the list.
    WritePackageEntry("builtin/version", VersionFile(1, 0, 1, 1));
    WritePackageEntry("builtin/1", FileList(packaged));
    versions.LoadApkVersion();
    const std::string record = VersionFile(1, cdnMinor, 1, 2);
    // The body is built over a span of `record`, so `record` is a named local that outlives the
    // call. OnVersion is then called directly with the arguments of a download callback: body,
    // parameter and error flag.
    const HttpDownLoadBody body(std::span(reinterpret_cast<const uint8_t*>(record.data()), record.size()));
    versions.OnVersion(&body, {}, false);
  }
  // What the driver's Start and the arrival of the CDN list do.
  void Compare(const std::string& cdnList) {
    // The order matters. The tables belong to a process-wide instance, so Clear drops what an
    // earlier call left. The comparison happens inside LoadCdnFiles and uses both the stored split
    // flag and the package's list, so these two are loaded before it.
    packs.Clear();
    packs.LoadFinishUpdateType();
    packs.LoadResourcesFiles();
    packs.LoadCdnFiles(Bytes(cdnList), true);
  }
  static std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }
  static std::filesystem::path Downloaded(const std::string& name) { return CHelper::persistentPathPlatform() + name; }
  // One byte is enough whatever size the name declares: the comparison goes by the presence of the
  // file, not by its length.
  static void WriteDownloaded(const std::string& name) { std::ofstream(Downloaded(name)) << "x"; }
  std::string SplitFlag() const { return engine->prefs().GetString("FinishDownloadSplitRes", "<none>"); }

  GameSetup* setup = nullptr;
  ResPackHelper& packs = ResPackHelper::instance();
  VersionHelper& versions = VersionHelper::instance();
};

// Lists that the comparison must read as empty; each case in a fresh process, as the tables live
// for the whole process.
class ResPackEmptyListTest : public ResPackTest, public ::testing::WithParamInterface<int32_t> {};

// With nothing to fetch, LoadCdnFiles itself brings the update to its end: the split flag becomes
// "1" and both state machines reach their finished states without a frame being run.
TEST_P(ResPackEmptyListTest, ACountOfZeroOrLessIsAnEmptyListThatFinishesTheUpdateAtOnce) {
  Publish({});
  // The list starts with a four-byte count. It is overwritten with the parameter, and the list
  // built below loses its own count through substr(4), so that exactly one whole entry follows.
  std::string list(4, '\0');
  const int32_t count = GetParam();
  std::memcpy(list.data(), &count, 4);
  list += FileList({{1, Packed(0, 10, 1)}}).substr(4);  // an entry past the count is ignored
  Compare(list);
  EXPECT_TRUE(packs.cdnFiles().empty());
  EXPECT_EQ(packs.total(), 0);
  EXPECT_EQ(packs.downLoadSize(), 0);
  EXPECT_EQ(SplitFlag(), "1");
  EXPECT_EQ(ResUpdateHelper::instance().state(), UpdateState::StateFinish);
  EXPECT_EQ(versions.state(), VersionState::StateResUpdateFinish);
}

// INT32_MIN is the far end of the range: taken as unsigned it would announce 2,147,483,648
// entries.
INSTANTIATE_TEST_SUITE_P(Counts, ResPackEmptyListTest, ::testing::Values(0, -5, INT32_MIN));

struct BrokenList {
  const char* name;
  Entries entries;
  size_t length;       // bytes of the list that are there
  size_t keptEntries;  // entries in the map when the reading stops
  friend void PrintTo(const BrokenList& c, std::ostream* os) { *os << c.name; }
};

class ResPackBrokenListTest : public ResPackTest, public ::testing::WithParamInterface<BrokenList> {};

// The exception leaves LoadCdnFiles before the hand-over, so the driver's state and the split flag
// stay untouched, while entries already put into the map remain there.
TEST_P(ResPackBrokenListTest, AnUnreadableListFailsToTheCallerAndKeepsWhatWasRead) {
  const BrokenList& c = GetParam();
  Publish({});
  EXPECT_THROW(Compare(FileList(c.entries).substr(0, c.length)), std::runtime_error);
  EXPECT_EQ(packs.cdnFiles().size(), c.keptEntries);
  EXPECT_EQ(ResUpdateHelper::instance().state(), UpdateState::StateNone);  // no hand-over to the driver
  EXPECT_EQ(SplitFlag(), "<none>");
}

// A list takes 4 bytes for the count and 12 for each entry, a four-byte key and an eight-byte
// name, so three entries make 4 + 3 * 12 = 40 bytes. At 39 bytes the third name is one byte short
// and two entries are kept. At 40 bytes the list is complete, but its third entry repeats key 1
// and is refused, which again leaves two.
INSTANTIATE_TEST_SUITE_P(Lists, ResPackBrokenListTest,
                         ::testing::Values(BrokenList{"NoCount", {}, 2, 0},
                                           BrokenList{"ShorterThanItsCount", {{1, 64}, {2, 128}, {3, 192}}, 39, 2},
                                           BrokenList{"RepeatedKey", {{1, 64}, {2, 128}, {1, 192}}, 40, 2}),
                         ByName());

// A count beyond any real list is refused before anything is read or reserved, whatever the
// body holds.
TEST_F(ResPackTest, ACountAboveTheLargestListIsRefusedBeforeAnythingIsRead) {
  Publish({});
  std::string list = FileList({{1, Packed(0, 10, 1)}, {2, Packed(0, 20, 2)}});
  // The two entries that follow are valid, so a reader that ignored the limit would leave them in
  // the map; the empty map below shows that it stopped at the count.
  const int32_t count = ResPackHelper::ms_maxFileCount + 1;
  std::memcpy(list.data(), &count, 4);
  // Caught by hand instead of with EXPECT_THROW, because the message is examined too: it has to
  // contain the refused count, one above the limit of 4,000,000.
  try {
    Compare(list);
    FAIL() << "the list was read";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("4000001"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(packs.cdnFiles().empty());
  EXPECT_EQ(ResUpdateHelper::instance().state(), UpdateState::StateNone);
}

// 140 files of 32 MiB in one split group: the group's and the type's sizes pass 4 GiB.
TEST_F(ResPackTest, GroupSizesHoldGroupsLargerThanFourGibibytes) {
  // 140 * 33,554,432 is 4,697,620,480, past the 4,294,967,296 that 32 bits can count, so the
  // product is widened before it is formed. One file still fits the 26-bit size field of a name.
  constexpr int32_t kFile = 32 * 1024 * 1024;
  constexpr int64_t kTotal = 140 * int64_t{kFile};
  // Minor version 2 is needed here: without split mode the files would go to the ordinary queue
  // and type 3 would have no group.
  Publish({}, 2);
  Entries listed;
  for (int32_t i = 0; i < 140; ++i) listed.emplace_back(i + 1, Packed(3, kFile, static_cast<uint32_t>(i + 1)));
  Compare(FileList(listed));
  const ResPackHelper::ResDownLoadType* group = packs.GetDownLoadByType(3);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->totalCount, 140);
  EXPECT_EQ(group->totalSize, kTotal);
  EXPECT_EQ(packs.GetTotalDownLoadSizeByType(3), kTotal);
  // Each call reports one finished file by name; the size is taken from the name and added both to
  // the group and to the per-type total.
  for (int32_t i = 0; i < 140; ++i) packs.UpdateDownLoadTypeByName(listed[static_cast<size_t>(i)].second);
  EXPECT_EQ(group->finishSize, kTotal);
  EXPECT_EQ(packs.GetTotalFinishDownLoadSizeByType(3), kTotal);
}

struct SplitCase {
  const char* name;
  int32_t minor;
  const char* storedFlag;  // the flag found in the store at the start
  bool typedFileDownloaded;
  // The expected ordinary queue, in list order; a typed file that is left to its group is not in
  // it.
  std::vector<int64_t> downLoadFiles;
  int64_t downLoadSize;
  int32_t groupCount;        // files in the type-3 group; -1: no group
  int32_t typedFinishSize;   // of type 3 in the per-type totals
  const char* flagAfter;
  friend void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }
};

constexpr int64_t kTyped = (int64_t{11} << 32) | (1000 << 6) | 3;  // type 3, 1,000 bytes
constexpr int64_t kCommon = (int64_t{12} << 32) | (500 << 6);      // type 0, 500 bytes

class ResPackSplitTest : public ResPackTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(ResPackSplitTest, SplitModeLeavesMissingTypedFilesToTheirGroups) {
  const SplitCase& c = GetParam();
  // Has to be stored before Compare, which loads the flag ahead of the comparison.
  if (c.storedFlag != nullptr) engine->prefs().SetString("FinishDownloadSplitRes", c.storedFlag);
  Publish({}, c.minor);
  if (c.typedFileDownloaded) WriteDownloaded(ResPackHelper::StoredName(kTyped));
  Compare(FileList({{1, kTyped}, {2, kCommon}}));

  EXPECT_EQ(packs.downLoadFiles(), c.downLoadFiles);
  EXPECT_EQ(packs.downLoadSize(), c.downLoadSize);
  EXPECT_EQ(packs.total(), static_cast<int32_t>(c.downLoadFiles.size()));
  const ResPackHelper::ResDownLoadType* group = packs.GetDownLoadByType(3);
  if (c.groupCount < 0) {
    EXPECT_EQ(group, nullptr);
    EXPECT_EQ(packs.downLoadTypes().size(), 0u);
  } else {
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->totalCount, c.groupCount);
    EXPECT_EQ(group->totalSize, 1000);
    EXPECT_EQ(group->finishCount, 0);
    ASSERT_EQ(group->res.size(), 1u);
    EXPECT_EQ(group->res[0].name, kTyped);
    EXPECT_EQ(group->res[0].size, 1000);
    EXPECT_FALSE(group->isDownloading);
  }
  EXPECT_EQ(packs.GetTotalDownLoadSizeByType(3), 1000);
  // Type 3 counts as finished whenever no group waits for it, even if its file is still to come.
  // With split off, its 1,000 bytes are in the queue's 1,500 and in this total at once.
  EXPECT_EQ(packs.GetTotalFinishDownLoadSizeByType(3), c.typedFinishSize);
  EXPECT_EQ(packs.GetTotalDownLoadSizeByType(0), 0);  // type 0 has no entry
  // The flag is "0" while a group still has files to fetch and "1" otherwise, whether or not the
  // ordinary queue is empty.
  EXPECT_EQ(SplitFlag(), c.flagAfter);
}

// A stored "1" overrules minor version 2: the split was finished earlier, so a typed file missing
// now goes to the ordinary queue like a common one. A stored "0" behaves like no flag. With the
// typed file already in place there is nothing to group, and the flag becomes "1" although the
// common file is still queued.
INSTANTIATE_TEST_SUITE_P(
    Modes, ResPackSplitTest,
    ::testing::Values(SplitCase{"SplitOn", 2, nullptr, false, {kCommon}, 500, 1, 0, "0"},
                      SplitCase{"SplitOnAfterAnEarlierSplit", 2, "0", false, {kCommon}, 500, 1, 0, "0"},
                      SplitCase{"SplitFinishedBefore", 2, "1", false, {kTyped, kCommon}, 1500, -1, 1000, "1"},
                      SplitCase{"SplitOff", 1, nullptr, false, {kTyped, kCommon}, 1500, -1, 1000, "1"},
                      SplitCase{"SplitOnWithTheTypedFileInPlace", 2, nullptr, true, {kCommon}, 500, -1, 1000, "1"}),
    ByName());

// Where a listed file already is decides whether it is downloaded.
struct Placement {
  const char* name;
  bool inPackageList;
  const char* onDisk;  // what sits in the download folder: "file", "folder", "tmp" or nullptr
  bool downloaded;
  friend void PrintTo(const Placement& c, std::ostream* os) { *os << c.name; }
};

class ResPackPlacementTest : public ResPackTest, public ::testing::WithParamInterface<Placement> {};

TEST_P(ResPackPlacementTest, OnlyFilesThatAreNeitherPackedNorStoredAreDownloaded) {
  const Placement& c = GetParam();
  const int64_t name = (int64_t{9} << 32) | (40 << 6) | 1;
  const std::string stored = ResPackHelper::StoredName(name);
  // When the file is not packed, the package still lists key 7, but under a different name. A
  // comparison by key would wrongly skip the download, so the match has to be made by name.
  Publish(c.inPackageList ? Entries{{7, name}} : Entries{{7, (int64_t{8} << 32) | (40 << 6) | 1}});
  const std::string onDisk = c.onDisk != nullptr ? c.onDisk : "";
  if (onDisk == "file") WriteDownloaded(stored);
  if (onDisk == "folder") std::filesystem::create_directories(Downloaded(stored));
  if (onDisk == "tmp") WriteDownloaded(stored + ".tmp");
  WriteDownloaded("0" + stored);  // a name that reads as the same number is not its stored name
  Compare(FileList({{7, name}}));
  EXPECT_EQ(packs.downLoadFiles(), c.downloaded ? std::vector<int64_t>{name} : std::vector<int64_t>{});
  EXPECT_EQ(packs.downLoadSize(), c.downloaded ? 40 : 0);
}

INSTANTIATE_TEST_SUITE_P(Places, ResPackPlacementTest,
                         ::testing::Values(Placement{"InThePackageWithoutACopy", true, nullptr, false},
                                           Placement{"StoredInTheDownloadFolder", false, "file", false},
                                           Placement{"AFolderUnderItsName", false, "folder", true},
                                           Placement{"OnlyAHalfWrittenTmp", false, "tmp", true},
                                           Placement{"Nowhere", false, nullptr, true}),
                         ByName());

// What may sit in the download folder under a stored name, and whether it counts as the
// downloaded file. Every question the layer asks ("is it downloaded?") must give the same answer:
// only a regular file counts, reached directly or through a link.
struct StoredEntry {
  const char* name;
  const char* kind;  // "file", "folder", "link-to-file", "link-to-folder", "dangling-link", "fifo", nullptr
  bool downloaded;
  friend void PrintTo(const StoredEntry& c, std::ostream* os) { *os << c.name; }
};

class ResPackStoredEntryTest : public ResPackTest, public ::testing::WithParamInterface<StoredEntry> {};

TEST_P(ResPackStoredEntryTest, OnlyARegularFileUnderTheStoredNameCountsAsDownloaded) {
  const StoredEntry& c = GetParam();
  const int64_t name = Packed(1, 40, 9);
  const std::string stored = ResPackHelper::StoredName(name);
  const std::filesystem::path path = Downloaded(stored);
  // The targets of the links lie outside the download folder, so the link itself is the one thing
  // found there.
  const std::filesystem::path elsewhere = data.path() / "elsewhere";
  std::filesystem::create_directories(elsewhere / "folder");
  std::ofstream(elsewhere / "file") << "x";
  const std::string kind = c.kind != nullptr ? c.kind : "";
  if (kind == "file") WriteDownloaded(stored);
  if (kind == "folder") std::filesystem::create_directories(path / "inside");
  if (kind == "link-to-file") std::filesystem::create_symlink(elsewhere / "file", path);
  if (kind == "link-to-folder") std::filesystem::create_directory_symlink(elsewhere / "folder", path);
  if (kind == "dangling-link") std::filesystem::create_symlink(elsewhere / "missing", path);
  if (kind == "fifo") {
    // Opening a FIFO for reading can block until a writer appears, so the kind of the entry has to
    // be examined without opening it.
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  }
  Publish({});
  // The key is the CRC of a path, which lets CheckFileInPersistent start from "ui/panel.bin" and
  // reach the same stored name as the comparison.
  Compare(FileList({{Crc::GetCrc("ui/panel.bin"), name}}));

  EXPECT_EQ(packs.downLoadFiles(), c.downloaded ? std::vector<int64_t>{} : std::vector<int64_t>{name});
  EXPECT_EQ(CHelper::CheckFileInPersistent("ui/panel.bin"), c.downloaded);
  // The address follows the same answer: the local path when the file counts as downloaded, else
  // the CDN's resource address. If the checks disagreed, a file could be left out of the queue and
  // yet be missing when it is loaded.
  const CHelper::BundleUrl url = CHelper::GetBundleUrl("ignored", stored);
  EXPECT_EQ(url.contain, c.downloaded);
  EXPECT_EQ(url.url, c.downloaded ? CHelper::persistentPathPlatform() + stored : CHelper::cdnUrlRes() + stored);
}

INSTANTIATE_TEST_SUITE_P(Entries, ResPackStoredEntryTest,
                         ::testing::Values(StoredEntry{"ARegularFile", "file", true},
                                           StoredEntry{"AFolder", "folder", false},
                                           StoredEntry{"ALinkToARegularFile", "link-to-file", true},
                                           StoredEntry{"ALinkToAFolder", "link-to-folder", false},
                                           StoredEntry{"ADanglingLink", "dangling-link", false},
                                           StoredEntry{"AFifo", "fifo", false},
                                           StoredEntry{"Nothing", nullptr, false}),
                         ByName());

// Every third file is stored, 667 of the 2,000, which leaves 1,333 to download. The package lists
// one unrelated name, so it accounts for none of the skipped files.
TEST_F(ResPackTest, ALongListSkipsExactlyTheFilesAlreadyStored) {
  Publish({{-1, Packed(0, 1, 999'999)}});
  Entries listed;
  std::vector<int64_t> missing;
  for (int32_t i = 0; i < 2000; ++i) {
    const int64_t name = Packed(0, 1, static_cast<uint32_t>(i));
    listed.emplace_back(i, name);
    if (i % 3 == 0) {
      WriteDownloaded(ResPackHelper::StoredName(name));
    } else {
      missing.push_back(name);
    }
  }
  Compare(FileList(listed));
  EXPECT_EQ(packs.downLoadFiles(), missing);  // in list order
  EXPECT_EQ(packs.total(), static_cast<int32_t>(missing.size()));
}

TEST_F(ResPackTest, APackageWithoutItsListOrWithABrokenOneStopsTheStart) {
  WritePackageEntry("builtin/version", VersionFile(1, 0, 1, 1));
  versions.LoadApkVersion();
  // The version record names list "1", which has not been written yet, so the load fails for lack
  // of the entry.
  EXPECT_THROW(packs.LoadResourcesFiles(), std::runtime_error);

  // Twenty bytes hold the count, the first entry (up to byte 16) and just the key of the second,
  // so reading stops with one entry kept.
  WritePackageEntry("builtin/1", FileList({{1, 64}, {2, 128}}).substr(0, 20));
  EXPECT_THROW(packs.LoadResourcesFiles(), std::runtime_error);
  EXPECT_EQ(packs.packageFiles().size(), 1u);
  EXPECT_TRUE(packs.CheckFileInPackage(64));  // the entries read so far are indexed too
  EXPECT_FALSE(packs.CheckFileInPackage(128));
}

TEST_F(ResPackTest, LookUpsPreferTheCdnListOnlyWhenTheBuildUpdates) {
  // Key 20 is in both lists under different names, the old one packed and the new one from the
  // CDN; keys 10 and 30 are each in one list.
  const int64_t packedOnly = Packed(0, 1, 1), packedOld = Packed(0, 1, 2), cdnNew = Packed(0, 1, 3),
                cdnOnly = Packed(0, 1, 4);
  Publish({{10, packedOnly}, {20, packedOld}});
  Compare(FileList({{20, cdnNew}, {30, cdnOnly}}));
  struct Case {
    bool useUpdate;
    int32_t crc;
    int64_t name;
  };
  // While updating, key 20 gives the CDN's name and key 10, absent there, falls back to the
  // package. Without updates the CDN list is ignored although it is loaded, so key 30 gives 0, as
  // the unknown key 40 does in both modes.
  const Case cases[] = {{true, 10, packedOnly}, {true, 20, cdnNew},     {true, 30, cdnOnly}, {true, 40, 0},
                        {false, 10, packedOnly}, {false, 20, packedOld}, {false, 30, 0},     {false, 40, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.crc) + (c.useUpdate ? " updating" : " not updating"));
    // The tables are not loaded again after the switch, so each look-up has to consult the setting
    // at the time of the call.
    setup->useUpdate = c.useUpdate;
    EXPECT_EQ(packs.GetFileCrcName(c.crc), c.name);
    EXPECT_EQ(packs.GetFileName(c.crc), ResPackHelper::StoredName(c.name));
  }
  EXPECT_EQ(packs.GetFileName(40), "0");
  // This check goes by name and by the package's list alone: the packed name still counts after
  // the CDN has replaced it under the same key.
  EXPECT_TRUE(packs.CheckFileInPackage(packedOld));
  EXPECT_FALSE(packs.CheckFileInPackage(cdnNew));
}

TEST_F(ResPackTest, TheLastFileOfAGroupCompletesItOnceAndClearsItsDownload) {
  const int64_t first = Packed(3, 100, 1), second = Packed(3, 20, 2), other = Packed(5, 7, 3);
  Publish({}, 2);
  Compare(FileList({{1, first}, {2, second}, {3, other}}));
  // The handler is given the type as a number; anything else is recorded as -1.
  std::vector<int32_t> calls;
  for (const int32_t type : {3, 5}) {
    ResPackHelper::ResDownLoadType* group = packs.GetDownLoadByType(type);
    ASSERT_NE(group, nullptr);
    // Set by hand, since no download is started here; completing the group is what has to clear
    // it.
    group->isDownloading = true;
    group->finishHandle = [&calls](const UtilityAOT::ObjectValue& done) {
      calls.push_back(done.IsNumber() && !done.IsText() ? done.number() : -1);
    };
  }
  EXPECT_EQ(packs.GetDownLoadingResTypeNum(), 2);

  // One file of two and 20 of 120 bytes: progress is counted, but the group stays in download and
  // its handler waits. The next call brings the count to two and completes it, while type 5 goes
  // on downloading.
  packs.UpdateDownLoadTypeByName(second);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(packs.CheckIsDownLoading(3));
  EXPECT_EQ(packs.GetTotalFinishDownLoadSizeByType(3), 20);
  packs.UpdateDownLoadTypeByName(first);
  EXPECT_EQ(calls, std::vector<int32_t>{3});
  EXPECT_FALSE(packs.CheckIsDownLoading(3));
  EXPECT_EQ(packs.GetDownLoadByType(3)->finishCount, 2);
  EXPECT_EQ(packs.GetDownLoadByType(3)->finishSize, 120);
  EXPECT_EQ(packs.GetTotalFinishDownLoadSizeByType(3), 120);
  EXPECT_EQ(packs.GetDownLoadingResTypeNum(), 1);

  packs.UpdateDownLoadTypeByName(first);           // counted past the total: no second call
  packs.UpdateDownLoadTypeByName(Packed(9, 1, 4));  // a type without a group
  EXPECT_EQ(calls, std::vector<int32_t>{3});
  EXPECT_FALSE(packs.CheckIsDownLoading(9));
  EXPECT_EQ(packs.GetDownLoadByType(9), nullptr);
}

TEST_F(ResPackTest, GroupsKeepTheOrderInWhichTheirTypesFirstOccur) {
  Publish({}, 2);
  // The types occur as 0, 9, 4, 9. Type 0 gets no group, and the second 9 joins the group already
  // made, so the order is 9, 4; a container sorted by type would give 4, 9.
  Compare(FileList({{1, Packed(0, 1, 1)}, {2, Packed(9, 1, 2)}, {3, Packed(4, 1, 3)}, {4, Packed(9, 1, 4)}}));
  std::vector<int32_t> types;
  for (const auto& [type, group] : packs.downLoadTypes().entries()) types.push_back(type);
  EXPECT_EQ(types, (std::vector<int32_t>{9, 4}));
  EXPECT_EQ(packs.GetDownLoadByType(9)->totalCount, 2);
}

}  // namespace
}  // namespace tevo

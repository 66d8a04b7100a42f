// The resource update of a start-up and the background groups, through the whole boot on the
// virtual clock: a test build with the SDK (so that launch steps are recorded) whose CDN list
// names "http://cdn.test/", a package with its file list "1", and a CDN with its list "2".

#include "update/ResUpdateHelper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "boot/GlobalAOT.h"
#include "boot/StateMachine.h"
#include "config/Crc.h"
#include "engine/CodeImage.h"
#include "common/LaunchFixture.h"
#include "common/ScopedWriteFault.h"
#include "update/GameState.h"
#include "update/HttpDownLoadHelper.h"
#include "update/ReleaseManifest.h"
#include "update/ResPackHelper.h"
#include "update/VersionHelper.h"

namespace tevo {
namespace {

using Http = test::ScriptedHttpBackend;
using Entries = std::vector<std::pair<int32_t, int64_t>>;

// Names the cases of a table by their `name` field.
struct ByName {
  template <class T>
  std::string operator()(const ::testing::TestParamInfo<T>& info) const {
    return info.param.name;
  }
};
using engine::LogLevel;

const std::string kCdn = "http://cdn.test/android/";

class ResUpdateTest : public test::LaunchFixture {
 protected:
  // Scripted replies of an address are served in order, so everything is published once, before
  // the boot.
  void Publish(const Entries& listed, int32_t cdnMinor = 0, const Entries& packaged = {}) {
    PublishList(FileList(listed), cdnMinor, packaged);
  }
  void PublishList(const std::string& list, int32_t cdnMinor = 0, const Entries& packaged = {}) {
    WritePackageEntry("builtin/version", VersionFile(1, 0, 1, 1));
    WritePackageEntry("builtin/1", FileList(packaged));
    http->On(kCdn + "version", Http::Body(VersionFile(1, cdnMinor, 1, 2)));
    http->On(kCdn + "2", Http::Body(list));
  }
  void Serve(int64_t name, Http::Reply reply) { http->On(Url(name), std::move(reply)); }
  static std::string Url(int64_t name) { return kCdn + "Resources/" + ResPackHelper::StoredName(name); }
  // The body a file of `name` is served with: its size's worth of one letter.
  static std::string Content(int64_t name, char letter = 'r') {
    return std::string(static_cast<size_t>(ResPackHelper::GetResSize(name)), letter);
  }

  void BootUpdate(bool useUpdate = true, const std::string& cdnList = "ResDownLoadDev=http://cdn.test/\n") {
    GlobalAOT::set_initSdk(true);
    http->On("https://config.test/config/android4/varnek_urls.txt", Http::Body(cdnList));
    Boot(std::string(R"({"useSdk": true, "version": 9999, "useUpdate": )") + (useUpdate ? "true" : "false") + "}");
  }
  // Steps frame by frame until `done` holds; false when it does not within `frames`.
  bool StepUntil(const std::function<bool()>& done, int frames = 600) {
    for (int i = 0; i < frames; ++i) {
      if (done()) return true;
      StepFrames(1);
    }
    return done();
  }
  bool Finished() const { return updater.state() == UpdateState::StateFinish; }

  // The download folder as the boot sets it up.
  std::filesystem::path Folder() const { return data.path() / "data" / "tevo" / "android"; }
  std::filesystem::path Stored(int64_t name) const { return Folder() / ResPackHelper::StoredName(name); }
  // The file's content, or "<none>".
  std::string ReadStored(int64_t name) const {
    std::ifstream in(Stored(name), std::ios::binary);
    if (!in) return "<none>";
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // The resource update's launch steps, as "code:text".
  std::vector<std::string> Steps() const {
    std::vector<std::string> steps;
    for (const auto& event : engine->analytics().events()) {
      const int code = event.properties.value("step_type", 0);
      if (code == 406 || code == 407 || code == 408 || code == 700 || code == 701) {
        steps.push_back(std::to_string(code) + ":" + event.properties.value("ext_string", std::string()));
      }
    }
    return steps;
  }
  size_t CountSteps(const std::string& step) const {
    const auto steps = Steps();
    return static_cast<size_t>(std::count(steps.begin(), steps.end(), step));
  }

  ResUpdateHelper& updater = ResUpdateHelper::instance();
  ResPackHelper& packs = ResPackHelper::instance();
  VersionHelper& versions = VersionHelper::instance();
};

TEST_F(ResUpdateTest, WithoutUpdatesThePackageListIsLoadedAndTheUpdateFinishesWithoutARequest) {
  Publish({}, 0, {{1, Packed(0, 4, 1)}});
  BootUpdate(false);
  ASSERT_TRUE(StepUntil([&] { return Finished(); }));
  EXPECT_EQ(packs.packageFiles().size(), 1u);
  EXPECT_EQ(Steps(), std::vector<std::string>{"701:"});
  EXPECT_EQ(versions.state(), VersionState::StateResUpdateFinish);
  StepFrames(1);
  EXPECT_NE(dynamic_cast<GameState*>(StateMachine::instance().activeState()), nullptr);
  EXPECT_EQ(http->CountRequests(kCdn + "version") + http->CountRequests(kCdn + "2"), 0u);
}

TEST_F(ResUpdateTest, ACdnListWithNothingMissingFinishesAtOnce) {
  const int64_t packed = Packed(0, 4, 1);
  Publish({{1, packed}}, 0, {{1, packed}});
  BootUpdate();
  ASSERT_TRUE(StepUntil([&] { return Finished(); }));
  EXPECT_EQ(Steps(), (std::vector<std::string>{"406:", "408:FileListSize = 16", "700:0", "701:"}));
  EXPECT_EQ(packs.total(), 0);
  EXPECT_EQ(packs.downLoadSize(), 0);
  EXPECT_EQ(http->CountRequests(Url(packed)), 0u);
}

// A long list's missing files are handed to the download engine a bounded number a frame, so that
// no frame queues tens of thousands of downloads; every one of them is queued in the end, once.
TEST_F(ResUpdateTest, ALongListIsQueuedForDownloadOverSeveralFrames) {
  constexpr int32_t kFiles = 8192 + 100;
  Entries listed;
  for (int32_t i = 1; i <= kFiles; ++i) listed.push_back({i, Packed(0, 4, i)});
  Publish(listed);
  BootUpdate();
  HttpDownLoadHelper& downloads = HttpDownLoadHelper::instance();
  // The resource files queued or running (the self-retrying file list's record aside).
  const auto queued = [&] {
    const auto plain = [](const auto& record) { return record && !record->isReqVersion; };
    return static_cast<size_t>(std::count_if(downloads.cache().begin(), downloads.cache().end(), plain) +
                               std::count_if(downloads.loading().begin(), downloads.loading().end(), plain));
  };
  ASSERT_TRUE(StepUntil([&] { return packs.total() == kFiles; }));
  EXPECT_EQ(queued(), 8192u);
  StepFrames(1);
  EXPECT_EQ(queued(), static_cast<size_t>(kFiles));
  StepFrames(3);
  EXPECT_EQ(queued(), static_cast<size_t>(kFiles));
  EXPECT_EQ(packs.downLoadSize(), 4 * kFiles);
}

// Arrival frames of the three files: each order must end the update in the third arrival's
// callback, and once.
class ResUpdateThreeFilesTest : public ResUpdateTest, public ::testing::WithParamInterface<std::vector<int>> {};

TEST_P(ResUpdateThreeFilesTest, TheUpdateFinishesOnceInTheCallbackOfTheLastStoredFile) {
  const std::vector<int64_t> files = {Packed(0, 10, 1), Packed(2, 20, 2), Packed(0, 30, 3)};
  Publish({{1, files[0]}, {2, files[1]}, {3, files[2]}});
  for (size_t i = 0; i < files.size(); ++i) {
    Http::Reply reply = Http::Body(Content(files[i]));
    reply.delayFrames = GetParam()[i];
    Serve(files[i], reply);
  }
  BootUpdate();
  const auto storedCount = [&] {
    return std::count_if(files.begin(), files.end(), [&](int64_t f) { return ReadStored(f) == Content(f); });
  };
  std::ptrdiff_t storedBefore = -1;
  ASSERT_TRUE(StepUntil([&] {
    if (Finished()) return true;
    storedBefore = storedCount();
    return false;
  }));
  EXPECT_EQ(storedBefore, 2);
  EXPECT_EQ(storedCount(), 3);
  EXPECT_EQ(packs.finish(), 3);
  EXPECT_EQ(packs.total(), 3);
  EXPECT_EQ(packs.downLoadSize(), 60);
  StepFrames(120);
  EXPECT_EQ(Steps(), (std::vector<std::string>{"406:", "408:FileListSize = 40", "700:0", "701:"}));
  EXPECT_TRUE(Finished());
  // The game state took over: the download list is gone, the counters stay.
  EXPECT_NE(dynamic_cast<GameState*>(StateMachine::instance().activeState()), nullptr);
  EXPECT_TRUE(packs.downLoadFiles().empty());
  EXPECT_EQ(packs.total(), 3);
  for (int64_t f : files) EXPECT_EQ(http->CountRequests(Url(f)), 1u);
}

INSTANTIATE_TEST_SUITE_P(Orders, ResUpdateThreeFilesTest,
                         ::testing::Values(std::vector<int>{10, 30, 50}, std::vector<int>{50, 30, 10},
                                           std::vector<int>{30, 50, 10}));

TEST_F(ResUpdateTest, AFileOneByteShortIsLoggedRetriedAndThenCompletesTheUpdate) {
  const int64_t file = Packed(0, 8, 1), other = Packed(0, 5, 2);
  Publish({{1, file}, {2, other}});
  Serve(file, Http::Body(Content(file).substr(1)));
  Serve(file, Http::Body(Content(file)));
  Serve(other, Http::Body(Content(other)));
  BootUpdate();
  ASSERT_TRUE(StepUntil([&] { return updater.state() == UpdateState::StateNetAnomaly; }));
  EXPECT_TRUE(log.Contains(LogLevel::Error,
                           "------------ UpdateState OnResource error !!! name = " + ResPackHelper::StoredName(file)));
  EXPECT_EQ(ReadStored(file), "<none>");
  ASSERT_TRUE(StepUntil([&] { return Finished(); }));
  EXPECT_EQ(http->CountRequests(Url(file)), 2u);
  EXPECT_EQ(ReadStored(file), Content(file));
  EXPECT_EQ(packs.finish(), 2);
  EXPECT_EQ(CountSteps("701:"), 1u);
}

TEST_F(ResUpdateTest, AnEmptyFileListEndsInNetAnomalyAndIsNotAskedForAgain) {
  PublishList("");
  BootUpdate();
  StepFrames(300);
  EXPECT_EQ(updater.state(), UpdateState::StateNetAnomaly);
  EXPECT_EQ(Steps(), (std::vector<std::string>{"406:", "407:FileListSize = 0"}));
  EXPECT_TRUE(log.Contains(LogLevel::Error, "------------ ResUpdateHelper OnFileList error !!!"));
  EXPECT_EQ(http->CountRequests(kCdn + "2"), 1u);
}

TEST_F(ResUpdateTest, TheFileListIsAskedForWithTheLengthOfTheLargestListThatCanBeRead) {
  Publish({});
  BootUpdate();
  ASSERT_TRUE(StepUntil([&] { return Finished(); }));
  bool asked = false;
  for (const auto& request : http->requests()) {
    if (!request.url.starts_with(kCdn + "2?")) continue;  // with its fresh query
    asked = true;
    EXPECT_EQ(request.maxBodyBytes, 4u + 12u * 4'000'000u);
  }
  EXPECT_TRUE(asked);
}

class ResUpdateBrokenListTest : public ResUpdateTest, public ::testing::WithParamInterface<Entries> {};

TEST_P(ResUpdateBrokenListTest, AnUnreadableFileListIsAParseErrorThatEndsTheUpdate) {
  const std::string list = FileList(GetParam());
  PublishList(GetParam().size() == 1 ? list.substr(0, 10) : list);
  BootUpdate();
  StepFrames(300);
  EXPECT_EQ(updater.state(), UpdateState::StateNetAnomaly);
  EXPECT_TRUE(log.Contains(LogLevel::Error, "------------ ResUpdateHelper OnFileList parse error !!! : the file list"));
  EXPECT_EQ(CountSteps("701:"), 0u);
  EXPECT_EQ(http->CountRequests(kCdn + "2"), 1u);
  EXPECT_EQ(http->CountRequests(Url(Packed(0, 1, 1))), 0u);
}

// One entry cut short of its bytes; two entries under the same key.
INSTANTIATE_TEST_SUITE_P(Lists, ResUpdateBrokenListTest,
                         ::testing::Values(Entries{{1, int64_t{1} << 32 | 64}},
                                           Entries{{1, int64_t{1} << 32 | 64}, {1, int64_t{2} << 32 | 64}}));

// A file listed with size 0 is whole when it is empty; anything else is sent again.
class ResUpdateEmptyFileTest : public ResUpdateTest, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(ResUpdateEmptyFileTest, AFileOfSizeZeroIsStoredEmptyAndCounted) {
  const int64_t empty = Packed(0, 0, 1);
  Publish({{1, empty}});
  for (const std::string& body : GetParam()) Serve(empty, Http::Body(body));
  BootUpdate();
  ASSERT_TRUE(StepUntil([&] { return Finished(); }));
  EXPECT_EQ(ReadStored(empty), "");
  EXPECT_EQ(packs.finish(), 1);
  EXPECT_EQ(http->CountRequests(Url(empty)), GetParam().size());
}

INSTANTIATE_TEST_SUITE_P(Bodies, ResUpdateEmptyFileTest,
                         ::testing::Values(std::vector<std::string>{""}, std::vector<std::string>{"junk", ""}));

// Failures of a save that another attempt may mend (a resource of the system used up or busy for
// the moment): the file is not counted and comes back after a pause until it is stored. A failure
// that a retry does not mend holds the update instead (SpaceCheckTest).
struct PassingFault {
  const char* name;
  int code;
  friend void PrintTo(const PassingFault& f, std::ostream* os) { *os << f.name; }
};

const PassingFault kPassingFaults[] = {
    {"TooManyOpenFiles", EMFILE},
    {"ABusyFile", EBUSY},
};

class ResUpdateUnstorableFileTest : public ResUpdateTest, public ::testing::WithParamInterface<PassingFault> {};

TEST_P(ResUpdateUnstorableFileTest, AFileThatCannotBeStoredForAPassingReasonIsNotCountedAndComesBackUntilItIsStored) {
  const int64_t file = Packed(0, 6, 1), other = Packed(0, 3, 2);
  Publish({{1, file}, {2, other}});
  Serve(file, Http::Body(Content(file)));
  Http::Reply later = Http::Body(Content(other));
  later.delayFrames = 30;  // its progress would put the version state back at once
  Serve(other, later);
  test::ScopedWriteFault fault(Stored(file), GetParam().code);
  BootUpdate();
  const std::string saveError = "SaveResToLocal error !!! path = " + Stored(file).string();
  ASSERT_TRUE(StepUntil([&] { return log.Contains(LogLevel::Error, saveError); }));
  EXPECT_EQ(updater.state(), UpdateState::StateNetAnomaly);
  EXPECT_EQ(versions.state(), VersionState::StateNetAnomaly);

  StepFrames(120);
  EXPECT_EQ(packs.finish(), 1);
  EXPECT_FALSE(Finished());
  EXPECT_EQ(CountSteps("701:"), 0u);
  EXPECT_GE(http->CountRequests(Url(file)), 2u);
  EXPECT_FALSE(HttpDownLoadHelper::instance().isSpaceHeld()) << "a passing failure does not hold the update";

  fault.Clear();
  ASSERT_TRUE(StepUntil([&] { return Finished(); }));
  EXPECT_EQ(ReadStored(file), Content(file));
  EXPECT_EQ(packs.finish(), packs.total());
  EXPECT_EQ(CountSteps("701:"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Faults, ResUpdateUnstorableFileTest, ::testing::ValuesIn(kPassingFaults), ByName());

// The download folder is the layer's own: what stands at a name it stores a file under, or at the
// partial file a download continues, goes with a log line, and the file is stored from its first
// download.
struct InTheWay {
  const char* name;
  const char* suffix;  // "" for the stored name, ".part" for the partial file
  bool link;           // a link to a file elsewhere, else a folder with a file in it
  const char* removed;
  friend void PrintTo(const InTheWay& w, std::ostream* os) { *os << w.name; }
};

const InTheWay kInTheWay[] = {
    {"AFolderAtTheStoredName", "", false, "BackgroundWriter removed a folder standing at "},
    {"AFolderAtThePartialFile", ".part", false, "HttpDownLoadData removed a folder standing at "},
    {"ALinkAtThePartialFile", ".part", true, "HttpDownLoadData removed a link standing at "},
};

class ResUpdateInTheWayTest : public ResUpdateTest, public ::testing::WithParamInterface<InTheWay> {};

TEST_P(ResUpdateInTheWayTest, WhatStandsAtAStoredNameGoesWithALogLineAndTheFileIsStoredAtOnce) {
  const InTheWay& c = GetParam();
  const int64_t file = Packed(0, 6, 1);
  Publish({{1, file}});
  Serve(file, Http::Body(Content(file)));
  const std::filesystem::path blocked = Stored(file).string() + c.suffix;
  const std::filesystem::path elsewhere = data.path() / "elsewhere";
  std::filesystem::create_directories(Folder());
  std::ofstream(elsewhere) << "someone else's";
  if (c.link) {
    std::filesystem::create_symlink(elsewhere, blocked);
  } else {
    std::filesystem::create_directories(blocked / "inside");
    std::ofstream(blocked / "inside" / "file") << "x";
  }
  BootUpdate();
  ASSERT_TRUE(StepUntil([&] { return Finished(); }));
  EXPECT_EQ(ReadStored(file), Content(file));
  EXPECT_EQ(http->CountRequests(Url(file)), 1u);
  EXPECT_FALSE(std::filesystem::exists(Stored(file).string() + ".part"));
  EXPECT_TRUE(log.Contains(LogLevel::Warning, c.removed + blocked.string()));
  std::ifstream in(elsewhere);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone else's") << "a link's target is left alone";
}

INSTANTIATE_TEST_SUITE_P(Things, ResUpdateInTheWayTest, ::testing::ValuesIn(kInTheWay), ByName());

// Split mode: a type-0 file for the start-up, two files of type 3 and one of type 5 for the
// background. The start-up update runs to the game state first.
class ResUpdateBackgroundTest : public ResUpdateTest {
 protected:
  void SetUp() override {
    ResUpdateTest::SetUp();
    Publish({{1, kCommon}, {2, kFirst}, {3, kSecond}, {4, kOther}}, 2);
    Serve(kCommon, Http::Body(Content(kCommon)));
    BootUpdate();
    ASSERT_TRUE(StepUntil([&] { return dynamic_cast<GameState*>(StateMachine::instance().activeState()) != nullptr; }));
    ASSERT_EQ(packs.total(), 1);
  }
  // Records the tag and the type number, or "text:" and the text if the handler were given text.
  UtilityAOT::ObjectHandler Recorder(const std::string& tag) {
    return [this, tag](const UtilityAOT::ObjectValue& type) {
      calls.push_back(tag + (type.IsNumber() ? std::to_string(type.number()) : "text:" + type.text()));
    };
  }
  // Whole bodies for the background files, after any reply a test puts first.
  void ServeGroups() {
    for (int64_t f : {kFirst, kSecond, kOther}) Serve(f, Http::Body(Content(f)));
  }
  size_t BackgroundRequests() const {
    return http->CountRequests(Url(kFirst)) + http->CountRequests(Url(kSecond)) + http->CountRequests(Url(kOther));
  }

  static constexpr int64_t kCommon = int64_t{1} << 32 | 4 << 6;
  static constexpr int64_t kFirst = int64_t{2} << 32 | 7 << 6 | 3;
  static constexpr int64_t kSecond = int64_t{3} << 32 | 9 << 6 | 3;
  static constexpr int64_t kOther = int64_t{4} << 32 | 2 << 6 | 5;
  std::vector<std::string> calls;  // tag + type per completion call
};

TEST_F(ResUpdateBackgroundTest, ATypeWithoutAGroupQueuesNothingAndNeverCalls) {
  updater.DownLoadResByTypeLimitSpeed(7, Recorder("a"), true, 5000);
  StepFrames(120);
  updater.Update();
  EXPECT_EQ(BackgroundRequests(), 0u);
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(packs.CheckIsDownLoading(7));
}

TEST_F(ResUpdateBackgroundTest, ASecondCallWhileDownloadingQueuesNothingAndReplacesTheHandler) {
  ServeGroups();
  updater.DownLoadResByTypeLimitSpeed(3, Recorder("first:"), true, 5000);
  updater.DownLoadResByTypeLimitSpeed(3, Recorder("second:"), true, 5000);
  EXPECT_TRUE(packs.CheckIsDownLoading(3));
  StepFrames(120);
  EXPECT_EQ(http->CountRequests(Url(kFirst)), 1u);
  EXPECT_EQ(http->CountRequests(Url(kSecond)), 1u);
  EXPECT_EQ(http->CountRequests(Url(kOther)), 0u);
  updater.Update();
  EXPECT_EQ(calls, std::vector<std::string>{"second:3"});
  EXPECT_FALSE(packs.CheckIsDownLoading(3));
  EXPECT_EQ(updater.state(), UpdateState::StateFinish);
}

TEST_F(ResUpdateBackgroundTest, StoredFilesCountInTheirGroupOnlyWhenTheGameCodeCallsUpdate) {
  Http::Reply late = Http::Body(Content(kSecond));
  late.delayFrames = 60;
  http->On(Url(kSecond), late);
  ServeGroups();
  updater.DownLoadResByTypeLimitSpeed(3, Recorder(""), true, 5000);
  ASSERT_TRUE(StepUntil([&] { return ReadStored(kFirst) == Content(kFirst); }));
  StepFrames(10);
  const ResPackHelper::ResDownLoadType& group = *packs.GetDownLoadByType(3);
  EXPECT_EQ(group.finishCount, 0);
  EXPECT_EQ(packs.finish(), 2);  // background files raise `finish` beyond `total`
  updater.Update();
  EXPECT_EQ(group.finishCount, 1);
  EXPECT_EQ(group.finishSize, 7);
  EXPECT_TRUE(calls.empty());

  ASSERT_TRUE(StepUntil([&] { return ReadStored(kSecond) == Content(kSecond); }));
  StepFrames(10);
  EXPECT_TRUE(calls.empty());
  updater.Update();
  EXPECT_EQ(calls, std::vector<std::string>{"3"});
  updater.Update();
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(packs.GetTotalFinishDownLoadSizeByType(3), 16);
}

TEST_F(ResUpdateBackgroundTest, EveryGroupIsAskedForInTheOrderItsTypeFirstOccurred) {
  ServeGroups();
  updater.DownLoadResByAll(Recorder(""));
  StepFrames(2);
  std::vector<std::string> order;
  for (const auto& request : http->requests()) {
    if (request.url.find("/Resources/") != std::string::npos && request.url != Url(kCommon)) order.push_back(request.url);
  }
  EXPECT_EQ(order, (std::vector<std::string>{Url(kFirst), Url(kSecond), Url(kOther)}));
  StepFrames(120);
  updater.Update();
  EXPECT_EQ(std::multiset<std::string>(calls.begin(), calls.end()), (std::multiset<std::string>{"3", "5"}));
  EXPECT_EQ(packs.GetDownLoadingResTypeNum(), 0);
}

// A background file that comes short (there is no length check of the engine for them) or that
// cannot be stored is neither counted nor recorded, and is asked for again.
struct BackgroundFault {
  const char* name;
  bool blockPath;  // its save fails for a passing reason (too many open files); else the first reply
                   // is one byte short
  friend void PrintTo(const BackgroundFault& f, std::ostream* os) { *os << f.name; }
};

class ResUpdateBackgroundFaultTest : public ResUpdateBackgroundTest, public ::testing::WithParamInterface<BackgroundFault> {};

TEST_P(ResUpdateBackgroundFaultTest, ABadBackgroundFileIsAskedForAgainAndCompletesItsGroupLater) {
  test::ScopedWriteFault fault;
  if (GetParam().blockPath) {
    fault.Set(Stored(kFirst), EMFILE);
  } else {
    http->On(Url(kFirst), Http::Body(Content(kFirst).substr(1)));
  }
  ServeGroups();
  const int32_t finishBefore = packs.finish();
  updater.DownLoadResByTypeLimitSpeed(3, Recorder(""), true, 5000);
  ASSERT_TRUE(StepUntil([&] { return http->CountRequests(Url(kFirst)) >= 2; }));
  EXPECT_TRUE(log.Contains(LogLevel::Error, GetParam().blockPath
                                                ? "SaveResToLocal error !!! path = " + Stored(kFirst).string()
                                                : "------------ UpdateState OnResource error !!! name = " +
                                                      ResPackHelper::StoredName(kFirst)));
  if (GetParam().blockPath) {
    StepFrames(60);
    updater.Update();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(packs.finish(), finishBefore + 1);  // only the other file of the group
    fault.Clear();
  }
  ASSERT_TRUE(StepUntil([&] { return ReadStored(kFirst) == Content(kFirst); }));
  StepFrames(10);
  updater.Update();
  EXPECT_EQ(calls, std::vector<std::string>{"3"});
  EXPECT_EQ(packs.finish(), finishBefore + 2);
  EXPECT_EQ(updater.state(), UpdateState::StateFinish);  // the start-up's end stands
}

INSTANTIATE_TEST_SUITE_P(Faults, ResUpdateBackgroundFaultTest,
                         ::testing::Values(BackgroundFault{"ShortBody", false}, BackgroundFault{"BlockedPath", true}),
                         ByName());

// A background file that keeps failing is paced as a start-up file is: one that cannot be stored
// waits a second before it is fetched again, and one that keeps coming short is a failed download
// that lowers the parallel limit and backs off (half a second, then one, then two...). The
// version states are left alone either way.
struct BackgroundPacing {
  const char* name;
  bool blockPath;       // its save fails for a passing reason; else every reply is one byte short
  size_t maxRequests;   // requests of the file in two seconds (about 30 when it is fetched again at once)
  int32_t maxRequestAfter;
  friend void PrintTo(const BackgroundPacing& p, std::ostream* os) { *os << p.name; }
};

class ResUpdateBackgroundPacingTest : public ResUpdateBackgroundTest,
                                      public ::testing::WithParamInterface<BackgroundPacing> {};

TEST_P(ResUpdateBackgroundPacingTest, AFailingBackgroundFileIsPacedAndLeavesTheVersionStatesAlone) {
  const BackgroundPacing& c = GetParam();
  test::ScopedWriteFault fault;
  if (c.blockPath) {
    fault.Set(Stored(kFirst), EMFILE);
    Serve(kFirst, Http::Body(Content(kFirst)));
  } else {
    Serve(kFirst, Http::Body(Content(kFirst).substr(1)));
  }
  Serve(kSecond, Http::Body(Content(kSecond)));
  const VersionState versionBefore = versions.state();
  HttpDownLoadHelper& downloads = HttpDownLoadHelper::instance();
  updater.DownLoadResByTypeLimitSpeed(3, Recorder(""), true, 5000);
  StepFrames(120);
  EXPECT_LE(http->CountRequests(Url(kFirst)), c.maxRequests);
  EXPECT_GE(http->CountRequests(Url(kFirst)), 2u);
  EXPECT_EQ(downloads.maxRequest(), c.maxRequestAfter);
  EXPECT_EQ(versions.state(), versionBefore);
  EXPECT_EQ(updater.state(), UpdateState::StateFinish);
  updater.Update();
  EXPECT_TRUE(calls.empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, ResUpdateBackgroundPacingTest,
                         ::testing::Values(BackgroundPacing{"Unstorable", true, 3, 10},
                                           BackgroundPacing{"AlwaysShort", false, 5, 8}),
                         ByName());


// Downloads that keep what they received: every start-up file streams into "<stored name>.part"
// beside its stored name, and a retry asks only for the rest. Each first answer sends part of the
// file at 10 bytes a frame and then nothing; the test-only time-out of 1 s without progress ends
// it, so the file never arrives in one request.
struct ResumeCase {
  const char* name;
  std::vector<Http::Reply> replies;  // served in order, the last one repeats
  // The bytes each request after the first asks to keep, while they are known in advance; empty
  // for a server that answers the ranges (each request then keeps more than the one before).
  std::vector<uint64_t> kept;
  friend void PrintTo(const ResumeCase& c, std::ostream* os) { *os << c.name; }
};

constexpr int32_t kResumeSize = 3000;

Http::Reply StopsAfter(uint64_t bytes) {
  Http::Reply r = Http::Body(std::string(kResumeSize, 'r'));
  r.bytesPerFrame = 10;
  r.stopAfter = bytes;  // then silent: the time-out without progress after 1 s
  return r;
}

// A static server whose every answer sends 500 bytes of what was asked for, then nothing.
Http::Reply RangesStoppingAfter500() {
  Http::Reply r = Http::File(std::string(kResumeSize, 'r'), 10);
  r.stopAfter = 500;
  return r;
}

const ResumeCase kResumeCases[] = {
    {"ARangeServerContinuesThePartialFileUntilItIsWhole", {RangesStoppingAfter500()}, {}},
    {"AServerWithoutRangesRewritesIt", {StopsAfter(500), Http::Body(std::string(kResumeSize, 'r'))}, {500}},
    {"ARangePastTheEndStartsItOver", {StopsAfter(500), Http::Status(416), Http::File(std::string(kResumeSize, 'r'))},
     {500, 0}},
};

class ResUpdateResumeTest : public ResUpdateTest, public ::testing::WithParamInterface<ResumeCase> {
 protected:
  engine::EngineOptions Options() override {
    auto options = ResUpdateTest::Options();
    options.buildSettings.Set("requestTimeoutOverride", "1");
    return options;
  }
  std::filesystem::path Partial(int64_t name) const { return Stored(name).string() + ".part"; }
};

TEST_P(ResUpdateResumeTest, AFileThatCannotArriveInOneRequestArrivesInSeveral) {
  const int64_t file = Packed(0, kResumeSize, 1);
  Publish({{1, file}});
  for (const Http::Reply& reply : GetParam().replies) Serve(file, reply);
  BootUpdate();
  ASSERT_TRUE(StepUntil([&] { return Finished(); }, 60 * 60));
  EXPECT_EQ(ReadStored(file), Content(file));
  EXPECT_FALSE(std::filesystem::exists(Partial(file)));
  EXPECT_EQ(HttpDownLoadHelper::instance().totalDownSize(), static_cast<uint64_t>(kResumeSize)) << "counted once";

  std::vector<const Http::Record*> requests;
  for (const auto& r : http->requests()) {
    if (r.url == Url(file)) requests.push_back(&r);
  }
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0]->resumeFrom, 0u);
  for (const Http::Record* r : requests) {
    EXPECT_EQ(r->bodyFile, Partial(file).string());
    EXPECT_EQ(r->timeoutSeconds, 1);
    EXPECT_EQ(r->stallSeconds, 15);
  }
  const std::vector<uint64_t>& kept = GetParam().kept;
  if (kept.empty()) {
    EXPECT_GE(requests.size(), 5u);
    for (size_t i = 1; i < requests.size(); ++i) EXPECT_GT(requests[i]->resumeFrom, requests[i - 1]->resumeFrom) << i;
  } else {
    ASSERT_EQ(requests.size(), kept.size() + 1);
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(requests[i + 1]->resumeFrom, kept[i]) << i;
  }
}

// The progress display's count: the bytes of the file as they arrive, across its requests, each byte
// once and never more than the file; taken, the file counts in the total instead. While the
// partial file only grows (a range server, or one that rewrites it from the start) the count never
// goes back; a partial file started over may lower it, which the screen holds (it shows the
// highest count it has seen).
TEST_P(ResUpdateResumeTest, TheBytesInFlightGrowWithTheFileAcrossItsRequestsAndCountOnce) {
  const int64_t file = Packed(0, kResumeSize, 1);
  Publish({{1, file}});
  for (const Http::Reply& reply : GetParam().replies) Serve(file, reply);
  BootUpdate();
  const HttpDownLoadHelper& helper = HttpDownLoadHelper::instance();
  const bool startsOver = std::string_view(GetParam().name).find("StartsItOver") != std::string_view::npos;
  uint64_t last = 0;
  size_t grew = 0;
  for (int i = 0; i < 60 * 60 && !Finished(); ++i) {
    StepFrames(1);
    const uint64_t now = helper.receivedSize();
    EXPECT_LE(now, static_cast<uint64_t>(kResumeSize)) << "frame " << i;
    if (!startsOver) {
      EXPECT_GE(now, last) << "frame " << i;
    }
    if (helper.totalDownSize() == 0 && now > last) ++grew;
    last = now;
  }
  ASSERT_TRUE(Finished());
  EXPECT_GE(grew, 10u) << "the count moved while the file arrived, before it was taken";
  EXPECT_EQ(helper.inFlightSize(), 0);
  EXPECT_EQ(helper.receivedSize(), static_cast<uint64_t>(kResumeSize));
}

INSTANTIATE_TEST_SUITE_P(Servers, ResUpdateResumeTest, ::testing::ValuesIn(kResumeCases), ByName());

// The time-out counts time without progress, not the length of a transfer: a file that needs five
// times the test-only time-out of 1 s, with bytes arriving all along, comes in one request, and the
// update never shows the network trouble nor lowers the parallel limit meanwhile.
class ResUpdateSlowLinkTest : public ResUpdateTest {
 protected:
  engine::EngineOptions Options() override {
    auto options = ResUpdateTest::Options();
    options.buildSettings.Set("requestTimeoutOverride", "1");
    return options;
  }
};

TEST_F(ResUpdateSlowLinkTest, AFileLongerThanTheTimeOutArrivesInOneRequestWithoutNetworkTrouble) {
  const std::vector<int64_t> files = {Packed(0, kResumeSize, 1), Packed(0, kResumeSize, 2)};
  Publish({{1, files[0]}, {2, files[1]}});
  for (const int64_t file : files) Serve(file, Http::File(Content(file), 10));  // 5 s each, side by side
  BootUpdate();
  int frames = 0;
  for (; frames < 60 * 60 && !Finished(); ++frames) {
    StepFrames(1);
    ASSERT_NE(versions.state(), VersionState::StateNetAnomaly) << "frame " << frames;
    ASSERT_NE(updater.state(), UpdateState::StateNetAnomaly) << "frame " << frames;
    ASSERT_EQ(HttpDownLoadHelper::instance().maxRequest(), 10) << "frame " << frames;
  }
  ASSERT_TRUE(Finished());
  EXPECT_GE(frames, 5 * 60) << "each file took longer than the time-out";
  for (const int64_t file : files) {
    EXPECT_EQ(http->CountRequests(Url(file)), 1u);
    EXPECT_EQ(ReadStored(file), Content(file));
  }
  for (const auto& request : http->requests()) {
    if (!request.url.starts_with(kCdn)) continue;  // the address list has its own time-out
    EXPECT_EQ(request.timeoutSeconds, 1) << request.url;
  }
}

// A body that streamed into its partial file is stored by renaming that file: the stored file is
// the very file the download wrote (no copy through a ".tmp"), and at no frame is anything short
// under the stored name.
TEST_F(ResUpdateTest, AStreamedFileIsStoredByRenamingItsPartialFile) {
  constexpr int32_t kSize = 600;
  const int64_t file = Packed(0, kSize, 1);
  Publish({{1, file}});
  Serve(file, Http::File(Content(file), 50));
  BootUpdate();
  const std::filesystem::path partial = Stored(file).string() + ".part";
  ino_t streamedInto = 0;
  for (int i = 0; i < 600 && !Finished(); ++i) {
    StepFrames(1);
    struct stat info {};
    if (streamedInto == 0 && ::stat(partial.c_str(), &info) == 0) streamedInto = info.st_ino;
    EXPECT_FALSE(std::filesystem::exists(Stored(file).string() + ".tmp")) << "frame " << i;
    if (std::filesystem::exists(Stored(file))) {
      EXPECT_EQ(std::filesystem::file_size(Stored(file)), static_cast<uintmax_t>(kSize)) << "frame " << i;
    }
  }
  ASSERT_TRUE(Finished());
  ASSERT_NE(streamedInto, 0u) << "the body streamed into its partial file";
  struct stat info {};
  ASSERT_EQ(::stat(Stored(file).c_str(), &info), 0);
  EXPECT_EQ(info.st_ino, streamedInto);
  EXPECT_EQ(ReadStored(file), Content(file));
  EXPECT_FALSE(std::filesystem::exists(partial));
}

// The content check of a release whose build setting "contentCrc" is "1": the first CDN address
// serves one file with a wrong byte (same length), the second serves it right.
struct ContentCase {
  const char* name;
  bool checkContent;  // the build setting is "1"
  bool storedRight;   // the file ends up stored as published (else as the first address served it)
  friend void PrintTo(const ContentCase& c, std::ostream* os) { *os << c.name; }
};

const ContentCase kContentCases[] = {
    {"AWrongByteIsNeverStoredAndTheNextAddressServesItRight", true, true},
    {"WithoutTheSettingOnlyTheLengthIsChecked", false, false},
};

class ResUpdateContentTest : public ResUpdateTest, public ::testing::WithParamInterface<ContentCase> {
 protected:
  engine::EngineOptions Options() override {
    auto options = ResUpdateTest::Options();
    if (GetParam().checkContent) options.buildSettings.Set("contentCrc", "1");
    return options;
  }
  // A packed name as tevo-pack makes it: the content's CRC-32 in the upper bits.
  static int64_t Named(const std::string& content) {
    const uint32_t crc = Crc::Compute(content.data(), content.size());
    return Packed(0, static_cast<int32_t>(content.size()), crc != 0 ? crc : 1);
  }
};

TEST_P(ResUpdateContentTest, ADownloadIsStoredOnlyWhenItsContentIsTheOneItsNameWasMadeFor) {
  const std::string right = "published content", other = "another file";
  std::string wrong = right;
  wrong[3] ^= 0x20;
  const int64_t file = Named(right), fine = Named(other);
  Publish({{1, file}, {2, fine}});
  Serve(file, Http::Body(wrong));
  Serve(fine, Http::Body(other));
  const std::string second = "http://cdn2.test/android/Resources/" + ResPackHelper::StoredName(file);
  http->On(second, Http::Body(right));
  BootUpdate(true, "ResDownLoadDev=http://cdn.test/\nResDownLoadDev=http://cdn2.test/\n");
  const std::string fault = "content check failed !!! name = " + ResPackHelper::StoredName(file);

  ASSERT_TRUE(StepUntil([&] { return Finished(); }));
  EXPECT_EQ(ReadStored(fine), other);
  EXPECT_FALSE(std::filesystem::exists(Stored(file).string() + ".part"));
  if (GetParam().storedRight) {
    EXPECT_TRUE(log.Contains(LogLevel::Error, fault));
    EXPECT_EQ(ReadStored(file), right);
    EXPECT_EQ(http->CountRequests(Url(file)), 1u);
    EXPECT_EQ(http->CountRequests(second), 1u);
    EXPECT_EQ(HttpDownLoadHelper::instance().totalDownSize(), right.size() + other.size()) << "the refused body is not counted";
  } else {
    EXPECT_FALSE(log.Contains(LogLevel::Error, fault));
    EXPECT_EQ(ReadStored(file), wrong);
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, ResUpdateContentTest, ::testing::ValuesIn(kContentCases), ByName());

// A body streamed into its partial file comes with the digest that the network thread made of it:
// the content and manifest checks take that digest and never read the file (here there is none to
// read, so a check that read it would see no bytes and fail).
class ResUpdateDigestTest : public ResUpdateTest {
 protected:
  engine::EngineOptions Options() override {
    auto options = ResUpdateTest::Options();
    options.buildSettings.Set("contentCrc", "1");
    return options;
  }
};

TEST_F(ResUpdateDigestTest, AStreamedBodyIsCheckedByItsDigestWithoutReadingItsFile) {
  const std::string content = "streamed content";
  const uint32_t crc = Crc::Compute(content.data(), content.size());
  const int64_t name = Packed(0, static_cast<int32_t>(content.size()), crc);
  const std::string stored = ResPackHelper::StoredName(name);
  const std::vector<uint8_t> bytes(content.begin(), content.end());
  engine::HttpBodyDigest right;
  right.crc32 = crc;
  right.sha256 = engine::Sha256(bytes);
  engine::HttpBodyDigest wrongCrc = right, wrongSha = right;
  wrongCrc.crc32 ^= 1;
  wrongSha.sha256[0] ^= 1;
  ReleaseManifest manifest;
  manifest.resVersion = 2;
  manifest.files.push_back({name, right.sha256});
  ReleaseManifest::set_current(manifest);
  const std::string missing = (data.path() / "no-such.part").string();
  struct Case {
    const char* name;
    const engine::HttpBodyDigest* digest;
    bool content;   // the CRC check passes
    bool manifest;  // the manifest check passes
  };
  const Case cases[] = {
      {"right", &right, true, true},
      {"wrong CRC-32", &wrongCrc, false, true},
      {"wrong SHA-256", &wrongSha, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpDownLoadBody body(missing, content.size(), *c.digest);
    EXPECT_EQ(ResUpdateHelper::CheckContent(body, name), c.content);
    EXPECT_EQ(ResUpdateHelper::CheckManifest(stored, body).empty(), c.manifest);
  }
  EXPECT_FALSE(log.Contains(LogLevel::Error, "no-such.part")) << "the file was never opened";
  ReleaseManifest::set_current(std::nullopt);
}

}  // namespace
}  // namespace tevo

// The download engine's scheduler, its two steps and its rotation of CDN addresses, on the
// virtual clock and the scripted HTTP backend.

#include "update/HttpDownLoadHelper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "boot/GlobalAOT.h"
#include "common/LaunchFixture.h"
#include "config/GameSetup.h"
#include "engine/Time.h"
#include "update/ResUpdateHelper.h"
#include "update/VersionHelper.h"

namespace tevo {
namespace {

using Http = test::ScriptedHttpBackend;

class DownloadTest : public test::LaunchFixture {
 protected:
  // A build without the SDK and without updates: the boot ends in the game state at once and
  // leaves the download engine to the test. The CDN is "http://cdn.test/android/".
  void BootIdle() {
    WritePackageEntry("builtin/version", VersionFile(1, 0, 1, 1));
    WritePackageEntry("builtin/1", FileList({}));
    Boot(R"({"useSdk": false, "useUpdate": false, "cdnUrl": "http://cdn.test/"})");
    StepFrames(2);
  }

  // A release build with the SDK and a CDN list of three release addresses.
  void BootWithThreeCdns() {
    GlobalAOT::set_initSdk(true);
    WritePackageEntry("builtin/version", VersionFile(1, 0, 1, 1));
    WritePackageEntry("builtin/1", FileList({}));
    http->On("https://config.test/config/android4/varnek_urls.txt",
             Http::Body("ResDownLoadRel=http://a.test/\nResDownLoadRel=http://b.test/\nResDownLoadRel=http://c.test/\n"));
    Boot(R"({"useSdk": true, "useUpdate": false, "version": 100})");
    StepFrames(3);
    ASSERT_EQ(GameSetup::instance()->GetCurCdns().size(), 3u);
  }

  HttpDownLoadHelper& helper = HttpDownLoadHelper::instance();
  std::vector<std::string> calls;  // "<param>:<size>:<error>" per callback
  HttpDownLoadHelper::Handle Record() {
    return [this](const HttpDownLoadBody* body, const std::any& param, bool error) {
      calls.push_back(std::any_cast<std::string>(param) + ":" + std::to_string(body ? body->size() : 0) + ":" +
                      (error ? "error" : "ok"));
    };
  }
  // Steps frames until `done` holds (at most `limit` frames); false when it never did.
  template <class F>
  bool StepUntil(F done, int limit = 600) {
    for (int i = 0; i < limit && !done(); ++i) StepFrames(1);
    return done();
  }
  void Apply(const std::string& name, int timeout = 20, int64_t size = 0, bool version = false) {
    helper.Apply(name, Record(), name, timeout, size, version);
  }
};

TEST_F(DownloadTest, TimeoutsAreAtLeastOneHundredSeconds) {
  BootIdle();
  http->On("http://cdn.test/android/short", Http::Body("x"));
  http->On("http://cdn.test/android/long", Http::Body("x"));
  Apply("short", 10);
  Apply("long", 150);
  StepFrames(1);
  ASSERT_EQ(http->requests().size(), 2u);
  EXPECT_EQ(http->requests()[0].timeoutSeconds, 100);
  EXPECT_EQ(http->requests()[1].timeoutSeconds, 150);
}

TEST_F(DownloadTest, AFullActiveListStartsNothingUntilARecordSucceedsAndRaisesTheLimit) {
  BootIdle();
  helper.SetMaxRequest(2);
  http->On("http://cdn.test/android/fast", Http::Body("abc"));
  for (const char* name : {"slow1", "slow2", "slow3", "slow4"}) http->On(std::string("http://cdn.test/android/") + name, Http::Never());
  Apply("fast");
  for (const char* name : {"slow1", "slow2", "slow3", "slow4"}) Apply(name);
  StepFrames(1);
  EXPECT_EQ(http->requests().size(), 2u);  // fast and slow1
  ASSERT_TRUE(StepUntil([&] { return !calls.empty(); }));
  EXPECT_EQ(calls, (std::vector<std::string>{"fast:3:ok"}));
  EXPECT_EQ(http->requests().size(), 2u);
  StepFrames(1);  // the sweep removes it: limit 3, one active, so two more start
  EXPECT_EQ(helper.maxRequest(), 3);
  EXPECT_EQ(http->requests().size(), 4u);
}

TEST_F(DownloadTest, EachFailureLowersTheLimitByOneButNeverBelowOne) {
  BootIdle();
  http->On("http://cdn.test/android/bad", Http::Status(500));
  Apply("bad");
  // The fourth attempt starts once the third failure was swept and its back-off has passed.
  ASSERT_TRUE(StepUntil([&] { return http->CountRequests("http://cdn.test/android/bad") == 4; }));
  EXPECT_EQ(helper.maxRequest(), 7);
  // Six more failures, the back-off's waits growing (to some 30 s).
  EXPECT_TRUE(StepUntil([&] { return http->CountRequests("http://cdn.test/android/bad") == 12; }, 60 * 300));
  EXPECT_EQ(helper.maxRequest(), 1);
  EXPECT_TRUE(calls.empty());  // failures never reach the callback; they are retried
}

TEST_F(DownloadTest, DelayedRecordsTakePlacesOfTheBudget) {
  BootIdle();
  helper.SetMaxRequest(3);
  for (const char* name : {"d1", "d2", "r1", "r2"}) {
    http->On(std::string("http://cdn.test/android/") + name, Http::Never());
    Apply(name);
  }
  helper.cache()[0]->delayReload = 10;
  helper.cache()[1]->delayReload = 10;
  StepFrames(1);
  ASSERT_EQ(http->requests().size(), 1u);
  EXPECT_EQ(http->requests()[0].url, "http://cdn.test/android/r1");
}

TEST_F(DownloadTest, BackgroundModeSchedulesOnEveryThirtiethFrameAndCountsNothing) {
  BootIdle();
  ResUpdateHelper::instance().set_state(UpdateState::StateStart);  // an update in the foreground
  VersionHelper::instance().set_state(VersionState::StateNone);
  helper.set_isDownLoadSplitRes(true);
  http->On("http://cdn.test/android/bg", Http::Status(404));
  Apply("bg");
  StepFrames(29);
  EXPECT_TRUE(http->requests().empty());
  StepFrames(1);
  EXPECT_EQ(http->requests().size(), 1u);
  StepFrames(60);
  EXPECT_EQ(VersionHelper::instance().state(), VersionState::StateNone);  // failures leave it alone
  EXPECT_EQ(helper.GetSpeed(), 0);
  EXPECT_EQ(helper.totalDownSize(), 0u);
}

TEST_F(DownloadTest, ThePauseSwitchHoldsEveryStartUntilACallerEndsIt) {
  BootIdle();
  http->On("http://cdn.test/android/p", Http::Body("1234"));
  helper.set_isRequestRes(true);
  Apply("p");
  StepFrames(10);  // late frames run too, and do not end the pause
  EXPECT_TRUE(http->requests().empty());
  helper.set_isRequestRes(false);
  StepFrames(6);
  EXPECT_EQ(calls, (std::vector<std::string>{"p:4:ok"}));
  EXPECT_EQ(helper.totalDownSize(), 4u);
}

TEST_F(DownloadTest, LengthChecksPassMatchingBodiesAndRetryMismatchesAfterOneErrorCallback) {
  BootIdle();
  http->On("http://cdn.test/android/short", Http::Body("abc"));
  http->On("http://cdn.test/android/short", Http::Body("abcd"));
  http->On("http://cdn.test/android/any", Http::Body(""));
  Apply("short", 20, 4);
  Apply("any", 20, 0);
  StepFrames(30);
  EXPECT_EQ(calls, (std::vector<std::string>{"short:3:error", "any:0:ok", "short:4:ok"}));
}

TEST_F(DownloadTest, AfterRepairNoCallbackRunsAndNothingStarts) {
  BootIdle();
  Http::Reply slow = Http::Body(std::string(1000, 'x'));
  slow.bytesPerFrame = 100;
  http->On("http://cdn.test/android/slow", slow);
  http->On("http://cdn.test/android/later", Http::Body("x"));
  Apply("slow");
  StepFrames(3);
  helper.isRepair = true;
  Apply("later");
  StepFrames(30);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(http->CountRequests("http://cdn.test/android/later"), 0u);
}

TEST_F(DownloadTest, ParallelFailuresOnOneAddressRotateItOnce) {
  BootWithThreeCdns();
  for (const char* name : {"x", "y"}) http->On(std::string("http://a.test/") + name, Http::Status(503));
  for (const char* name : {"x", "y"}) http->On(std::string("http://b.test/") + name, Http::Body("ok"));
  Apply("x");
  Apply("y");
  ASSERT_TRUE(StepUntil([&] { return http->CountRequests("http://b.test/x") == 1; }));
  EXPECT_EQ(GameSetup::instance()->GetCdnIndex(), 1);
  StepFrames(30);
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_EQ(GameSetup::instance()->GetCdnIndex(), 1);
}

TEST_F(DownloadTest, ASelfRetryingDownloadReportsOnceRotatesOnEachFailureAndEndsInOneCallback) {
  BootWithThreeCdns();
  for (const char* host : {"a", "b", "c"}) http->On(std::string("http://") + host + ".test/list", Http::Failure("Cannot connect to destination host"));
  const size_t eventsBefore = engine->analytics().events().size();
  Apply("list", 10, 0, true);
  // Five failures: two at the fixed delays while addresses remain untried, then the back-off's
  // growing waits (at most 0.5 s, 1 s, 2 s).
  StepFrames(4 * 60);
  const size_t failures = http->requests().size() - 1;  // the first request was the CDN list
  EXPECT_GE(failures, 5u);
  int reports = 0;
  for (size_t i = eventsBefore; i < engine->analytics().events().size(); ++i) {
    const auto& e = engine->analytics().events()[i];
    if (e.properties["step_type"] == 410) {
      ++reports;
      EXPECT_EQ(e.properties["ext_string"], "Error : Cannot connect to destination host");
    }
  }
  EXPECT_EQ(reports, 1);
  // One request in flight at a time, the failed ones released, one step alive.
  EXPECT_LE(http->liveTransfers(), 1u);
  EXPECT_EQ(helper.loading().size(), 1u);
  // Rotation: the requests walk the three addresses in turn.
  for (size_t i = 1; i + 1 < http->requests().size(); ++i) {
    EXPECT_NE(http->requests()[i].url.substr(0, 12), http->requests()[i + 1].url.substr(0, 12));
  }
  http->On("http://a.test/list", Http::Body("L"));
  http->On("http://b.test/list", Http::Body("L"));
  http->On("http://c.test/list", Http::Body("L"));
  ASSERT_TRUE(StepUntil([&] { return !calls.empty(); }, 60 * 60));
  StepFrames(30);
  EXPECT_EQ(calls, (std::vector<std::string>{"list:1:ok"}));
}

// Seventy bodies of 64 MiB: the completed and the speed counters go past 4 GiB.
TEST_F(DownloadTest, ByteCountersHoldUpdatesLargerThanFourGibibytes) {
  BootIdle();
  constexpr int32_t kBody = 64 * 1024 * 1024;
  constexpr int64_t kTotal = 70 * int64_t{kBody};
  for (int i = 0; i < 70; ++i) {
    helper.AddDownloadedSize(kBody);
    helper.AddDownloadedSizeForSpeed(kBody);
  }
  EXPECT_EQ(helper.totalDownSize(), kTotal);
  EXPECT_EQ(helper.GetSpeed(), 3 * kTotal);
  EXPECT_EQ(helper.GetSpeed(), 0);
}

// A body that outgrows what its download may be: the request ends as soon as it does, as a failed
// attempt of its step (the next CDN address, the plain step's limit one lower), and the body is
// never handed over. The limit is the expected size when there is one, else the caller's maximum.
struct OversizedBody {
  const char* name;
  bool isReqVersion;
  int64_t fileSize;
  int64_t maxBodySize;
  uint64_t limit;          // what the request is sent with
  bool lowersTheLimit;     // plain steps go back to the waiting list
  friend void PrintTo(const OversizedBody& c, std::ostream* os) { *os << c.name; }
};

class DownloadOversizedTest : public DownloadTest, public ::testing::WithParamInterface<OversizedBody> {};

TEST_P(DownloadOversizedTest, ABodyOverItsLimitEndsTheAttemptAndIsNeverHandedOver) {
  const OversizedBody& c = GetParam();
  BootWithThreeCdns();
  http->On("http://a.test/big", Http::Body(std::string(c.limit * 1000, 'x')));
  http->On("http://b.test/big", Http::Body(std::string(c.limit, 'y')));
  const size_t eventsBefore = engine->analytics().events().size();
  helper.Apply("big", Record(), std::string("big"), 10, c.fileSize, c.isReqVersion, c.maxBodySize);
  ASSERT_TRUE(StepUntil([&] { return http->CountRequests("http://b.test/big") == 1; }));
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(GameSetup::instance()->GetCdnIndex(), 1);
  EXPECT_EQ(helper.maxRequest(), c.lowersTheLimit ? 9 : 10);
  for (const auto& request : http->requests()) {
    if (request.url.ends_with("/big")) {
      EXPECT_EQ(request.maxBodyBytes, c.limit) << request.url;
    }
  }
  ASSERT_TRUE(StepUntil([&] { return !calls.empty(); }));
  EXPECT_EQ(calls, std::vector<std::string>{"big:" + std::to_string(c.limit) + ":ok"});
  if (c.isReqVersion) {
    const auto& events = engine->analytics().events();
    ASSERT_GT(events.size(), eventsBefore);
    bool reported = false;
    for (size_t i = eventsBefore; i < events.size(); ++i) {
      if (events[i].properties["step_type"] == 410) {
        reported = true;
        EXPECT_EQ(events[i].properties["ext_string"], "Error : Body exceeds " + std::to_string(c.limit) + " bytes");
      }
    }
    EXPECT_TRUE(reported);
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, DownloadOversizedTest,
                         ::testing::Values(OversizedBody{"PlainStepWithASize", false, 20, 0, 20, true},
                                           OversizedBody{"PlainStepSizeBeforeMaximum", false, 20, 500, 20, true},
                                           OversizedBody{"SelfRetryingStepWithAMaximum", true, 0, 16, 16, false},
                                           OversizedBody{"SelfRetryingStepWithASize", true, 16, 0, 16, false}),
                         [](const auto& test) { return std::string(test.param.name); });

// When a finished transfer is handed over and its slot refilled, in frames after the transfer
// ended: the fast lane does both in the frame it ends; without it, the step sees the end at its
// next poll (every 0.05 s, three frames) and the slot is refilled by the next frame's sweep.
struct LaneCase {
  const char* name;
  bool lane;
  int delayFrames;  // the transfer ends this many frames after the one it started in
  int handedOver;   // frames from the end of the transfer to its callback
  int nextStarts;   // frames from the end of the transfer to the next file's start
  friend void PrintTo(const LaneCase& c, std::ostream* os) { *os << c.name; }
};

class DownloadLaneTest : public DownloadTest, public ::testing::WithParamInterface<LaneCase> {
 protected:
  engine::EngineOptions Options() override {
    auto options = DownloadTest::Options();
    if (GetParam().lane) options.buildSettings.Set("downloadFastLane", "1");
    return options;
  }
};

TEST_P(DownloadLaneTest, AFinishedTransferIsHandedOverAndItsSlotRefilled) {
  const LaneCase& c = GetParam();
  BootIdle();
  helper.SetMaxRequest(1);
  Http::Reply first = Http::Body("abcd");
  first.delayFrames = c.delayFrames;
  http->On("http://cdn.test/android/first", first);
  http->On("http://cdn.test/android/second", Http::Never());
  Apply("first");
  Apply("second");
  StepFrames(1);
  ASSERT_EQ(http->requests().size(), 1u);
  const int64_t ended = engine::Time::frameCount() + c.delayFrames;
  int64_t handedOver = -1;
  int64_t nextStarts = -1;
  for (int i = 0; i < 20 && nextStarts < 0; ++i) {
    StepFrames(1);
    if (handedOver < 0 && !calls.empty()) handedOver = engine::Time::frameCount();
    if (http->requests().size() == 2) nextStarts = engine::Time::frameCount();
  }
  EXPECT_EQ(calls, std::vector<std::string>{"first:4:ok"});
  EXPECT_EQ(handedOver - ended, c.handedOver);
  EXPECT_EQ(nextStarts - ended, c.nextStarts);
  EXPECT_EQ(helper.maxRequest(), 2);  // the counters move as without the lane
  EXPECT_EQ(helper.totalDownSize(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Lanes, DownloadLaneTest,
                         ::testing::Values(LaneCase{"LaneOnEndsInTheNextFrame", true, 1, 0, 0},
                                           LaneCase{"LaneOnEndsBetweenPolls", true, 2, 0, 0},
                                           LaneCase{"LaneOnEndsAtAPoll", true, 3, 0, 0},
                                           LaneCase{"LaneOffEndsInTheNextFrame", false, 1, 2, 3},
                                           LaneCase{"LaneOffEndsBetweenPolls", false, 2, 1, 2},
                                           LaneCase{"LaneOffEndsAtAPoll", false, 3, 0, 1}),
                         [](const auto& test) { return std::string(test.param.name); });

// A download queued during a frame, after the scheduler has run (as the file list is queued by
// the version checker's step): the fast lane starts it in that frame's late step, with no slot
// freed in the frame; without the lane it waits for the next frame's scheduler.
struct QueuedInFrameCase {
  const char* name;
  bool lane;
  size_t startedInTheLateStep;  // requests sent once the late step has run
  friend void PrintTo(const QueuedInFrameCase& c, std::ostream* os) { *os << c.name; }
};

class DownloadQueuedInFrameTest : public DownloadTest, public ::testing::WithParamInterface<QueuedInFrameCase> {
 protected:
  engine::EngineOptions Options() override {
    auto options = DownloadTest::Options();
    if (GetParam().lane) options.buildSettings.Set("downloadFastLane", "1");
    return options;
  }
};

TEST_P(DownloadQueuedInFrameTest, ADownloadQueuedAfterTheSchedulerStartsInTheLateStepOnlyWithTheLane) {
  BootIdle();
  http->On("http://cdn.test/android/running", Http::Never());
  http->On("http://cdn.test/android/queued", Http::Never());
  Apply("running");
  StepFrames(1);
  ASSERT_EQ(http->requests().size(), 1u);
  helper.OnUpdate();
  Apply("queued");
  helper.OnLateUpdate();
  EXPECT_EQ(http->requests().size(), GetParam().startedInTheLateStep);
  StepFrames(1);
  EXPECT_EQ(http->requests().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Lanes, DownloadQueuedInFrameTest,
                         ::testing::Values(QueuedInFrameCase{"LaneOn", true, 2}, QueuedInFrameCase{"LaneOff", false, 1}),
                         [](const auto& test) { return std::string(test.param.name); });

class DownloadFastLaneTest : public DownloadTest {
 protected:
  engine::EngineOptions Options() override {
    auto options = DownloadTest::Options();
    options.buildSettings.Set("downloadFastLane", "1");
    return options;
  }
};

// The lane's slots on the network side: downloads beyond the limit wait there, never more than
// the limit run, and each frame hands over at most the lane's number of finished downloads, the
// rest in the next frames.
TEST_F(DownloadFastLaneTest, TheLaneRunsNoMoreThanTheLimitAndHandsOverABoundedNumberPerFrame) {
  BootIdle();
  helper.SetMaxRequest(4);
  helper.SetLaneCompletionsPerFrame(3);
  for (int i = 0; i < 12; ++i) {
    http->On("http://cdn.test/android/f" + std::to_string(i), Http::Body("abcd"));
    Apply("f" + std::to_string(i));
  }
  StepFrames(1);
  EXPECT_EQ(http->activeCount(), 4u);
  EXPECT_EQ(http->parkedCount(), 8u);
  size_t handed = 0;
  bool capReached = false;
  for (int frame = 0; frame < 30 && calls.size() < 12; ++frame) {
    StepFrames(1);
    EXPECT_LE(calls.size() - handed, 3u);
    capReached = capReached || calls.size() - handed == 3;
    handed = calls.size();
    EXPECT_LE(http->activeCount(), static_cast<size_t>(helper.maxRequest()));
  }
  EXPECT_EQ(calls.size(), 12u);
  EXPECT_TRUE(capReached);
  EXPECT_EQ(http->requests().size(), 12u);
  EXPECT_EQ(helper.totalDownSize(), 48u);
  EXPECT_EQ(helper.maxRequest(), 10);
  EXPECT_TRUE(helper.loading().empty());
}

// The lane's starts are bounded per frame too, across its two passes: a window filled from empty
// is started over several frames, in queue order, and no more run at once than the limit.
TEST_F(DownloadFastLaneTest, TheLaneStartsABoundedNumberOfDownloadsPerFrame) {
  BootIdle();
  helper.SetMaxRequest(4);
  helper.SetLaneStartsPerFrame(3);
  for (int i = 0; i < 8; ++i) {
    http->On("http://cdn.test/android/f" + std::to_string(i), Http::Never());
    Apply("f" + std::to_string(i));
  }
  for (size_t frame = 1; frame <= 3; ++frame) {
    StepFrames(1);
    EXPECT_EQ(helper.loading().size(), std::min<size_t>(3 * frame, 8)) << "frame " << frame;
    EXPECT_EQ(http->activeCount() + http->parkedCount(), helper.loading().size()) << "frame " << frame;
    EXPECT_LE(http->activeCount(), 4u);
  }
  ASSERT_EQ(http->requests().size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(http->requests()[i].url, "http://cdn.test/android/f" + std::to_string(i));
}

// A frame that has worked the lane's budget already (a disk that makes each handover slow) still
// starts one download and hands over one, so the update goes on, one of each per frame.
TEST_F(DownloadFastLaneTest, AFrameOverItsBudgetStartsOneDownloadAndHandsOverOne) {
  BootIdle();
  helper.SetMaxRequest(4);
  for (int i = 0; i < 6; ++i) {
    http->On("http://cdn.test/android/f" + std::to_string(i), Http::Body("abcd"));
    Apply("f" + std::to_string(i));
  }
  engine::Engine::Get().clock().SetFrameWork(HttpDownLoadHelper::kLaneFrameBudgetSeconds);
  size_t started = 0, handed = 0;
  for (int frame = 0; frame < 60 && calls.size() < 6; ++frame) {
    StepFrames(1);
    EXPECT_LE(http->requests().size() - started, 1u) << "frame " << frame;
    EXPECT_LE(calls.size() - handed, 1u) << "frame " << frame;
    started = http->requests().size();
    handed = calls.size();
  }
  engine::Engine::Get().clock().SetFrameWork(0);
  EXPECT_EQ(calls.size(), 6u);
  EXPECT_EQ(helper.totalDownSize(), 24u);
}

// When an address fails, the downloads that still wait on the network side for it are withdrawn
// and sent again for the next address, without counting as attempts; the one a freed slot began
// before the main thread saw the failure fails there and rotates nothing more.
TEST_F(DownloadFastLaneTest, TheLaneWithdrawsWaitingDownloadsWhenTheAddressMovesOn) {
  BootWithThreeCdns();
  helper.SetMaxRequest(1);
  for (const char* name : {"x", "y", "z", "w"}) {
    http->On(std::string("http://a.test/") + name, Http::Status(503));
    http->On(std::string("http://b.test/") + name, Http::Body("ok"));
    Apply(name);
  }
  ASSERT_TRUE(StepUntil([&] { return calls.size() == 4; }));
  EXPECT_EQ(GameSetup::instance()->GetCdnIndex(), 1);
  EXPECT_EQ(http->CountRequests("http://a.test/x"), 1u);
  EXPECT_EQ(http->CountRequests("http://a.test/y"), 1u);  // began in the slot x freed
  EXPECT_EQ(http->CountRequests("http://a.test/z"), 0u);
  EXPECT_EQ(http->CountRequests("http://a.test/w"), 0u);
  for (const char* name : {"x", "y", "z", "w"}) EXPECT_EQ(http->CountRequests(std::string("http://b.test/") + name), 1u);
}

// The ceiling of the parallel limit follows the protocol of the CDN's answers: over HTTP/1.1 the
// limit climbs to 10 and stays; once the address answers over HTTP/2 it climbs on, one per
// success, to "http2MaxInFlight" (64 by default), never running more at once, with the fast lane's
// slots on the network side as without them. The prior-knowledge setting reaches every request.
struct CeilingCase {
  const char* name;
  bool lane;
  int httpVersion;            // of every answer
  const char* maxInFlight;    // the build setting "http2MaxInFlight"; null: not set
  bool priorKnowledge;        // the build setting "cdnHttp2PriorKnowledge" = "1"
  int ceiling;                // what the limit reaches, and the most requests running at once
  friend void PrintTo(const CeilingCase& c, std::ostream* os) { *os << c.name; }
};

class DownloadCeilingTest : public DownloadTest, public ::testing::WithParamInterface<CeilingCase> {
 protected:
  engine::EngineOptions Options() override {
    auto options = DownloadTest::Options();
    const CeilingCase& c = GetParam();
    if (c.lane) options.buildSettings.Set("downloadFastLane", "1");
    if (c.maxInFlight != nullptr) options.buildSettings.Set("http2MaxInFlight", c.maxInFlight);
    if (c.priorKnowledge) options.buildSettings.Set("cdnHttp2PriorKnowledge", "1");
    return options;
  }
};

TEST_P(DownloadCeilingTest, TheLimitClimbsOnePerSuccessToTheCeilingOfTheAnswersProtocol) {
  const CeilingCase& c = GetParam();
  BootIdle();
  constexpr int kFiles = 1000;
  Http::Reply answer = Http::Body("abcd");
  answer.httpVersion = c.httpVersion;
  for (int i = 0; i < kFiles; ++i) {
    http->On("http://cdn.test/android/f" + std::to_string(i), answer);
    Apply("f" + std::to_string(i));
  }
  size_t peak = 0;
  const int limitBefore = helper.maxRequest();
  for (int frame = 0; frame < 600 && calls.size() < kFiles; ++frame) {
    StepFrames(1);
    peak = std::max(peak, http->activeCount());
    ASSERT_LE(http->activeCount(), static_cast<size_t>(helper.maxRequest())) << "frame " << frame;
    ASSERT_LE(helper.maxRequest(), c.ceiling) << "frame " << frame;
    // One up per success: never more than the downloads handed over so far.
    ASSERT_LE(helper.maxRequest() - limitBefore, static_cast<int>(calls.size())) << "frame " << frame;
  }
  ASSERT_EQ(calls.size(), static_cast<size_t>(kFiles));
  StepFrames(1);
  EXPECT_EQ(helper.maxRequest(), c.ceiling);
  EXPECT_EQ(helper.limitCeiling(), c.ceiling);
  EXPECT_EQ(peak, static_cast<size_t>(c.ceiling));
  EXPECT_EQ(helper.totalDownSize(), 4u * kFiles);
  EXPECT_EQ(http->requests().size(), static_cast<size_t>(kFiles));
  for (const auto& request : http->requests()) EXPECT_EQ(request.http2PriorKnowledge, c.priorKnowledge) << request.url;
}

INSTANTIATE_TEST_SUITE_P(
    Protocols, DownloadCeilingTest,
    ::testing::Values(CeilingCase{"Http1LaneOff", false, 1, nullptr, false, 10},
                      CeilingCase{"Http1LaneOn", true, 1, nullptr, false, 10},
                      CeilingCase{"Http1WithTheSettingStaysAtTen", true, 1, "64", true, 10},
                      CeilingCase{"Http2LaneOff", false, 2, nullptr, false, 64},
                      CeilingCase{"Http2LaneOn", true, 2, nullptr, true, 64},
                      CeilingCase{"Http2TheSettingsNumber", true, 2, "24", false, 24},
                      CeilingCase{"Http2ANumberPastTheStreamsIsCut", false, 2, "100000", false, engine::kHttpMaxStreams},
                      CeilingCase{"Http2ANumberBelowTenKeepsTen", false, 2, "3", false, 10},
                      CeilingCase{"Http2NotANumberIsTheDefault", true, 2, "many", false, 64}),
    [](const auto& test) { return std::string(test.param.name); });

// Once HTTP/2 has raised the ceiling, failures still bring the limit down one by one.
TEST_F(DownloadFastLaneTest, OverHttp2FailuresStillLowerTheLimitOneByOne) {
  BootIdle();
  Http::Reply answer = Http::Body("ok");
  answer.httpVersion = 2;
  for (int i = 0; i < 200; ++i) {
    http->On("http://cdn.test/android/f" + std::to_string(i), answer);
    Apply("f" + std::to_string(i));
  }
  ASSERT_TRUE(StepUntil([&] { return calls.size() == 200; }));
  StepFrames(1);
  ASSERT_EQ(helper.maxRequest(), 64);
  Http::Reply refused = Http::Status(500);
  refused.httpVersion = 2;
  http->On("http://cdn.test/android/bad", refused);
  Apply("bad");
  ASSERT_TRUE(StepUntil([&] { return http->CountRequests("http://cdn.test/android/bad") == 4; }, 60 * 30));
  EXPECT_EQ(helper.maxRequest(), 61);
  EXPECT_EQ(helper.limitCeiling(), 64);  // the address still speaks HTTP/2
}

// What brings the ceiling back to 10 once the current address has raised it: the address moving
// on to one that has not answered over HTTP/2 (the limit is cut to 10 at once), or an answer of
// the same address over HTTP/1.1 (a CDN that changed its mind).
struct CeilingFallCase {
  const char* name;
  bool rotate;  // a.test fails and b.test answers over HTTP/1.1; else a.test answers over HTTP/1.1
  friend void PrintTo(const CeilingFallCase& c, std::ostream* os) { *os << c.name; }
};

class DownloadCeilingFallTest : public DownloadTest, public ::testing::WithParamInterface<CeilingFallCase> {
 protected:
  engine::EngineOptions Options() override {
    auto options = DownloadTest::Options();
    options.buildSettings.Set("downloadFastLane", "1");
    return options;
  }
};

TEST_P(DownloadCeilingFallTest, TheCeilingFallsBackToTenAndCutsTheLimit) {
  BootWithThreeCdns();
  Http::Reply http2 = Http::Body("ok");
  http2.httpVersion = 2;
  for (int i = 0; i < 200; ++i) {
    http->On("http://a.test/f" + std::to_string(i), http2);
    Apply("f" + std::to_string(i));
  }
  ASSERT_TRUE(StepUntil([&] { return calls.size() == 200; }));
  StepFrames(1);
  ASSERT_EQ(helper.maxRequest(), 64);
  for (int i = 0; i < 40; ++i) {
    const std::string name = "g" + std::to_string(i);
    if (GetParam().rotate) {
      http->On("http://a.test/" + name, Http::Status(503));
      http->On("http://b.test/" + name, Http::Body("ok"));
    } else {
      http->On("http://a.test/" + name, Http::Body("ok"));
    }
    Apply(name);
  }
  for (int frame = 0; frame < 600 && calls.size() < 240; ++frame) {
    StepFrames(1);
    // Cut in the frame it falls, before anything more starts.
    if (GameSetup::instance()->GetCdnIndex() != 0 || calls.size() > 200) {
      ASSERT_LE(helper.maxRequest(), 10) << "frame " << frame;
    }
  }
  ASSERT_EQ(calls.size(), 240u);
  EXPECT_EQ(GameSetup::instance()->GetCdnIndex(), GetParam().rotate ? 1 : 0);
  StepFrames(1);
  EXPECT_EQ(helper.limitCeiling(), 10);
  EXPECT_EQ(helper.maxRequest(), 10);
}

INSTANTIATE_TEST_SUITE_P(Causes, DownloadCeilingFallTest,
                         ::testing::Values(CeilingFallCase{"TheAddressMovesOn", true},
                                           CeilingFallCase{"TheAddressAnswersOverHttp1", false}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tevo

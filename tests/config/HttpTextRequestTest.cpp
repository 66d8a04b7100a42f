// The toolbox's text request and the boot's CDN list request, on the scripted HTTP backend.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot/GlobalAOT.h"
#include "boot/Main.h"
#include "boot/SetupAOT.h"
#include "boot/StateMachine.h"
#include "common/BootScene.h"
#include "common/EngineFixture.h"
#include "config/GameSetup.h"
#include "config/UtilityAOT.h"
#include "update/ResUpdateState.h"

namespace tevo {
namespace {

using engine::LogLevel;
using Http = test::ScriptedHttpBackend;

// Runs UtilityAOT::ApplyHttpTxt and the boot's own list request against scripted answers. A test
// boots a scene from a JSON setup, scripts an answer per address with http->On, steps frames, then
// reads either the callback record in calls or the requests the backend kept. Time moves by
// StepFrames, so waits and time-outs are counted in frames. The constant is the list address the
// boot asks for, given the configHost that Options sets.
constexpr const char* kList = "https://config.test/config/android4/varnek_urls.txt";

class TextRequestTest : public test::EngineFixture {
 protected:
  TextRequestTest() { scripted = true; }

  // Adds to the base fixture's options instead of replacing them. The host here is also the start
  // of kList, so the two change together.
  engine::EngineOptions Options() override {
    auto options = EngineFixture::Options();
    options.buildSettings.Set("configHost", "https://config.test");
    return options;
  }

  void Boot(const std::string& setup) {
    engine->LoadScene(test::BootScene(setup));
    StepFrames(1);
  }

  // Every callback the requests made, in order.
  std::vector<std::string> calls;
  // Both callbacks are given text; anything else is recorded as "<not text>".
  static std::string Text(const UtilityAOT::ObjectValue& value) {
    // A value that reports both kinds counts as not text too, so a number cannot pass as its
    // digits.
    return value.IsText() && !value.IsNumber() ? value.text() : "<not text>";
  }
  UtilityAOT::ObjectHandler OnBody() {
    return [this](const UtilityAOT::ObjectValue& v) { calls.push_back("body:" + Text(v)); };
  }
  UtilityAOT::ObjectHandler OnError() {
    return [this](const UtilityAOT::ObjectValue& v) { calls.push_back("error:" + Text(v)); };
  }
};

TEST_F(TextRequestTest, EachRequestEndsInExactlyOneCallbackInALaterFrame) {
  Boot(R"({"useSdk": false})");
  http->On("http://a/ok", Http::Body("hello"));
  http->On("http://a/empty", Http::Body(""));
  http->On("http://a/missing", Http::Status(404, "not here"));
  http->On("http://a/down", Http::Failure("Cannot connect to destination host"));
  for (const char* path : {"ok", "empty", "missing", "down"}) {
    UtilityAOT::ApplyHttpTxt(std::string("http://a/") + path, OnBody(), OnError());
  }
  // No callback may run inside ApplyHttpTxt itself, not even for a request that is bound to fail.
  EXPECT_TRUE(calls.empty());
  StepFrames(5);
  // An empty body is still a success and gives "body:" with nothing after it. The 404 reaches the
  // error callback as its status line, without the body "not here".
  EXPECT_EQ(calls, (std::vector<std::string>{"body:hello", "body:", "error:HTTP/1.1 404 Not Found",
                                             "error:Cannot connect to destination host"}));
  EXPECT_TRUE(log.Contains(LogLevel::Error, "==== StartHttpRequestTxt : HTTP/1.1 404 Not Found, http://a/missing?"));
  EXPECT_EQ(http->activeCount(), 0u);
}

TEST_F(TextRequestTest, RequestsCarryTheTextHeaderTheTimeOutAndADistinctCacheBustingQuery) {
  Boot(R"({"useSdk": false})");
  http->On("http://a/list", Http::Body("x"));
  UtilityAOT::ApplyHttpTxt("http://a/list", OnBody(), OnError());
  // The query comes from the clock, so a frame passes between the two requests before their
  // addresses are compared.
  StepFrames(1);
  UtilityAOT::ApplyHttpTxt("http://a/list", OnBody(), OnError());
  ASSERT_EQ(http->requests().size(), 2u);
  const auto& first = http->requests()[0];
  EXPECT_EQ(first.Header("Content-Type"), "text");
  EXPECT_EQ(first.timeoutSeconds, 30);
  // Searching backwards from position 0 can only match at the start, which makes this a prefix
  // check.
  EXPECT_EQ(first.url.rfind("http://a/list?", 0), 0u);
  EXPECT_NE(first.url, http->requests()[1].url);
  // The query is the local date-time in ticks.
  EXPECT_GT(std::stoll(first.url.substr(first.url.find('?') + 1)), 638'396'640'000'000'000);
}

TEST_F(TextRequestTest, AServerThatNeverAnswersEndsInTheErrorCallbackAfterThirtySeconds) {
  Boot(R"({"useSdk": false})");
  http->On("http://a/slow", Http::Never());
  UtilityAOT::ApplyHttpTxt("http://a/slow", OnBody(), OnError());
  // At 60 frames a second this is 1740 frames, or 29 seconds, just inside the limit of 30; the 120
  // frames after it reach 31.
  StepFrames(29 * 60);
  EXPECT_TRUE(calls.empty());
  StepFrames(2 * 60);
  EXPECT_EQ(calls, (std::vector<std::string>{"error:Request timeout"}));
}

TEST_F(TextRequestTest, WithTheSdkTheCdnListIsRetriedEveryHalfSecondUntilItArrives) {
  GlobalAOT::set_initSdk(true);  // the SDK has reported its initialisation already
  engine->prefs().SetString("opengm", "1");
  const std::string list = "ResDownLoadRel=https://cdn-a.test/\nResDownLoadRel=https://cdn-b.test/\n";
  // Answers for one address are used up in turn: three failures, then the list for the fourth
  // request. They are scripted before Boot, because the boot sends its request by itself.
  for (int i = 0; i < 3; ++i) http->On(kList, Http::Failure("Cannot connect to destination host"));
  http->On(kList, Http::Body(list));
  Boot(R"({"useSdk": true, "version": 100})");
  ASSERT_NE(Main::main(), nullptr);
  EXPECT_FALSE(Main::main()->begin());
  EXPECT_EQ(StateMachine::instance().activeState(), nullptr);

  // Three retries take about 1.55 seconds, so the rest of these 5 seconds shows that no request
  // follows once the list has arrived.
  StepFrames(5 * 60);
  ASSERT_EQ(http->CountRequests(kList), 4u);
  const auto& requests = http->requests();
  for (size_t i = 1; i < requests.size(); ++i) {
    // Each retry starts half a second (plus the frame the failure took to arrive) after the last.
    EXPECT_NEAR(requests[i].startTime - requests[i - 1].startTime, 0.5 + 1.0 / 60, 2.0 / 60);
  }
  EXPECT_TRUE(Main::main()->begin());
  // The cast gives null for a missing state as well as for one of another type, so one check
  // covers both.
  EXPECT_NE(dynamic_cast<ResUpdateState*>(StateMachine::instance().activeState()), nullptr);
  EXPECT_EQ(GameSetup::instance()->GetCurCdns(), (std::vector<std::string>{"https://cdn-a.test/", "https://cdn-b.test/"}));
  const auto entries = log.entries();
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const engine::LogEntry& e) { return e.message == "----------- ResUpdateState OnEnter"; }),
            1);
}

TEST_F(TextRequestTest, WithoutTheSdkNoListIsRequestedAndTheSceneSetupHolds) {
  Boot(R"({"useSdk": false, "cdnUrl": "http://dev.test:8083/"})");
  EXPECT_TRUE(http->requests().empty());
  EXPECT_TRUE(Main::main()->begin());
  EXPECT_EQ(GameSetup::instance()->GetCdnUrl(), "http://dev.test:8083/");
}

}  // namespace
}  // namespace tevo

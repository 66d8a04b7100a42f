// The SDK callback hub: every callback reaches the handler set for it and no other, the init
// callbacks keep the initialised flags, and a login during pre-login is parked, not delivered.

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "boot/GlobalAOT.h"
#include "common/EngineFixture.h"
#include "common/ScopedTimeZone.h"
#include "engine/GameObject.h"
#include "engine/PublisherNativeSdk.h"
#include "engine/Time.h"
#include "sdk/SDKListenerOrvan.h"
#include "sdk/SDKInterface.h"
#include "sdk/ovsdk/OvSDK.h"

namespace tevo {
namespace {

using engine::GameObject;
using engine::PublisherNativeSdk;

// One argument for a callback of each payload kind: an empty record, or text naming the callback.
template <class Payload>
ovsdk::OvArg<Payload> SamplePayload(const char*) {
  // Value-initialised, so such a sample can be recognised by its type but not by its content.
  return Payload{};
}
// For raw text the argument is a std::string, which can carry the stem, so the check can compare
// the content as well.
template <>
std::string SamplePayload<ovsdk::OvRawText>(const char* stem) {
  return std::string("raw ") + stem;
}

// What a handler heard: the callback's stem and its payload (empty for an Action).
struct Heard {
  std::string stem;
  // Keeps the payload with its own type, so a test can cast it back and fail on a wrong type.
  std::any payload;
};

// Per callback: its stem, whether it is an Action, how to set a handler that records into
// `heard`, and how to invoke the override with a sample payload.
struct HubCallback {
  const char* stem;
  bool action;
  std::function<void(SDKListenerOrvan&, std::vector<Heard>&)> setRecorder;
  std::function<void(SDKListenerOrvan&)> invoke;
  std::function<bool(const std::any&)> holdsSample;  // the payload is what `invoke` passed
  std::function<void(SDKListenerOrvan&, std::function<void()>)> setBody;  // a handler that runs the body
  std::function<void(SDKListenerOrvan&)> clear;                           // the setter with no handler
};

std::vector<HubCallback> HubCallbacks() {
  std::vector<HubCallback> rows;
#define HUB_TEST_ACTION(Stem, Slot)                                                                           \
  rows.push_back({#Stem, true,                                                                                \
                  [](SDKListenerOrvan& hub, std::vector<Heard>& heard) {                                      \
                    hub.SetOn##Stem([&heard] { heard.push_back({#Stem, {}}); });                              \
                  },                                                                                          \
                  [](SDKListenerOrvan& hub) { hub.On##Stem(); }, [](const std::any& p) { return !p.has_value(); },     \
                  [](SDKListenerOrvan& hub, std::function<void()> body) { hub.SetOn##Stem([body] { body(); }); },    \
                  [](SDKListenerOrvan& hub) { hub.SetOn##Stem(nullptr); }});
#define HUB_TEST_HANDLE(Stem, Payload, Slot)                                                                    \
  rows.push_back({#Stem, false,                                                                                 \
                  [](SDKListenerOrvan& hub, std::vector<Heard>& heard) {                                        \
                    hub.SetOn##Stem([&heard](const std::any& p) { heard.push_back({#Stem, p}); });              \
                  },                                                                                            \
                  [](SDKListenerOrvan& hub) { hub.On##Stem(SamplePayload<ovsdk::Payload>(#Stem)); },            \
                  [](const std::any& p) {                                                                       \
                    if constexpr (std::is_same_v<ovsdk::Payload, ovsdk::OvRawText>) {                           \
                      const auto* text = std::any_cast<std::string>(&p);                                        \
                      return text != nullptr && *text == "raw " #Stem;                                          \
                    } else {                                                                                    \
                      return std::any_cast<ovsdk::Payload>(&p) != nullptr;                                      \
                    }                                                                                           \
                  },                                                                                            \
                  [](SDKListenerOrvan& hub, std::function<void()> body) {                                       \
                    hub.SetOn##Stem([body](const std::any&) { body(); });                                       \
                  },                                                                                            \
                  [](SDKListenerOrvan& hub) { hub.SetOn##Stem(nullptr); }});
  OV_SDK_CALLBACKS(HUB_TEST_ACTION, HUB_TEST_HANDLE)
#undef HUB_TEST_ACTION
#undef HUB_TEST_HANDLE
  return rows;
}

// Set when a handler made by `SelfChangingHandler` is destroyed. The handler reads it after it
// changed its own slot through nothing of its own, since its captures may be gone by then.
bool g_handlerGone = false;
struct HandlerGuard {
  ~HandlerGuard() { g_handlerGone = true; }
};

// What a handler that changed its own slot found afterwards.
struct SelfChange {
  bool ran = false;
  bool goneWhileRunning = false;  // the handler was destroyed before it returned
  std::string label;              // its own captured text, read after the change
};

// A handler body that calls `change` (which clears or replaces this very handler), then notes in
// `out` whether it was destroyed meanwhile, then reads its own captured text: after a destruction
// that read is a use after free, which the address sanitizer reports.
std::function<void()> SelfChangingHandler(const char* stem, std::function<void()> change, SelfChange& out) {
  g_handlerGone = false;
  return [guard = std::make_shared<HandlerGuard>(), label = std::string(stem) + ", a text long enough for the heap",
          change, result = &out] {
    SelfChange* const noted = result;  // copied to the stack while the captures are alive
    const std::string* const own = &label;
    const std::function<void()> changeNow = change;
    noted->ran = true;
    changeNow();
    noted->goneWhileRunning = g_handlerGone;
    noted->label = *own;
  };
}

class SDKListenerOrvanTest : public test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    sdk = PublisherNativeSdk::Install();
    // The object's name is the address that Send uses, so the two must match.
    hub = &GameObject::Create("SdkHub").AddComponent<SDKListenerOrvan>();
  }

  // Takes the route of a native message: a text to a named object and entry. The frame step lets
  // the channel hand it over before the test checks the result.
  void Send(const std::string& entry, const std::string& text) {
    engine->messages().Send("SdkHub", entry, text);
    StepFrames(1);
  }

  std::shared_ptr<PublisherNativeSdk> sdk;
  SDKListenerOrvan* hub = nullptr;
};

TEST_F(SDKListenerOrvanTest, EveryCallbackReachesItsOwnHandlerWithItsPayload) {
  // During pre-login a successful login would be parked, and its handler would hear nothing.
  GlobalAOT::set_isPreLogin(false);
  const std::vector<HubCallback> callbacks = HubCallbacks();
  // The numbers guard the list itself: 73 callbacks, 14 of them actions, which leaves 59 with a
  // payload. Adding or removing a callback means changing them here.
  ASSERT_EQ(callbacks.size(), 73u);
  EXPECT_EQ(std::count_if(callbacks.begin(), callbacks.end(), [](const HubCallback& c) { return c.action; }), 14);

  std::vector<Heard> heard;
  // All the handlers are set before the first callback is invoked. One that went to a wrong slot
  // would then show a foreign stem, and one that reached two would be heard twice.
  for (const HubCallback& c : callbacks) c.setRecorder(*hub, heard);
  for (const HubCallback& c : callbacks) {
    SCOPED_TRACE(c.stem);
    heard.clear();
    c.invoke(*hub);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].stem, c.stem);
    EXPECT_TRUE(c.holdsSample(heard[0].payload));
  }
}

TEST_F(SDKListenerOrvanTest, ACallbackWithoutHandlerIsDroppedAndTheLastHandlerSetWins) {
  const std::vector<HubCallback> callbacks = HubCallbacks();
  for (const HubCallback& c : callbacks) {
    SCOPED_TRACE(c.stem);
    c.invoke(*hub);  // nothing set: nothing happens
    // The hub goes on referring to these vectors after the iteration, so a callback may be invoked
    // only within its own round. PayFail and ShareSuccess get new handlers below before they are
    // sent again.
    std::vector<Heard> first;
    std::vector<Heard> second;
    c.setRecorder(*hub, first);
    c.setRecorder(*hub, second);
    c.invoke(*hub);
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(second.size(), 1u);
  }
  // An empty handler silences the callback again.
  std::vector<Heard> heard;
  hub->SetOnPayFail([&heard](const std::any& p) { heard.push_back({"PayFail", p}); });
  hub->SetOnPayFail(nullptr);
  hub->SetOnShareSuccess([&heard] { heard.push_back({"ShareSuccess", {}}); });
  hub->SetOnShareSuccess(nullptr);
  // Sent through the channel this time, so decoding the text and then finding no handler must also
  // pass quietly.
  Send("CallPayFail", R"({"code":"1","msg":"m"})");
  Send("CallShareSuccess", "");
  EXPECT_TRUE(heard.empty());
}

// One-shot handlers clear or replace themselves from inside: the hub keeps the running handler
// until it returns, lets go of it then, and the next callback reaches the new handler or none.
TEST_F(SDKListenerOrvanTest, AHandlerThatClearsOrReplacesItselfWhileItRunsRunsToItsEnd) {
  GlobalAOT::set_isPreLogin(false);
  for (const bool replace : {false, true}) {
    for (const HubCallback& c : HubCallbacks()) {
      SCOPED_TRACE(std::string(c.stem) + (replace ? ", replaced" : ", cleared"));
      std::vector<Heard> next;
      SelfChange change;
      c.setBody(*hub, SelfChangingHandler(
                          c.stem,
                          [&] {
                            if (replace) {
                              c.setRecorder(*hub, next);
                            } else {
                              c.clear(*hub);
                            }
                          },
                          change));
      c.invoke(*hub);
      ASSERT_TRUE(change.ran);
      EXPECT_FALSE(change.goneWhileRunning);
      EXPECT_EQ(change.label, std::string(c.stem) + ", a text long enough for the heap");
      EXPECT_TRUE(g_handlerGone) << "the hub lets go of the old handler once it returned";
      c.invoke(*hub);
      EXPECT_EQ(next.size(), replace ? 1u : 0u);
    }
  }
  // The same through the native side's channel, and through the DouYin entries.
  SelfChange paid;
  hub->SetOnPaySuccess([body = SelfChangingHandler("PaySuccess", [&] { hub->SetOnPaySuccess(nullptr); }, paid)](
                           const std::any&) { body(); });
  Send("CallPaySuccess", R"({"moid":"m-1"})");
  EXPECT_TRUE(paid.ran);
  EXPECT_FALSE(paid.goneWhileRunning);
  SelfChange douYin;
  hub->SetOnPaySuccess([body = SelfChangingHandler("PaySuccess", [&] { hub->SetOnPaySuccess(nullptr); }, douYin)](
                           const std::any&) { body(); });
  hub->OnPaySuccessDouYin();
  EXPECT_TRUE(douYin.ran);
  EXPECT_FALSE(douYin.goneWhileRunning);
}

// An empty text still calls the handler, but with an empty payload, so a handler has to test for a
// value before it casts.
TEST_F(SDKListenerOrvanTest, ADecodedCallbackArrivesThroughTheChannelAsItsRecordOrNothing) {
  std::vector<std::any> heard;
  hub->SetOnInitFail([&heard](const std::any& p) { heard.push_back(p); });
  hub->SetOnQueryProductDetailsSuccess([&heard](const std::any& p) { heard.push_back(p); });
  Send("CallInitFail", R"({"code":"-1","msg":"x"})");
  Send("CallInitFail", "");
  // Product details arrive as one map keyed by product id, not as a list.
  Send("CallQueryProductDetailsSuccess", R"({"gem.6":{"productId":"gem.6","priceStr":"6.00"}})");
  ASSERT_EQ(heard.size(), 3u);
  const auto& fail = std::any_cast<const ovsdk::OvFailBean&>(heard[0]);
  EXPECT_EQ(fail.code, "-1");
  EXPECT_EQ(fail.msg, "x");
  EXPECT_FALSE(heard[1].has_value());  // no record
  const auto& products = std::any_cast<const ovsdk::OvProductDetailMap&>(heard[2]);
  ASSERT_EQ(products.count("gem.6"), 1u);
  EXPECT_EQ(products.at("gem.6").priceStr, "6.00");
}

// The two flags differ after a failure: hasInit follows the latest answer and goes back to false,
// while initSdk stays true once a success has set it.
TEST_F(SDKListenerOrvanTest, InitCallbacksKeepTheInitialisedFlags) {
  struct Case {
    const char* name;
    std::vector<const char*> entries;  // sent in order
    bool hasInit;
    bool initSdk;
  };
  const Case cases[] = {
      {"nothing yet", {}, false, false},
      {"success", {"CallInitSuccess"}, true, true},
      {"failure", {"CallInitFail"}, false, false},
      {"failure after success", {"CallInitSuccess", "CallInitFail"}, false, true},
      {"success after failure", {"CallInitFail", "CallInitSuccess"}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both flags are static and would carry over from the case before.
    SDKInterface::set_hasInit(false);
    GlobalAOT::set_initSdk(false);
    int successes = 0;
    int failures = 0;
    hub->SetOnInitSuccess([&] { ++successes; });
    hub->SetOnInitFail([&](const std::any&) { ++failures; });
    // The same text goes to either entry; its code and message matter only to the failure.
    for (const char* entry : c.entries) Send(entry, R"({"code":"-1","msg":"down"})");
    EXPECT_EQ(SDKInterface::hasInit(), c.hasInit);
    EXPECT_EQ(GlobalAOT::initSdk(), c.initSdk);
    // Each message calls exactly one handler, so the two counts add up to the number sent: two for
    // "failure after success".
    EXPECT_EQ(successes + failures, static_cast<int>(c.entries.size()));
  }
}

TEST_F(SDKListenerOrvanTest, TheNativeInitAnswerMarksTheSdkInitialisedAndContinues) {
  bool continued = false;
  // Reads the flags while the handler runs, which shows that the hub sets them first; a handler
  // may rely on them to go on with the start.
  hub->SetOnInitSuccess([&] { continued = GlobalAOT::initSdk() && SDKInterface::hasInit(); });
  ovsdk::OvSDK::SetListener(hub);
  ovsdk::OvSDK::Init(ovsdk::OvInitInfo{});
  // Init does not answer from within the call. The answer comes with the next frame, so code after
  // Init must not assume that it is done.
  EXPECT_FALSE(continued);
  StepFrames(1);
  EXPECT_TRUE(continued);
}

TEST_F(SDKListenerOrvanTest, ALoginDuringPreLoginIsParkedWithItsLocalArrivalSecond) {
  // In this notation the sign is reversed: the number is what must be added to local time to get
  // UTC, so -8 means eight hours ahead.
  const test::ScopedTimeZone zone("CST-8");  // 8 hours ahead of UTC
  std::vector<std::any> delivered;
  hub->SetOnLoginSuccess([&delivered](const std::any& p) { delivered.push_back(p); });

  GlobalAOT::set_isPreLogin(true);
  StepFrames(600);  // ten seconds in
  // Taken on both sides of Send, which itself steps a frame, so the arrival must lie between the
  // two.
  const int64_t before = engine::Time::UtcNowTicks();
  Send("CallLoginSuccess", R"({"token":"t-early","openid":"o-1"})");
  const int64_t after = engine::Time::UtcNowTicks();
  EXPECT_TRUE(delivered.empty());
  const auto* parked = std::any_cast<ovsdk::OvLoginBean>(&GlobalAOT::loginData());
  ASSERT_NE(parked, nullptr);
  EXPECT_EQ(parked->token, "t-early");
  const int64_t eightHours = 8 * 3600;
  EXPECT_GE(GlobalAOT::preLoginTime(), before / engine::kTicksPerSecond + eightHours);
  EXPECT_LE(GlobalAOT::preLoginTime(), after / engine::kTicksPerSecond + eightHours);
  // Ticks are divided down to whole seconds. 600 frames and the one in Send make a little over ten
  // seconds, which is cut to 10, and the zone adds 28800.
  EXPECT_EQ(GlobalAOT::preLoginTime(), (test::kTestStartUtcTicks / engine::kTicksPerSecond) + eightHours + 10);

  // Out of pre-login the next login is delivered and the parked one stays as it was.
  GlobalAOT::set_isPreLogin(false);
  const int64_t parkedAt = GlobalAOT::preLoginTime();
  StepFrames(60);
  Send("CallLoginSuccess", R"({"token":"t-late"})");
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(std::any_cast<const ovsdk::OvLoginBean&>(delivered[0]).token, "t-late");
  // A delivered login does not touch the parked record or its time; clearing them is left to
  // others.
  EXPECT_EQ(std::any_cast<ovsdk::OvLoginBean>(GlobalAOT::loginData()).token, "t-early");
  EXPECT_EQ(GlobalAOT::preLoginTime(), parkedAt);
}

// The parked value is already a std::any and goes back through the entry that takes one. The
// handler must still find an OvLoginBean directly inside it, not one wrapped a second time.
TEST_F(SDKListenerOrvanTest, AParkedLoginHandedBackAfterPreLoginReachesTheHandlerAsParked) {
  std::vector<std::any> delivered;
  hub->SetOnLoginSuccess([&delivered](const std::any& p) { delivered.push_back(p); });
  GlobalAOT::set_isPreLogin(true);
  Send("CallLoginSuccess", R"({"token":"t-parked","openid":"o-9","refer":"store"})");
  ASSERT_TRUE(delivered.empty());

  // The facade's login ends pre-login and hands the parked record back to the hub.
  GlobalAOT::set_isPreLogin(false);
  hub->OnLoginSuccessDouYin(GlobalAOT::loginData());
  ASSERT_EQ(delivered.size(), 1u);
  const auto& login = std::any_cast<const ovsdk::OvLoginBean&>(delivered[0]);
  EXPECT_EQ(login.token, "t-parked");
  EXPECT_EQ(login.openid, "o-9");
  EXPECT_EQ(login.refer, "store");
}

// These entries accept a value of any type and pass it on unchanged, here a string and an int, to
// the same handlers that serve the ordinary login and payment.
TEST_F(SDKListenerOrvanTest, DouYinOperationsReachTheLoginAndPayHandlers) {
  std::vector<Heard> heard;
  hub->SetOnLoginSuccess([&heard](const std::any& p) { heard.push_back({"LoginSuccess", p}); });
  hub->SetOnLoginFail([&heard](const std::any& p) { heard.push_back({"LoginFail", p}); });
  hub->SetOnPaySuccess([&heard](const std::any& p) { heard.push_back({"PaySuccess", p}); });

  GlobalAOT::set_isPreLogin(false);
  hub->OnLoginSuccessDouYin(std::string("douyin login"));
  hub->OnLoginFailDouYin(42);
  hub->OnPaySuccessDouYin();
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard[0].stem, "LoginSuccess");
  EXPECT_EQ(std::any_cast<std::string>(heard[0].payload), "douyin login");
  EXPECT_EQ(heard[1].stem, "LoginFail");
  EXPECT_EQ(std::any_cast<int>(heard[1].payload), 42);
  EXPECT_EQ(heard[2].stem, "PaySuccess");
  EXPECT_FALSE(heard[2].payload.has_value());  // null

  // During pre-login the DouYin login is parked like any other.
  GlobalAOT::set_isPreLogin(true);
  hub->OnLoginSuccessDouYin(std::string("parked object"));
  // Still three, so the handler was not called; the object waits in GlobalAOT under its own type.
  EXPECT_EQ(heard.size(), 3u);
  EXPECT_EQ(std::any_cast<std::string>(GlobalAOT::loginData()), "parked object");
}

// The hub does not catch what a handler throws, so on a direct call the exception reaches the
// caller, for actions as well as for callbacks with a payload.
TEST_F(SDKListenerOrvanTest, AHandlersErrorLeavesTheCallback) {
  hub->SetOnPayFail([](const std::any&) { throw std::runtime_error("handler broke"); });
  hub->SetOnExitConfirm([] { throw std::runtime_error("handler broke"); });
  EXPECT_THROW(hub->OnPayFail(ovsdk::OvFailBean{}), std::runtime_error);
  EXPECT_THROW(hub->OnExitConfirm(), std::runtime_error);
  // Through the channel it reaches the channel, which logs it and goes on.
  Send("CallPayFail", "{}");
  EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "handler broke"));
}

}  // namespace
}  // namespace tevo

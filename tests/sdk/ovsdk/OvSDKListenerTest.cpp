// The listener's entries over the message channel: each decodes its text and reaches its
// operation, failures are read through the failure decoder, texts that are not JSON stop the
// entry, and a screenshot request is answered with the PNG of the current frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <set>
#include <string>

#include "common/EngineFixture.h"
#include "common/RecordingListener.h"
#include "engine/BoundedJson.h"
#include "engine/GameObject.h"
#include "engine/PublisherNativeSdk.h"
#include "sdk/ovsdk/OvSDK.h"

namespace ovsdk {
namespace {

using tevo::engine::GameObject;
using tevo::engine::LogLevel;
using tevo::engine::PublisherNativeSdk;
using tevo::test::RecordingListener;

// A received argument as text: "none" without argument, the text itself for handed-on JSON,
// the compact JSON of a record (or "null" when there is none).
template <class... Records>
std::string DumpAs(const std::any& payload) {
  // Most callback operations have either no argument or one, so an empty payload needs a word of
  // its own. A record that is absent comes out as "null" further down, and the two must stay apart
  // in the tables.
  if (!payload.has_value()) return "none";
  // The pointer form of any_cast gives nullptr on a type mismatch instead of throwing, so the
  // function can try one type after another. The text is returned as it is, without quotes or
  // parsing, which lets the tests compare handed-on JSON byte for byte.
  if (const auto* text = std::any_cast<std::string>(&payload)) return *text;
  // This stays the result when no type of the pack matches, so a payload of an unlisted type shows
  // up as a plain text difference in the failing comparison.
  std::string out = "(unexpected type)";
  (
      [&] {
        // The fold over the comma runs this lambda once per type in Records. any_cast matches the
        // exact type, so the payload has to hold std::optional<Record>; a bare Record would not
        // match.
        if (const auto* record = std::any_cast<std::optional<Records>>(&payload)) {
          out = *record ? OvWriteValue(**record).dump() : "null";
        }
      }(),
      ...);
  return out;
}

// The pack lists the record types the operations may receive. When an operation gets a new record
// type, add it here, or its payload is dumped as "(unexpected type)".
std::string Dump(const std::any& payload) {
  return DumpAs<OvFailBean, OvLoginBean, OvPayBean, OvPerformFeatureSuccessBean, OvPerformFeatureFailBean,
                OvAgeAppropriateIconBean, OvProductDetailMap, OvLiveRadioBean, OvLiveVideoBean, OvAppConfigBean,
                OvTransactionBean>(payload);
}

// Sets up an engine with the native SDK installed and a recording listener on the object "SdkHub",
// the name Send addresses. Tests send a text, run a frame and then look at what the listener
// recorded.
class OvSDKListenerTest : public tevo::test::EngineFixture {
 protected:
  void SetUp() override {
    // GoogleTest calls only the most derived SetUp, so the base one has to be called by hand. The
    // tests rely on its engine and log.
    EngineFixture::SetUp();
    sdk = PublisherNativeSdk::Install();
    listener = &GameObject::Create("SdkHub").AddComponent<RecordingListener>();
  }

  // Sends `entry` with `text` to the listener's object and runs the frame that delivers it.
  void Send(const std::string& entry, const std::string& text) {
    engine->messages().Send("SdkHub", entry, text);
    // Messages are queued, not delivered at once: without this frame `received` would still be
    // empty when the test looks at it.
    StepFrames(1);
  }

  std::shared_ptr<PublisherNativeSdk> sdk;
  // A plain pointer to the component on "SdkHub". Its `received` list grows with each callback, so
  // the table tests clear it before every case.
  RecordingListener* listener = nullptr;
};

// Written compact, with the code as a string and the members in the order the record writes them,
// so decoding and dumping give back the same text and the tables can compare against it directly.
constexpr const char* kFail = R"({"code":"-1","msg":"x"})";
// Used where the operation gets the text itself. A failure record drops members it does not know,
// so getting both of these back unchanged shows that the text was not rebuilt from such a record.
constexpr const char* kRaw = R"({"anything":[1,2],"kept":"as sent"})";

// Table test of the normal path. Each row sends one text to one entry and checks that exactly one
// operation runs, that it is the named one, and that its argument dumps to the expected text.
TEST_F(OvSDKListenerTest, EveryEntryReachesItsOperationWithItsDecodedText) {
  struct Case {
    const char* entry;
    std::string text;
    const char* operation;
    std::string received;  // Dump of the argument; empty: the text itself
  };
  // Rows for record entries compare the sent text with the record written out again, so a new text
  // must be compact and keep the record's member order. "ignored" is not valid JSON, which shows
  // that those entries do not depend on their text.
  const Case cases[] = {
      {"CallInitSuccess", "ignored", "OnInitSuccess", "none"},
      {"CallInitFail", kFail, "OnInitFail", ""},
      {"CallLoginSuccess", R"({"token":"t-1","openid":"o-1","userData":"u","refer":"r","paramsData":{"a":1}})",
       "OnLoginSuccess", ""},
      {"CallLoginFail", kFail, "OnLoginFail", ""},
      {"CallLoginCancel", "", "OnLoginCancel", "none"},
      {"CallChangeAccountSuccess", R"({"token":"t-2","openid":"o-2","userData":null,"refer":null,"paramsData":null})",
       "OnChangeAccountSuccess", ""},
      {"CallChangeAccountFail", kFail, "OnChangeAccountFail", ""},
      {"CallPaySuccess", R"({"moid":"m-1","dext":"d"})", "OnPaySuccess", ""},
      {"CallPayFail", kFail, "OnPayFail", ""},
      {"CallSetShare", kRaw, "OnSetShare", ""},
      {"CallShareSuccess", "ignored", "OnShareSuccess", "none"},
      {"CallShareFail", kFail, "OnShareFail", ""},
      {"CallShareCancel", "ignored", "OnShareCancel", "none"},
      {"CallPerformFeatureSuccess", R"({"type":"bbs","data":"d"})", "OnPerformFeatureSuccess", ""},
      {"CallPerformFeatureFail", R"({"code":"7","msg":"m","type":"bbs"})", "OnPerformFeatureFail", ""},
      {"CallLogoutSuccess", "ignored", "OnLogoutSuccess", "none"},
      {"CallLogoutFail", kFail, "OnLogoutFail", ""},
      {"CallExitConfirm", "ignored", "OnExitConfirm", "none"},
      {"CallExitCancel", "ignored", "OnExitCancel", "none"},
      {"CallAuthResultCheckSuccess", "ignored", "OnAuthResultCheckSuccess", "none"},
      {"CallAuthResultCheckFail", kFail, "OnAuthResultCheckFail", ""},
      {"CallAgeAppropriateIconSuccess", R"({"iconUrl":"https://example.org/12.png"})", "OnAgeAppropriateIconSuccess",
       ""},
      {"CallAgeAppropriateIconFail", kFail, "OnAgeAppropriateIconFail", ""},
      {"CallRewardedAdSuccess", kRaw, "OnRewardedAdSuccess", ""},
      {"CallRewardedAdFail", kFail, "OnRewardedAdFail", ""},
      {"CallRewardedAdCancel", "ignored", "OnRewardedAdCancel", "none"},
      {"CallAppReviewSuccess", "ignored", "OnAppReviewSuccess", "none"},
      {"CallAppReviewFail", kFail, "OnAppReviewFail", ""},
      {"CallQueryProductDetailsSuccess",
       R"({"gem.6":{"productId":"gem.6","name":"Gems","desc":"six","priceNumber":"6","currency":"CNY","priceStr":"6.00"}})",
       "OnQueryProductDetailsSuccess", ""},
      {"CallQueryProductDetailsFail", kFail, "OnQueryProductDetailsFail", ""},
      {"CallLiveVideoOpenSuccess", "ignored", "OnLiveVideoOpenSuccess", "none"},
      {"CallLiveVideoOpenFail", kFail, "OnLiveVideoOpenFail", ""},
      {"CallLiveVideoCloseSuccess", "ignored", "OnLiveVideoCloseSuccess", "none"},
      {"CallLiveVideoCloseFail", kFail, "OnLiveVideoCloseFail", ""},
      {"CallLiveVideoVoiceChange", R"({"voiceEnable":"1"})", "OnLiveVideoVoiceChange", ""},
      {"CallLiveRadioOpenSuccess", "ignored", "OnLiveRadioOpenSuccess", "none"},
      {"CallLiveRadioOpenFail", kFail, "OnLiveRadioOpenFail", ""},
      {"CallLiveRadioCloseSuccess", "ignored", "OnLiveRadioCloseSuccess", "none"},
      {"CallLiveRadioCloseFail", kFail, "OnLiveRadioCloseFail", ""},
      {"CallLiveRadioVoiceChange", R"({"voiceEnable":"0"})", "OnLiveRadioVoiceChange", ""},
      {"CallPushTransmitMessage", kRaw, "OnPushTransmitMessage", ""},
      // Whatever the text holds, even text that is not JSON, the transaction record is empty.
      {"CallFetchAllTransactionInfo", "not json {", "OnFetchAllTransactionInfo", "{}"},
      {"CallRequestSubscribeSystemMessage", kRaw, "OnGetRequestSubscribeSystemMessage", ""},
      {"CallShowWxPage", kRaw, "OnGetShowWxPage", ""},
      {"CallGetCheckIsAddedToMyMiniProgram", kRaw, "OnGetCheckIsAddedToMyMiniProgram", ""},
      {"CallPaid", kRaw, "OnPaidCallback", ""},
      {"CallUploadImageToWechatMoment", kRaw, "OnUploadImageToWechatMoment", ""},
      {"CallInitSubscribe", kRaw, "OnInitSubscribe", ""},
      {"CallShowSubscribe", kRaw, "OnShowSubscribe", ""},
      {"CallCheckUserSubscribe", kRaw, "OnCheckUserSubscribe", ""},
      {"CallAfterActive", kRaw, "OnAfterActive", ""},
      {"CallAfterLogin", kRaw, "OnAfterLogin", ""},
      {"CallBeforePay", kRaw, "OnBeforePay", ""},
      {"CallAddShortcut", kRaw, "OnAddShortcut", ""},
      {"CallGetRemainder", kRaw, "OnGetRemainder", ""},
      {"CallCreateRewardedVideoAd", kRaw, "OnCreateRewardedVideoAd", ""},
      {"CallRewardedVideoAdLoad", kRaw, "OnRewardedVideoAdLoad", ""},
      {"CallRewardedVideoAdError", kRaw, "OnRewardedVideoAdError", ""},
      {"CallRewardedVideoAdClose", kRaw, "OnRewardedVideoAdClose", ""},
      {"CallShowRewardedVideoAd", kRaw, "OnShowRewardedVideoAd", ""},
      {"CallCreateInterstitialAd", kRaw, "OnCreateInterstitialAd", ""},
      {"CallShowInterstitialAd", kRaw, "OnShowInterstitialAd", ""},
      {"CallNavigation", kRaw, "OnNavigation", ""},
      {"CallOpenBusinessView", kRaw, "OnOpenBusinessView", ""},
      {"CallGetCpParams", kRaw, "OnGetCpParams", ""},
      {"CallGetGameClubData", kRaw, "OnGetGameClubData", ""},
      {"CallGetShowShareImageMenu", kRaw, "OnGetShowShareImageMenu", ""},
      {"CallRoleLevelUp", kRaw, "OnRoleLevelUp", ""},
      {"CallStartGuideScene", kRaw, "OnStartGuideScene", ""},
      {"CallOverGuideScene", kRaw, "OnOverGuideScene", ""},
      {"CallBeginRefund", kRaw, "OnBeginRefund", ""},
  };
  // Every entry but the screenshot request (tested below) reaches one operation.
  std::set<std::string> entries;
  // The set drops duplicates, so a row copied without changing its entry name lowers the count
  // checked next.
  for (const Case& c : cases) entries.insert(c.entry);
  // Update this number together with the table when an entry is added or removed.
  EXPECT_EQ(entries.size(), 71u);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    listener->received.clear();
    Send(c.entry, c.text);
    // ASSERT, because the next lines index element 0. It leaves the whole test, so later rows do
    // not run after a miss. The exact size also catches an entry that reaches two operations.
    ASSERT_EQ(listener->received.size(), 1u);
    EXPECT_EQ(listener->received[0].operation, c.operation);
    EXPECT_EQ(Dump(listener->received[0].payload), c.received.empty() ? c.text : c.received);
  }
  EXPECT_FALSE(log.Contains(LogLevel::Error, ""));
}

// Covers how texts become records at the edges: numbers read as text, missing and unknown members,
// empty records, and texts that cannot be read, after which the operation must not run.
TEST_F(OvSDKListenerTest, FailuresAreReadAsFailureRecordsAndBadTextStopsTheEntry) {
  struct Case {
    const char* entry;
    const char* text;
    const char* received;  // Dump of the argument; nullptr: the operation is not invoked
  };
  // Mind the difference between "null" and nullptr: with "null" the operation runs and gets an
  // empty optional, with nullptr it does not run at all. "[1]" is valid JSON but no product map,
  // so it stops the entry just as broken text does.
  const Case cases[] = {
      {"CallInitFail", R"({"code":"-1","msg":"x"})", R"({"code":"-1","msg":"x"})"},
      {"CallInitFail", R"({"code":-1,"msg":"x"})", R"({"code":"-1","msg":"x"})"},  // a number reads as its text
      {"CallInitFail", R"({"msg":"only","extra":true})", R"({"code":null,"msg":"only"})"},
      {"CallInitFail", "{}", R"({"code":null,"msg":null})"},
      {"CallInitFail", "", "null"},  // an empty text is no record
      {"CallInitFail", "null", "null"},
      {"CallInitFail", "down", nullptr},
      {"CallInitFail", R"({"code":{"nested":1}})", nullptr},
      {"CallPayFail", R"({"code":"3","msg":"cancelled by user"})", R"({"code":"3","msg":"cancelled by user"})"},
      // Read as its own record: the type survives.
      {"CallPerformFeatureFail", R"({"code":"1","msg":"m","type":"vplayer"})",
       R"({"code":"1","msg":"m","type":"vplayer"})"},
      {"CallPaySuccess", "", "null"},
      {"CallLoginSuccess", "{\"token\":", nullptr},
      {"CallQueryProductDetailsSuccess", "[1]", nullptr},
  };
  for (const Case& c : cases) {
    // Several rows share an entry name, so the trace adds the text to tell them apart.
    SCOPED_TRACE(std::string(c.entry) + " " + c.text);
    listener->received.clear();
    Send(c.entry, c.text);
    if (c.received == nullptr) {
      EXPECT_TRUE(listener->received.empty());
    } else {
      ASSERT_EQ(listener->received.size(), 1u);
      EXPECT_EQ(Dump(listener->received[0].payload), c.received);
    }
  }
}

// Texts nested far deeper than any record: arrays or objects 100,000 levels deep, bare and as
// the value of a member the record keeps as a JSON tree. Each stops the entry with an error that
// names the nesting, and the process goes on.
TEST_F(OvSDKListenerTest, DeeplyNestedTextsStopTheEntryWithAnErrorInsteadOfTheProcess) {
  constexpr size_t kLevels = 100'000;
  // The brackets are balanced, so the text is well-formed JSON and only its depth can stop it.
  const std::string arrays = std::string(kLevels, '[') + std::string(kLevels, ']');
  std::string objects;
  // Each round opens one more object. With two levels the finished text would be {"a":{"a":1}}.
  for (size_t i = 0; i < kLevels; ++i) objects += "{\"a\":";
  objects += "1" + std::string(kLevels, '}');
  struct Case {
    const char* entry;
    std::string text;
  };
  // The rows put the nesting at the top level, in paramsData, in a failure's code and in a
  // feature's data, so the limit is checked for members of different kinds and not just for a bare
  // text.
  const Case cases[] = {
      {"CallLoginSuccess", arrays},
      {"CallLoginSuccess", "{\"token\":\"t\",\"paramsData\":" + arrays + "}"},
      {"CallChangeAccountSuccess", "{\"paramsData\":" + objects + "}"},
      {"CallPaySuccess", arrays},
      {"CallPaySuccess", objects},
      {"CallInitFail", arrays},
      {"CallInitFail", "{\"code\":" + objects + "}"},
      {"CallPerformFeatureSuccess", "{\"data\":" + arrays + "}"},
  };
  for (const Case& c : cases) {
    // The texts run to hundreds of thousands of characters, so the trace keeps only the first 24.
    SCOPED_TRACE(std::string(c.entry) + " " + c.text.substr(0, 24));
    listener->received.clear();
    // Without this the error of the previous case would satisfy the log check of the current one.
    log.Clear();
    Send(c.entry, c.text);
    EXPECT_TRUE(listener->received.empty());
    EXPECT_TRUE(log.Contains(LogLevel::Error, "nested deeper than"));
  }
  // A record nested as deep as the bound allows still arrives.
  std::string deepest = "{\"token\":\"t\",\"paramsData\":";
  // The record's own braces take one level, which leaves kMaxDepth - 1 for the arrays inside.
  // Together they sit exactly on the bound, so this case fails if the limit is off by one.
  const size_t inner = tevo::engine::BoundedJson::kMaxDepth - 1;
  deepest += std::string(inner, '[') + std::string(inner, ']') + "}";
  listener->received.clear();
  Send("CallLoginSuccess", deepest);
  ASSERT_EQ(listener->received.size(), 1u);
}

// A listener that takes over one overridable entry.
class OwnCpParamsListener : public RecordingListener {
 public:
  // Records under its own name and does not call the base entry, so the test can tell whether the
  // override or the inherited entry handled the message.
  void CallGetCpParams(const std::string& text) override { received.push_back({"own CallGetCpParams", text}); }
};

// Sends one message to the overridden entry and one to an inherited entry of the same object. The
// first must land in the override, and the second must still reach its usual operation.
TEST_F(OvSDKListenerTest, AnOverriddenEntryTakesTheCallbackAndTheOthersStay) {
  // A separate object name keeps these messages away from the fixture's listener on "SdkHub".
  auto& own = GameObject::Create("OwnHub").AddComponent<OwnCpParamsListener>();
  engine->messages().Send("OwnHub", "CallGetCpParams", "{\"pid\":1}");
  engine->messages().Send("OwnHub", "CallGetGameClubData", "{}");
  // One frame delivers both queued messages in the order they were sent, which the indexes below
  // rely on.
  StepFrames(1);
  ASSERT_EQ(own.received.size(), 2u);
  EXPECT_EQ(own.received[0].operation, "own CallGetCpParams");
  EXPECT_EQ(Dump(own.received[0].payload), "{\"pid\":1}");
  EXPECT_EQ(own.received[1].operation, "OnGetGameClubData");
}

// Reads four bytes, highest first, as PNG stores its numbers: 00 00 01 68 gives 1 * 256 + 104 =
// 360. There is no bounds check, so the caller must make sure that at + 3 is inside the vector.
// Widening to uint32_t before the shift keeps the top byte out of an int's sign bit.
uint32_t BigEndian32(const std::vector<uint8_t>& bytes, size_t at) {
  return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

TEST_F(OvSDKListenerTest, AScreenshotRequestIsAnsweredWithARgbPngOfTheScreenAsItIsThen) {
  OvSDK::SetListener(listener);
  // This only queues the request. The screen is changed before the frame that runs the entry, so a
  // size taken at sending time would fail the checks below.
  engine->messages().Send("SdkHub", "CallScreenshot", "ignored");
  // The screen turns before the entry runs: the picture has the size at that moment.
  tevo::engine::ScreenSettings screen = engine->screen();
  screen.width = 360;
  screen.height = 640;
  engine->SetScreen(screen);
  StepFrames(1);

  ASSERT_EQ(sdk->CallsOf("screenshotNotify").size(), 1u);
  const std::vector<uint8_t>& png = sdk->lastScreenshot();
  // 33 bytes are the 8-byte signature and the 25-byte IHDR chunk: length 4, type 4, data 13,
  // checksum 4. The assertion also keeps the fixed offsets below, up to 25, inside the vector.
  ASSERT_GT(png.size(), 33u);
  const std::vector<uint8_t> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(), png.begin()));
  // The chunk type starts at 12, after the signature (8) and the chunk length (4). Width follows
  // at 16, height at 20, bit depth at 24 and colour type at 25.
  EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  EXPECT_EQ(BigEndian32(png, 16), 360u);  // width
  EXPECT_EQ(BigEndian32(png, 20), 640u);  // height
  EXPECT_EQ(png[24], 8);                  // 8 bits per channel
  EXPECT_EQ(png[25], 2);                  // RGB, no alpha
  // The answer goes to the native side through screenshotNotify; no listener operation takes part.
  EXPECT_TRUE(listener->received.empty());
}

}  // namespace
}  // namespace ovsdk

/*
 * Turns named text messages from the engine's channel into calls of the listener's virtual
 * operations. Awake walks one constant table and registers a handler for each row; when a message
 * arrives, the row's function decodes the text and calls the operation on that same listener.
 * Decoders are types picked at compile time, and the argument type is deduced from the operation's
 * own signature. Rows generated from OV_SDK_OVERRIDABLE_ENTRIES pass through a virtual Call method
 * first, and the screenshot row is answered here with a captured frame.
 */
#include "sdk/ovsdk/OvSDKListener.h"

#include <array>
#include <type_traits>

#include "engine/Engine.h"
#include "engine/MessageChannel.h"
#include "sdk/ovsdk/OvAndroidImpl.h"

namespace ovsdk {
namespace {

// How an entry's text becomes its operation's argument.

// The record named by the operation's argument, read from the JSON text.
struct OvAsRecord {
  template <class Arg>
  static Arg Decode(const std::string& text) {
    // Arg is the operation's whole parameter type, an optional; its value_type strips the wrapper,
    // so OvFromJson is asked for the bare record.
    return OvFromJson<typename Arg::value_type>(text);
  }
};
// The JSON text itself, unchanged.
struct OvAsText {
  template <class Arg>
  static Arg Decode(const std::string& text) {
    return text;
  }
};
// A record without fields: whatever the text holds is dropped, unread.
struct OvAlwaysEmpty {
  template <class Arg>
  static Arg Decode(const std::string&) {
    // The operation gets a present record with default contents even for an empty text, whereas
    // OvAsRecord then passes no record.
    return typename Arg::value_type{};
  }
};
// The text is ignored (the operation takes no argument).
struct OvIgnored {};

// Left undefined on purpose of the match below: an operation that does not return void and take
// exactly one parameter has no argument type and fails to compile.
template <class T>
struct OvOperationArg;
template <class Arg>
struct OvOperationArg<void (OvSDKListener::*)(Arg)> {
  using type = Arg;
};

// Decodes the text with `Decoder` and invokes `operation` with the result.
template <class Decoder, auto operation>
void Invoke(OvSDKListener& listener, const std::string& text) {
  // The test must be `if constexpr`: an operation without a parameter has no OvOperationArg type,
  // so the other branch must not be instantiated for it. The call through the member pointer is
  // still virtual, so a derived listener's override runs.
  if constexpr (std::is_same_v<Decoder, OvIgnored>) {
    (listener.*operation)();
  } else {
    using Arg = typename OvOperationArg<decltype(operation)>::type;
    (listener.*operation)(Decoder::template Decode<Arg>(text));
  }
}

}  // namespace

struct OvSDKListener::Entry {
  const char* name;
  // A plain function pointer keeps the table constant. The listener is a parameter because all
  // listeners share the one table.
  void (*run)(OvSDKListener& listener, const std::string& text);
};

// The failure records are read through JsonToErrorInfo.
struct OvSDKListener::OvErrorInfo {
  // Nested in the class, unlike the other decoders, because JsonToErrorInfo is private.
  template <class Arg>
  static Arg Decode(const std::string& text) {
    return JsonToErrorInfo(text);
  }
};

std::optional<OvFailBean> OvSDKListener::JsonToErrorInfo(const std::string& text) {
  return OvFromJson<OvFailBean>(text);
}

std::span<const OvSDKListener::Entry> OvSDKListener::Entries() {
  using L = OvSDKListener;
  // The static storage keeps the returned span valid after the call. The array's size is deduced
  // from the rows, including those the macro adds, so a new row needs no count.
  static constexpr std::array kEntries = {
      Entry{"CallInitSuccess", Invoke<OvIgnored, &L::OnInitSuccess>},
      Entry{"CallInitFail", Invoke<OvErrorInfo, &L::OnInitFail>},
      Entry{"CallLoginSuccess", Invoke<OvAsRecord, &L::OnLoginSuccess>},
      Entry{"CallLoginFail", Invoke<OvErrorInfo, &L::OnLoginFail>},
      Entry{"CallLoginCancel", Invoke<OvIgnored, &L::OnLoginCancel>},  // takes no argument
      Entry{"CallChangeAccountSuccess", Invoke<OvAsRecord, &L::OnChangeAccountSuccess>},
      Entry{"CallChangeAccountFail", Invoke<OvErrorInfo, &L::OnChangeAccountFail>},
      Entry{"CallPaySuccess", Invoke<OvAsRecord, &L::OnPaySuccess>},
      Entry{"CallPayFail", Invoke<OvErrorInfo, &L::OnPayFail>},
      Entry{"CallSetShare", Invoke<OvAsText, &L::OnSetShare>},
      Entry{"CallShareSuccess", Invoke<OvIgnored, &L::OnShareSuccess>},
      Entry{"CallShareFail", Invoke<OvErrorInfo, &L::OnShareFail>},
      Entry{"CallShareCancel", Invoke<OvIgnored, &L::OnShareCancel>},
      Entry{"CallPerformFeatureSuccess", Invoke<OvAsRecord, &L::OnPerformFeatureSuccess>},
      // Read as its own record, not as a plain failure.
      Entry{"CallPerformFeatureFail", Invoke<OvAsRecord, &L::OnPerformFeatureFail>},
      Entry{"CallScreenshot", Invoke<OvIgnored, &L::Screenshot>},
      Entry{"CallLogoutSuccess", Invoke<OvIgnored, &L::OnLogoutSuccess>},
      Entry{"CallLogoutFail", Invoke<OvErrorInfo, &L::OnLogoutFail>},
      Entry{"CallExitConfirm", Invoke<OvIgnored, &L::OnExitConfirm>},
      Entry{"CallExitCancel", Invoke<OvIgnored, &L::OnExitCancel>},
      Entry{"CallAuthResultCheckSuccess", Invoke<OvIgnored, &L::OnAuthResultCheckSuccess>},
      Entry{"CallAuthResultCheckFail", Invoke<OvErrorInfo, &L::OnAuthResultCheckFail>},
      Entry{"CallAgeAppropriateIconSuccess", Invoke<OvAsRecord, &L::OnAgeAppropriateIconSuccess>},
      Entry{"CallAgeAppropriateIconFail", Invoke<OvErrorInfo, &L::OnAgeAppropriateIconFail>},
      Entry{"CallRewardedAdSuccess", Invoke<OvAsText, &L::OnRewardedAdSuccess>},
      Entry{"CallRewardedAdFail", Invoke<OvErrorInfo, &L::OnRewardedAdFail>},
      Entry{"CallRewardedAdCancel", Invoke<OvIgnored, &L::OnRewardedAdCancel>},
      Entry{"CallAppReviewSuccess", Invoke<OvIgnored, &L::OnAppReviewSuccess>},
      Entry{"CallAppReviewFail", Invoke<OvErrorInfo, &L::OnAppReviewFail>},
      Entry{"CallQueryProductDetailsSuccess", Invoke<OvAsRecord, &L::OnQueryProductDetailsSuccess>},
      Entry{"CallQueryProductDetailsFail", Invoke<OvErrorInfo, &L::OnQueryProductDetailsFail>},
      Entry{"CallLiveVideoOpenSuccess", Invoke<OvIgnored, &L::OnLiveVideoOpenSuccess>},
      Entry{"CallLiveVideoOpenFail", Invoke<OvErrorInfo, &L::OnLiveVideoOpenFail>},
      Entry{"CallLiveVideoCloseSuccess", Invoke<OvIgnored, &L::OnLiveVideoCloseSuccess>},
      Entry{"CallLiveVideoCloseFail", Invoke<OvErrorInfo, &L::OnLiveVideoCloseFail>},
      Entry{"CallLiveVideoVoiceChange", Invoke<OvAsRecord, &L::OnLiveVideoVoiceChange>},
      Entry{"CallLiveRadioOpenSuccess", Invoke<OvIgnored, &L::OnLiveRadioOpenSuccess>},
      Entry{"CallLiveRadioOpenFail", Invoke<OvErrorInfo, &L::OnLiveRadioOpenFail>},
      Entry{"CallLiveRadioCloseSuccess", Invoke<OvIgnored, &L::OnLiveRadioCloseSuccess>},
      Entry{"CallLiveRadioCloseFail", Invoke<OvErrorInfo, &L::OnLiveRadioCloseFail>},
      Entry{"CallLiveRadioVoiceChange", Invoke<OvAsRecord, &L::OnLiveRadioVoiceChange>},
      Entry{"CallPushTransmitMessage", Invoke<OvAsText, &L::OnPushTransmitMessage>},
  // The overridable entries reach their operation through the (possibly overridden) entry.
#define OV_LISTENER_ENTRY(EntryStem, Decoder, OperationStem) \
  Entry{"Call" #EntryStem, [](L& listener, const std::string& text) { listener.Call##EntryStem(text); }},
      OV_SDK_OVERRIDABLE_ENTRIES(OV_LISTENER_ENTRY)
#undef OV_LISTENER_ENTRY
  };
  return kEntries;
}

// The same list is expanded twice: in the table as a row, and here as the method behind it. An
// item (X, OvAsRecord, Y) gives the row "CallX" and a method CallX that decodes the text as a
// record and invokes OnY. Overriding CallX therefore replaces the decoding too, while overriding
// OnY keeps it.
#define OV_LISTENER_ENTRY(EntryStem, Decoder, OperationStem)       \
  void OvSDKListener::Call##EntryStem(const std::string& text) {   \
    Invoke<Decoder, &OvSDKListener::On##OperationStem>(*this, text); \
  }
OV_SDK_OVERRIDABLE_ENTRIES(OV_LISTENER_ENTRY)
#undef OV_LISTENER_ENTRY

void OvSDKListener::Awake() {
  auto& channel = tevo::engine::Engine::Get().messages();
  for (const Entry& entry : Entries()) {
    // The handler holds a bare `this`, so it may run only while the listener is alive.
    channel.Register(*this, entry.name, [this, run = entry.run](const std::string& text) { run(*this, text); });
  }
}

// Neither virtual nor public, so a derived listener cannot change this answer by overriding it.
void OvSDKListener::Screenshot() {
  // The current frame at the screen's size in pixels, 24-bit RGB without alpha.
  auto& engine = tevo::engine::Engine::Get();
  OvAndroidImpl::GetInstance()->ScreenshotNotify(engine.CaptureScreenPng(tevo::engine::PngPixels::Rgb24));
}

}  // namespace ovsdk

#include "sdk/SDKListenerOrvan.h"

#include <utility>

#include "boot/GlobalAOT.h"
#include "engine/Time.h"
#include "sdk/SDKInterface.h"

namespace tevo {
namespace {

// A decoded record as a handler's payload: the record itself, or nothing for no record.
template <class T>
std::any AsPayload(std::optional<T> record) {
  return record ? std::any(std::move(*record)) : std::any();
}
// Text is always wrapped, so an empty one still reaches the handler as a string, unlike a missing
// record.
std::any AsPayload(std::string text) { return std::any(std::move(text)); }

}  // namespace

template <class Handler>
SDKListenerOrvan::Held<Handler> SDKListenerOrvan::Hold(Handler handler) {
  return handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
}

template <SDKListenerOrvan::Callback callback>
void SDKListenerOrvan::Forward(Held<Action> handler) {
  if constexpr (callback == Callback::InitSuccess) {
    SDKInterface::set_hasInit(true);
    GlobalAOT::set_initSdk(true);  // never reset here
  }
  if (handler) (*handler)();
}

template <SDKListenerOrvan::Callback callback>
void SDKListenerOrvan::Forward(Held<Handle> handler, const std::any& payload) {
  if constexpr (callback == Callback::InitFail) {
    SDKInterface::set_hasInit(false);  // initSdk stays as it is
  }
  if constexpr (callback == Callback::LoginSuccess) {
    if (GlobalAOT::isPreLogin()) {
      // Parked with its arrival in whole seconds of local time; no handler hears of it now.
      GlobalAOT::set_loginData(payload);
      GlobalAOT::set_preLoginTime(engine::Time::LocalNowTicks() / engine::kTicksPerSecond);
      return;
    }
  }
  if (handler) (*handler)(payload);
}

#define SDK_HUB_ACTION(Stem, Slot)                                                           \
  void SDKListenerOrvan::SetOn##Stem(Action handler) { m_On##Stem = Hold(std::move(handler)); } \
  void SDKListenerOrvan::On##Stem() { Forward<Callback::Stem>(m_On##Stem); }
#define SDK_HUB_HANDLE(Stem, Payload, Slot)                                                  \
  void SDKListenerOrvan::SetOn##Stem(Handle handler) { m_On##Stem = Hold(std::move(handler)); } \
  void SDKListenerOrvan::On##Stem(ovsdk::OvArg<ovsdk::Payload> payload) {                  \
    Forward<Callback::Stem>(m_On##Stem, AsPayload(std::move(payload)));                    \
  }
OV_SDK_CALLBACKS(SDK_HUB_ACTION, SDK_HUB_HANDLE)
#undef SDK_HUB_ACTION
#undef SDK_HUB_HANDLE

void SDKListenerOrvan::OnLoginSuccessDouYin(std::any bean) {
  // Sharing the LoginSuccess path means this object is parked during pre-login too.
  Forward<Callback::LoginSuccess>(m_OnLoginSuccess, bean);
}

void SDKListenerOrvan::OnLoginFailDouYin(std::any bean) { Forward<Callback::LoginFail>(m_OnLoginFail, bean); }

// The payload is empty, so a pay-success handler must check for a value before casting it.
void SDKListenerOrvan::OnPaySuccessDouYin() { Forward<Callback::PaySuccess>(m_OnPaySuccess, std::any()); }

}  // namespace tevo

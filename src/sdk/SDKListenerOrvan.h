#pragma once
// The SDK callback hub: the listener the layer registers with the publisher's native SDK. Every
// callback is forwarded to the one handler that boot or the downloaded game code set with the
// matching `SetOn...`; a callback without a handler is dropped. Handlers are not guarded: what
// they throw leaves the callback. A handler may clear or replace itself (or any other) while it
// runs, as one-shot handlers do: the running handler is kept alive until it returns, and the new
// one hears the next callback.
//
// Three callbacks also keep shared state: an init success marks the SDK initialised (the facade's
// flag and `GlobalAOT::initSdk`), an init failure clears the facade's flag, and a login success
// that arrives during pre-login is parked in `GlobalAOT` with its arrival time instead of being
// delivered (the facade's login replays or drops it). Main thread only.

#include <any>
#include <functional>
#include <memory>
#include <string_view>

#include "sdk/ovsdk/OvSDKListener.h"

namespace tevo {

class SDKListenerOrvan : public ovsdk::OvSDKListener {
 public:
  // A handler of a callback with a payload: the decoded record, the raw JSON text, a map, or
  // nothing (an empty `std::any`) for no record.
  using Handle = std::function<void(const std::any& payload)>;
  // A handler of a callback without payload.
  using Action = std::function<void()>;

  std::string_view typeName() const override { return "SDKListenerOrvan"; }

  // Per callback row of OV_SDK_CALLBACKS: the setter (a second replaces the first, an empty
  // handler silences it) and the override that forwards to it. The row `PayFail` makes
  // `SetOnPayFail(Handle)`, `OnPayFail(std::optional<OvFailBean>)` and the field `m_OnPayFail`.
#define SDK_HUB_ACTION(Stem, Slot) \
  void SetOn##Stem(Action handler);  \
  void On##Stem() override;
#define SDK_HUB_HANDLE(Stem, Payload, Slot) \
  void SetOn##Stem(Handle handler);           \
  void On##Stem(ovsdk::OvArg<ovsdk::Payload> payload) override;
  OV_SDK_CALLBACKS(SDK_HUB_ACTION, SDK_HUB_HANDLE)
#undef SDK_HUB_ACTION
#undef SDK_HUB_HANDLE

  // For the mini-game platform DouYin, offered to game code.
  // As OnLoginSuccess, with any object in place of the login record.
  void OnLoginSuccessDouYin(std::any bean);
  // The login-failure handler with the object.
  void OnLoginFailDouYin(std::any bean);
  // The pay-success handler with no record.
  void OnPaySuccessDouYin();

 private:
  enum class Callback {
#define SDK_HUB_ACTION(Stem, Slot) Stem,
#define SDK_HUB_HANDLE(Stem, Payload, Slot) Stem,
    OV_SDK_CALLBACKS(SDK_HUB_ACTION, SDK_HUB_HANDLE)
#undef SDK_HUB_ACTION
#undef SDK_HUB_HANDLE
  };
  // A handler as the hub holds it: shared, so that the call in progress owns it too and a setter
  // that runs inside it drops only the hub's share. Null for no handler.
  template <class Handler>
  using Held = std::shared_ptr<const Handler>;
  template <class Handler>
  static Held<Handler> Hold(Handler handler);

  // The shared state a callback keeps, then its handler; `handler` is this call's own share.
  template <Callback callback>
  void Forward(Held<Action> handler);
  template <Callback callback>
  void Forward(Held<Handle> handler, const std::any& payload);

  // One handler per callback, in slot order; all start empty.
#define SDK_HUB_ACTION(Stem, Slot) Held<Action> m_On##Stem;
#define SDK_HUB_HANDLE(Stem, Payload, Slot) Held<Handle> m_On##Stem;
  OV_SDK_CALLBACKS(SDK_HUB_ACTION, SDK_HUB_HANDLE)
#undef SDK_HUB_ACTION
#undef SDK_HUB_HANDLE
};

}  // namespace tevo

#pragma once
// The receiving end of the publisher SDK's callback channel: a component on a scene object whose
// name the client gives the native SDK ("setGameObjectName"). The native SDK then sends its
// callbacks to that object's `Call...` entries by name through the engine's message channel.
//
// Each entry decodes its one text (or ignores it) and invokes one `On...` operation; derived
// listeners override the operations. The entries are registered on the channel when the
// component awakes (a derived listener that overrides `Awake` calls this one). A text that is not
// JSON raises an error out of the entry and its operation is not invoked; an empty text reaches
// the operation as no record. Errors of an operation are not caught here. Main thread only.
//
// `CallScreenshot` answers with the PNG of the current frame through the client's
// "screenshotNotify".

#include <span>
#include <string>
#include <string_view>

#include "engine/Component.h"
#include "sdk/ovsdk/OvSDKCallbacks.h"

namespace ovsdk {

class OvSDKListener : public tevo::engine::Component {
 public:
  std::string_view typeName() const override { return "OvSDKListener"; }
  void Awake() override;

  // One operation per callback, in slot order; the required ones are abstract, the others do
  // nothing unless overridden.
#define OV_SLOT_required = 0;
#define OV_SLOT_optional {}
#define OV_LISTENER_ACTION(Stem, Slot) virtual void On##Stem() OV_SLOT_##Slot
#define OV_LISTENER_HANDLE(Stem, Payload, Slot) virtual void On##Stem(OvArg<Payload>) OV_SLOT_##Slot
  OV_SDK_CALLBACKS(OV_LISTENER_ACTION, OV_LISTENER_HANDLE)
#undef OV_LISTENER_ACTION
#undef OV_LISTENER_HANDLE
#undef OV_SLOT_required
#undef OV_SLOT_optional

  // The entries a derived listener may take over; by default each hands its text on (see
  // OV_SDK_OVERRIDABLE_ENTRIES for which operation each reaches).
#define OV_LISTENER_ENTRY(EntryStem, Decoder, OperationStem) virtual void Call##EntryStem(const std::string& text);
  OV_SDK_OVERRIDABLE_ENTRIES(OV_LISTENER_ENTRY)
#undef OV_LISTENER_ENTRY

 private:
  struct Entry;
  struct OvErrorInfo;
  // Every entry of the channel: name, decoding, operation.
  static std::span<const Entry> Entries();
  // A failure record read from its JSON text; nothing for an empty text.
  static std::optional<OvFailBean> JsonToErrorInfo(const std::string& text);
  // Sends the PNG of the current frame to the native SDK.
  void Screenshot();
};

}  // namespace ovsdk

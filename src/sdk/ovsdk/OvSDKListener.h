#pragma once
// The receiving end of the publisher SDK's callback channel: a component on a scene object whose
// name the client gives the native SDK ("setGameObjectName"). The native SDK then sends its
// callbacks to that object's entries by name through the engine's message channel.
//
// This is the component base the client addresses; the entries and their decoders build on it.

#include <string_view>

#include "engine/Component.h"

namespace ovsdk {

class OvSDKListener : public tevo::engine::Component {
 public:
  std::string_view typeName() const override { return "OvSDKListener"; }
};

}  // namespace ovsdk

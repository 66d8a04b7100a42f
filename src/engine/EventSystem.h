#pragma once
// The input event dispatcher of a scene: the object that pointer events are routed through.
// The layer only looks it up and hands it to the game code.

#include "engine/Component.h"

namespace tevo::engine {

class EventSystem final : public Component {
 public:
  std::string_view typeName() const override { return "EventSystem"; }
};

}  // namespace tevo::engine

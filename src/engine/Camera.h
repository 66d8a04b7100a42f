#pragma once
// The camera of a scene object. The desktop host draws nothing through it; the layer only keeps
// a handle to the main camera and puts the SDK callback hub on its object.

#include "engine/Component.h"

namespace tevo::engine {

class Camera final : public Component {
 public:
  std::string_view typeName() const override { return "Camera"; }
};

}  // namespace tevo::engine

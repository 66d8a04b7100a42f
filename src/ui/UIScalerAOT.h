#pragma once
// Stretches a full-screen interface object (a background, a frame) that was laid out for a
// reference aspect ratio so that it still fills a screen of another shape, or hides it on a
// screen of the reference shape when it is only needed on others.
//
// The stretch is applied once when the object is created (`Awake`), on its local scale. When the
// host later changes the screen's size (a window resized), the scaler does it again for the new
// shape, starting from the scale the object had before its last stretch, unless something else
// has set the scale since; an object it hid stays hidden. Scene settings: the public fields
// below, by name. Main thread only.

#include <cstdint>
#include <string_view>

#include "engine/Component.h"
#include "engine/ui/Widgets.h"

namespace tevo {

class UIScalerAOT final : public engine::Component {
 public:
  std::string_view typeName() const override { return "UIScalerAOT"; }
  void ApplySettings(engine::SettingsReader& settings) override;
  void Awake() override { Scale(); }
  void Update() override;

  // Compares the screen's aspect ratio with the reference and stretches (or hides) the object.
  // Callers may call it again; each call stretches the scale it finds. Nothing while the screen,
  // or the reference, has no size.
  void Scale();

  int32_t refWidth = 16;      // reference aspect, width part
  int32_t refHeight = 9;      // reference aspect, height part
  bool weakActive = false;    // hide the object when the screen's aspect equals the reference
  bool active2X1 = true;      // on screens wider than the reference, widen the object
  bool keepScale2X1 = false;  // when widening: all three axes (with active2X1), or by the object's
                              // own rectangle (without it)

 private:
  int32_t m_screenWidth = 0;   // the screen size the last `Scale` looked at
  int32_t m_screenHeight = 0;
  bool m_stretched = false;    // the last `Scale` wrote the scale below
  engine::Vector3 m_sourceScale;  // the scale before that stretch
  engine::Vector3 m_resultScale;  // the scale it wrote
};

}  // namespace tevo

/*
 * Fits an object to the screen by multiplying its local scale with the quotient of the screen's
 * and the reference aspect ratio. `Scale` remembers the screen size it saw and the scale before
 * and after its write. `Update` compares that size each frame and, on a change, puts the earlier
 * scale back before calling `Scale` again, since repeated stretches would multiply.
 */
#include "ui/UIScalerAOT.h"

#include <cmath>

#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/SceneFile.h"

namespace tevo {

void UIScalerAOT::ApplySettings(engine::SettingsReader& settings) {
  refWidth = settings.GetInt("refWidth", refWidth);
  refHeight = settings.GetInt("refHeight", refHeight);
  weakActive = settings.GetBool("weakActive", weakActive);
  active2X1 = settings.GetBool("active2X1", active2X1);
  keepScale2X1 = settings.GetBool("keepScale2X1", keepScale2X1);
}

void UIScalerAOT::Scale() {
  const engine::ScreenSettings& screenSize = engine::Engine::Get().screen();
  // Stored before any early return, so that a size that leads to no stretch is not tried again
  // every frame.
  m_screenWidth = screenSize.width;
  m_screenHeight = screenSize.height;
  m_stretched = false;
  // Without sizes there is no ratio to compare (a minimised window, a scene with a zero part).
  if (refWidth <= 0 || refHeight <= 0 || screenSize.width <= 0 || screenSize.height <= 0) return;
  const float ref = static_cast<float>(refWidth) / static_cast<float>(refHeight);
  const float screen = static_cast<float>(screenSize.width) / static_cast<float>(screenSize.height);
  // The tolerance lets near matches count: 1366 × 768 is 1.7786 against 1.7778 for 16:9, so the
  // object is hidden.
  if (std::abs(ref - screen) <= 0.01f && weakActive) {
    gameObject().SetActive(false);
    return;
  }
  engine::RectTransform& rect = engine::RectTransform::Of(gameObject());
  engine::Vector3 scale = rect.localScale;
  if (screen <= ref) {
    // A 4:3 screen with a 16:9 reference gives y × 1.7778 / 1.3333, a third taller.
    scale.y = scale.y * ref / screen;
  } else {
    const float f = screen / ref;
    if (active2X1) {
      scale.x *= f;
      if (keepScale2X1) {
        scale.y *= f;
        scale.z *= f;
      }
    } else if (keepScale2X1) {
      // Widened by the object's own rectangle, which needs a size to have a shape.
      if (!(rect.width > 0) || !(rect.height > 0)) return;
      // A screen of ratio 2 and a 1600 × 900 rectangle give x × 2 / 1.7778 = x × 1.125; the
      // reference ratio only decided that this branch runs.
      scale.x = scale.x * screen / (rect.width / rect.height);
    } else {
      return;
    }
  }
  // Must be read before the write below, as it is what `Update` goes back to.
  m_sourceScale = rect.localScale;
  m_resultScale = scale;
  m_stretched = true;
  rect.localScale = scale;
}

void UIScalerAOT::Update() {
  const engine::ScreenSettings& screen = engine::Engine::Get().screen();
  if (screen.width == m_screenWidth && screen.height == m_screenHeight) return;
  engine::RectTransform& rect = engine::RectTransform::Of(gameObject());
  if (m_stretched && rect.localScale == m_resultScale) rect.localScale = m_sourceScale;
  Scale();
}

}  // namespace tevo

#pragma once
// The pointer listener of one interface object: turns the engine's press, release, click and drop
// notifications into callbacks, recognises a long press that repeats while held (and a long click
// on its release), shrinks the object slightly while pressed, and can hold clicks back for a
// cool-down shown by a radial-fill image that empties as it runs out.
//
// The update screen attaches its buttons through `Get`; the downloaded game code does the same for
// its own interface, or places the listener in a scene file with its public fields as settings.
// The press scale works on the object's `RectTransform` (added when missing). Main thread only.

#include <functional>
#include <string_view>

#include "engine/Component.h"
#include "engine/GameObject.h"
#include "engine/Object.h"
#include "engine/ui/PointerEvents.h"
#include "engine/ui/Widgets.h"

namespace tevo {

class UIEventListenerAOT : public engine::Component, public engine::IPointerHandler {
 public:
  // The object that carries the listener, and the event data (null for long-press repeats).
  using VoidHandle = std::function<void(engine::GameObject&, const engine::PointerEventData*)>;

  // The listener of `go`, added when it has none. A `cd` other than 0 becomes `clickCd`; `cdImg`
  // always replaces the cool-down image, also when it is null. `drag` and `scroll` are unused.
  static UIEventListenerAOT& Get(engine::GameObject& go, bool drag, bool scroll, float cd, engine::Image* cdImg);
  static UIEventListenerAOT& Get(engine::GameObject& go, bool /*drag*/ = false, bool /*scroll*/ = false) {
    return Get(go, false, false, 0, nullptr);
  }
  static UIEventListenerAOT& Get(engine::GameObject& go, float cd, engine::Image* cdImg) {
    return Get(go, false, false, cd, cdImg);
  }

  std::string_view typeName() const override { return "UIEventListenerAOT"; }
  void ApplySettings(engine::SettingsReader& settings) override;

  // Ends a long press and drops every callback but `onDrop`.
  void Clear();

  void OnPointerDown(const engine::PointerEventData& eventData) override;
  void OnPointerUp(const engine::PointerEventData& eventData) override;
  void OnPointerClick(const engine::PointerEventData& eventData) override;
  void OnDrop(const engine::PointerEventData& eventData) override;
  void Update() override;
  void OnDisable() override;
  void OnDestroy() override;

  // Fields in the order of the design; the access changes with them.
  VoidHandle onClick;
  VoidHandle onDown;
  VoidHandle onUp;
  VoidHandle onDrag;       // never invoked here
  VoidHandle onDrop;
  VoidHandle onBeginDrag;  // never invoked here
  VoidHandle onEndDrag;    // never invoked here
  VoidHandle onLongClick;  // release after a long press
  VoidHandle onLongPress;  // repeated while a long press is held
  engine::Ref<engine::GameObject> selectEffect;  // not used here
  bool end = true;                               // not used here

 private:
  bool m_pointerEnter = false;  // pointer inside; nothing sets it (enter and leave are not tracked)
  bool m_longPress = false;     // a long press was recognised and not yet released
  float m_deltime = 0;          // seconds left until a held press becomes a long press

 public:
  float minLongPressTime = 0.5f;      // hold time before a long press, seconds
  float minLongPressInterval = 0.1f;  // time between long-press repeats, seconds

 protected:
  bool m_is_dragging = false;  // set by derived types only; blocks clicks

 private:
  bool m_begin_long_press = false;  // long-press repeats are running
  float m_long_press_time = -1;     // seconds left until the next repeat; kept across presses

 public:
  float clickCd = 0;  // click cool-down, seconds; 0 or less: none

 private:
  float m_cd_delta = 0;      // cool-down seconds left
  bool m_can_click = true;   // clicks are accepted
  engine::Ref<engine::Image> m_cd_img;  // radial-fill image that shows the cool-down

 public:
  bool activeClickScale = true;  // shrink the object while pressed
  float clickScaleValue = 0.97f;  // scale factor while pressed

 private:
  // The object's own local scale, captured at the first press; (0, 0, -1): not captured yet.
  engine::Vector3 m_originalScale{0, 0, -1};
};

}  // namespace tevo

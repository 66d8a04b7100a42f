#pragma once
// Pointer notifications: press, release, click and drop, delivered to every component of an object
// that handles them. The host (its terminal keys, its window's mouse) and the tests inject them; a
// click follows a release when the pointer is still over the object, as on a touch screen.
// `PointerInput` turns presses and releases at screen pixels into these notifications.

#include <cstdint>

#include "engine/Component.h"
#include "engine/Object.h"

namespace tevo::engine {

class GameObject;

struct PointerEventData {
  float x = 0;  // screen position in pixels
  float y = 0;
  int32_t pointerId = 0;
  int32_t clickCount = 1;
};

// Implemented by components that want pointer notifications; called on the main thread.
class IPointerHandler {
 public:
  virtual ~IPointerHandler() = default;
  virtual void OnPointerDown(const PointerEventData&) {}
  virtual void OnPointerUp(const PointerEventData&) {}
  virtual void OnPointerClick(const PointerEventData&) {}
  virtual void OnDrop(const PointerEventData&) {}
};

class PointerEvents {
 public:
  // Delivers one notification to the handlers of `target` (live, enabled components of an object
  // active in the hierarchy), in component order. Exceptions are logged like any callback's.
  static void Press(GameObject& target, const PointerEventData& data = {});
  static void Release(GameObject& target, const PointerEventData& data = {});
  static void Click(GameObject& target, const PointerEventData& data = {});
  static void Drop(GameObject& target, const PointerEventData& data = {});
  // A tap: press, release, then click.
  static void Tap(GameObject& target, const PointerEventData& data = {});
};

// A pointer at screen pixels (a mouse, one finger). A press goes to the topmost widget under it
// (engine/ui/Layout.h), or to the nearest object above that widget with a pointer handler, so
// that a press on a button's label reaches the button; the release goes to the object that got
// the press, followed by a click when the pointer is still over it. A press where no widget is,
// or on a widget below which nothing handles pointers, reaches nothing.
class PointerInput {
 public:
  // The object that got the press, or nullptr.
  GameObject* Press(float x, float y);
  void Release(float x, float y);

 private:
  static GameObject* HandlerAt(float x, float y);
  Ref<GameObject> m_pressed;
};

}  // namespace tevo::engine

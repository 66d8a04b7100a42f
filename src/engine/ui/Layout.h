#pragma once
// Layout of the interface: where each object's rectangle lies on screen, resolved from its
// `RectTransform` against its parent's rectangle, the screen's for root objects. Nothing is kept:
// the rectangles are worked out afresh on every walk, so a new screen size or a moved object is in
// force at once. Hit testing finds the widget under a pixel the way the renderer draws them:
// parents before children, earlier siblings below later ones, inactive objects not at all.

#include "engine/ui/Screen.h"
#include "engine/ui/Widgets.h"

namespace tevo::engine {

class GameObject;

// A rectangle in screen pixels, y downwards. A pixel column x covers [x, x + 1): a rectangle holds
// its left and top edges, not its right and bottom ones.
struct Rect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  bool Contains(float px, float py) const { return px >= x && py >= y && px < x + width && py < y + height; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// One object as laid out: its rectangle and the scale that its parents' local scales add up to.
struct Placement {
  Rect rect;
  Vector2 scale{1, 1};
};

// The placement of the whole screen, which root objects are laid out in.
Placement ScreenPlacement(const ScreenSettings& screen);
// The placement of an object with `layout` (nullptr: the default, over the whole parent) inside
// its parent's placement.
Placement PlaceChild(const Placement& parent, const RectTransform* layout);
// The rectangle of `object` on the running engine's screen.
Rect ResolveRect(const GameObject& object);

// True when the object is something the pointer can hit: an enabled image, text or slider.
bool IsPointerTarget(const GameObject& object);
// The topmost active widget of the running engine's scene whose rectangle holds the pixel, or
// nullptr.
GameObject* HitTest(float x, float y);

}  // namespace tevo::engine

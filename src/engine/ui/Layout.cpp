/*
 * Turns anchors, offsets, scales and pivots into pixel rectangles, from the screen downwards. Each
 * step in PlaceChild needs the parent's finished placement, so ResolveRect first collects an
 * object's ancestors and then walks them root first, while HitTest carries the placement along as
 * it descends. Both start from the running engine's screen size.
 */
#include "engine/ui/Layout.h"

#include <algorithm>
#include <vector>

#include "engine/Engine.h"
#include "engine/GameObject.h"

namespace tevo::engine {

Placement ScreenPlacement(const ScreenSettings& screen) {
  return {{0, 0, static_cast<float>(screen.width), static_cast<float>(screen.height)}, {1, 1}};
}

Placement PlaceChild(const Placement& parent, const RectTransform* layout) {
  static const RectTransform kDefault;
  const RectTransform& l = layout != nullptr ? *layout : kDefault;
  const Rect& p = parent.rect;
  const Vector2 s = parent.scale;
  // The anchors mark out a span of the parent and the size is added to it: in a parent 1920 wide
  // at x 0, anchors 0.5 and 0.5, width 200, pivot 0.5 and unit scales give left = right = 960, a
  // width of 200 and an x of 860.
  const float left = p.x + l.anchorMin.x * p.width;
  const float right = p.x + l.anchorMax.x * p.width;
  const float top = p.y + l.anchorMin.y * p.height;
  const float bottom = p.y + l.anchorMax.y * p.height;
  // Pixel offsets are in the parent's scaled space; the object's own scale works around its pivot.
  const float width = std::max(0.0f, (right - left + l.width * s.x) * l.localScale.x);
  // A negative size or scale collapses to an empty rectangle, which Contains rejects for any
  // pixel.
  const float height = std::max(0.0f, (bottom - top + l.height * s.y) * l.localScale.y);
  const float pivotX = left + l.pivot.x * (right - left) + l.anchoredPosition.x * s.x;
  const float pivotY = top + l.pivot.y * (bottom - top) + l.anchoredPosition.y * s.y;
  return {{pivotX - l.pivot.x * width, pivotY - l.pivot.y * height, width, height},
          {s.x * l.localScale.x, s.y * l.localScale.y}};
}

Rect ResolveRect(const GameObject& object) {
  std::vector<const GameObject*> chain;
  for (const GameObject* o = &object; o != nullptr; o = o->parent()) chain.push_back(o);
  Placement placement = ScreenPlacement(Engine::Get().screen());
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) placement = PlaceChild(placement, (*it)->GetComponent<RectTransform>());
  return placement.rect;
}

bool IsPointerTarget(const GameObject& object) {
  for (const auto& c : object.components()) {
    if (c->IsDestroyed() || !c->enabled()) continue;
    const Component* component = c.get();
    if (dynamic_cast<const Image*>(component) != nullptr || dynamic_cast<const Text*>(component) != nullptr ||
        dynamic_cast<const Slider*>(component) != nullptr) {
      return true;
    }
  }
  return false;
}

namespace {

// Depth-first in drawing order; the last hit is the topmost.
void HitWalk(GameObject& object, const Placement& parent, float x, float y, GameObject*& hit) {
  if (object.IsDestroyed() || !object.activeSelf()) return;
  const Placement placement = PlaceChild(parent, object.GetComponent<RectTransform>());
  // The children are visited even when this test fails, so a child lying outside its parent's
  // rectangle can still be hit.
  if (placement.rect.Contains(x, y) && IsPointerTarget(object)) hit = &object;
  for (size_t i = 0; i < object.childCount(); ++i) HitWalk(*object.GetChild(i), placement, x, y, hit);
}

}  // namespace

GameObject* HitTest(float x, float y) {
  Engine& engine = Engine::Get();
  const Placement screen = ScreenPlacement(engine.screen());
  GameObject* hit = nullptr;
  for (const auto& root : engine.roots()) HitWalk(*root, screen, x, y, hit);
  return hit;
}

}  // namespace tevo::engine

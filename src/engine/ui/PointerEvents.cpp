#include "engine/ui/PointerEvents.h"

#include <exception>
#include <memory>
#include <string>

#include "engine/GameObject.h"
#include "engine/Log.h"
#include "engine/ui/Layout.h"

namespace tevo::engine {
namespace {

using Notification = void (IPointerHandler::*)(const PointerEventData&);

// Calls `notify` on every handler of `target`, in component order. A handler may disable other
// components, hide or destroy the object: each component is checked just before its turn, and the
// pass ends once the object is gone or hidden. Components attached during the pass wait for the
// next notification, as in the frame loop. The object and the component in hand are held so that
// nothing goes away under the call.
void Deliver(GameObject& target, Notification notify, const char* callback, const PointerEventData& data) {
  const auto keepTarget = target.shared_from_this();
  const size_t n = target.components().size();
  for (size_t i = 0; i < n; ++i) {
    if (target.IsDestroyed() || !target.activeInHierarchy()) return;
    const std::shared_ptr<Component> component = target.components()[i];
    if (!component->isActiveAndEnabled()) continue;
    auto* handler = dynamic_cast<IPointerHandler*>(component.get());
    if (handler == nullptr) continue;
    try {
      (handler->*notify)(data);
    } catch (const std::exception& e) {
      Log::Error("exception in " + std::string(component->typeName()) + "." + callback + " on '" + target.name() +
                 "': " + e.what());
    } catch (...) {
      Log::Error("exception in " + std::string(component->typeName()) + "." + callback + " on '" + target.name() +
                 "': unknown exception");
    }
  }
}

}  // namespace

void PointerEvents::Press(GameObject& target, const PointerEventData& data) {
  Deliver(target, &IPointerHandler::OnPointerDown, "OnPointerDown", data);
}

void PointerEvents::Release(GameObject& target, const PointerEventData& data) {
  Deliver(target, &IPointerHandler::OnPointerUp, "OnPointerUp", data);
}

void PointerEvents::Click(GameObject& target, const PointerEventData& data) {
  Deliver(target, &IPointerHandler::OnPointerClick, "OnPointerClick", data);
}

void PointerEvents::Drop(GameObject& target, const PointerEventData& data) {
  Deliver(target, &IPointerHandler::OnDrop, "OnDrop", data);
}

void PointerEvents::Tap(GameObject& target, const PointerEventData& data) {
  Press(target, data);
  Release(target, data);
  Click(target, data);
}

GameObject* PointerInput::HandlerAt(float x, float y) {
  for (GameObject* o = HitTest(x, y); o != nullptr; o = o->parent()) {
    for (const auto& c : o->components()) {
      if (!c->IsDestroyed() && dynamic_cast<IPointerHandler*>(c.get()) != nullptr) return o;
    }
  }
  return nullptr;
}

GameObject* PointerInput::Press(float x, float y) {
  GameObject* target = HandlerAt(x, y);
  m_pressed = target;
  if (target != nullptr) PointerEvents::Press(*target, {x, y, 0, 1});
  return target;
}

void PointerInput::Release(float x, float y) {
  GameObject* pressed = m_pressed.Get();
  m_pressed.Reset();
  if (pressed == nullptr) return;
  const Ref<GameObject> keep = pressed;
  PointerEvents::Release(*pressed, {x, y, 0, 1});
  pressed = keep.Get();
  if (pressed != nullptr && HandlerAt(x, y) == pressed) PointerEvents::Click(*pressed, {x, y, 0, 1});
}

}  // namespace tevo::engine

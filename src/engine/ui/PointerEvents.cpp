#include "engine/ui/PointerEvents.h"

#include <exception>
#include <memory>
#include <string>

#include "engine/GameObject.h"
#include "engine/Log.h"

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

}  // namespace tevo::engine

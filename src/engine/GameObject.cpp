/*
 * Keeps the scene tree consistent as objects are created, moved, switched on or off and destroyed.
 * A parent holds its children by shared pointer and roots are handed to the engine, so creating or
 * moving an object ends by passing ownership to one of the two. Whether an object is active in the
 * hierarchy is computed by walking up the parents, and a change is found by comparing that state
 * before and after. Destroying marks the whole subtree at once and queues the object with the
 * engine.
 */
#include "engine/GameObject.h"

#include <algorithm>
#include <cassert>

#include "engine/Engine.h"
#include "engine/ui/Widgets.h"

namespace tevo::engine {
namespace {

// Depth-first search in hierarchy order: an object, then its subtree, then its next sibling.
GameObject* Search(GameObject& object, const std::function<bool(const GameObject&)>& match) {
  // Skipping the whole branch misses no live object, because the mark is set on every descendant,
  // also on those put there later.
  if (object.IsDestroyed()) return nullptr;
  if (match(object)) return &object;
  for (size_t i = 0; i < object.childCount(); ++i) {
    if (GameObject* found = Search(*object.GetChild(i), match)) return found;
  }
  return nullptr;
}

GameObject* SearchScene(const std::function<bool(const GameObject&)>& match) {
  for (const auto& root : Engine::Get().roots()) {
    if (GameObject* found = Search(*root, match)) return found;
  }
  return nullptr;
}

}  // namespace

GameObject::~GameObject() = default;

GameObject& GameObject::Create(std::string name, GameObject* parent) {
  auto object = std::make_shared<GameObject>(std::move(name));
  // Taken before the pointer is moved into its owner's list below.
  GameObject& ref = *object;
  MarkUiChanged();
  if (parent != nullptr) {
    // Whatever is put below a destroyed object goes with it.
    object->m_destroyed = parent->IsDestroyed();
    object->m_parent = parent;
    parent->m_children.push_back(std::move(object));
  } else {
    Engine::Get().AddRoot(std::move(object));
  }
  return ref;
}

void GameObject::Destroy(GameObject* object) {
  if (object == nullptr || object->IsDestroyed()) return;
  // The mark comes before queueing, so a second call for the same object returns above and does
  // not queue it twice.
  object->MarkDestroyed();
  MarkUiChanged();
  Engine::Get().QueueDestroy(object);
}

void GameObject::DontDestroyOnLoad(GameObject* object) {
  if (object == nullptr) return;
  GameObject* root = object;
  while (root->m_parent != nullptr) root = root->m_parent;
  // The flag goes on the root, since a child is owned through its parents and cannot outlast them.
  root->m_dontDestroyOnLoad = true;
}

GameObject* GameObject::FindWithTag(std::string_view tag) {
  // The tag is compared first, so the walk up the parents runs only for objects that carry it.
  return SearchScene([tag](const GameObject& o) { return o.tag() == tag && o.activeInHierarchy(); });
}

GameObject* GameObject::Find(std::string_view name) {
  return SearchScene([name](const GameObject& o) { return o.name() == name; });
}

bool GameObject::activeInHierarchy() const {
  for (const GameObject* o = this; o != nullptr; o = o->m_parent) {
    if (!o->m_activeSelf) return false;
  }
  return true;
}

void GameObject::SetActive(bool active) {
  if (m_activeSelf == active) return;
  // Must be read before the flag changes, as the state is not stored. Under an inactive parent it
  // is false both before and after, so no component is notified.
  const bool wasActive = activeInHierarchy();
  m_activeSelf = active;
  MarkUiChanged();
  PropagateActive(wasActive);
}

// Notifies this object's components before those of its children. `wasActive` can be passed down
// unchanged: a child whose own flag is on had the same state as its parent.
void GameObject::PropagateActive(bool wasActive) {
  const bool nowActive = activeInHierarchy();
  if (nowActive == wasActive || IsDestroyed()) return;
  Engine* engine = Engine::TryGet();
  if (engine == nullptr) return;
  // Callbacks may add components; index the list afresh each time.
  for (size_t i = 0; i < m_components.size(); ++i) engine->NotifyActive(m_components[i].get(), nowActive);
  for (size_t i = 0; i < m_children.size(); ++i) {
    GameObject* child = m_children[i].get();
    // A child that is inactive itself is inactive either way.
    if (child->m_activeSelf) child->PropagateActive(wasActive);
  }
}

void GameObject::SetParent(GameObject* parent) {
  if (parent == m_parent) return;
  // Walks up from the new parent before anything is changed. Meeting this object would mean a
  // cycle; where asserts are compiled out, the return still leaves the tree as it was.
  for (const GameObject* p = parent; p != nullptr; p = p->m_parent) {
    assert(p != this && "an object cannot become its own descendant");
    if (p == this) return;
  }
  const bool wasActive = activeInHierarchy();
  MarkUiChanged();
  std::shared_ptr<GameObject> self;
  if (m_parent != nullptr) {
    auto& siblings = m_parent->m_children;
    auto it = std::find_if(siblings.begin(), siblings.end(), [this](const auto& c) { return c.get() == this; });
    // Holding the pointer here keeps the object alive between leaving its old list and entering
    // the new one.
    self = std::move(*it);
    siblings.erase(it);
  } else {
    self = Engine::Get().TakeRoot(this);
  }
  m_parent = parent;
  if (parent != nullptr) {
    // Has to come before PropagateActive, which then returns without notifying a destroyed object.
    if (parent->IsDestroyed()) MarkDestroyed();
    parent->m_children.push_back(std::move(self));
  } else {
    Engine::Get().AddRoot(std::move(self));
  }
  PropagateActive(wasActive);
}

GameObject* GameObject::FindChild(std::string_view name) const {
  for (const auto& child : m_children) {
    if (!child->IsDestroyed() && child->name() == name) return child.get();
  }
  return nullptr;
}

Component& GameObject::Attach(std::shared_ptr<Component> component) {
  assert(component && component->m_gameObject == nullptr);
  Component& ref = *component;
  ref.m_gameObject = this;
  if (m_destroyed) ref.m_destroyed = true;  // never awakes on a destroyed object
  m_components.push_back(std::move(component));
  MarkUiChanged();
  // Registered last, so that callbacks run from here already find the component's object and its
  // place in the list. Without a running engine the component is only stored.
  if (Engine* engine = Engine::TryGet()) engine->Register(&ref);
  return ref;
}

// Sets flags and leaves the lists alone, so plain pointers into the subtree stay valid for the
// current call.
void GameObject::MarkDestroyed() {
  m_destroyed = true;
  for (auto& c : m_components) c->m_destroyed = true;
  for (auto& child : m_children) child->MarkDestroyed();
}

}  // namespace tevo::engine

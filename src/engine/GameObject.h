#pragma once
// Scene objects: a name, a tag, an active flag, a place in the hierarchy and a list of components.
//
// A parent owns its children and an object owns its components; root objects belong to the scene.
// `Destroy` marks an object, its children and their components destroyed at once (their `Ref`s
// read empty) and the engine runs their `OnDisable`/`OnDestroy` and frees them at the end of the
// frame; an object or component put below a destroyed object later in that frame is destroyed
// with it and gets no callback. Lookups return plain pointers that are valid for the current
// call; keep a `Ref` to hold on to something.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Component.h"
#include "engine/Object.h"

namespace tevo::engine {

class GameObject final : public Object {
 public:
  // A new, active object at the root of the running engine's scene (or under `parent`).
  static GameObject& Create(std::string name, GameObject* parent = nullptr);
  // Marks `object` destroyed; nothing when it is null or destroyed already.
  static void Destroy(GameObject* object);
  // Keeps the root object of `object` alive when another scene is loaded.
  static void DontDestroyOnLoad(GameObject* object);
  // The first active object with `tag`, depth-first over the scene in hierarchy order.
  static GameObject* FindWithTag(std::string_view tag);
  // The first object named `name` anywhere in the scene, depth-first.
  static GameObject* Find(std::string_view name);

  explicit GameObject(std::string name) : m_name(std::move(name)) {}
  ~GameObject() override;

  const std::string& name() const { return m_name; }
  void set_name(std::string name) { m_name = std::move(name); }
  const std::string& tag() const { return m_tag; }
  void set_tag(std::string tag) { m_tag = std::move(tag); }

  // The object's own active flag.
  bool activeSelf() const { return m_activeSelf; }
  // Active itself and all its parents: only then do its components get callbacks.
  bool activeInHierarchy() const;
  void SetActive(bool active);
  bool dontDestroyOnLoad() const { return m_dontDestroyOnLoad; }

  GameObject* parent() const { return m_parent; }
  // Moves the object under `parent` (nullptr: to the scene's root), as its last child.
  void SetParent(GameObject* parent);
  size_t childCount() const { return m_children.size(); }
  GameObject* GetChild(size_t index) const { return index < m_children.size() ? m_children[index].get() : nullptr; }
  // The first direct child named `name`, or nullptr.
  GameObject* FindChild(std::string_view name) const;

  template <class T, class... Args>
  T& AddComponent(Args&&... args) {
    auto component = std::make_shared<T>(std::forward<Args>(args)...);
    T& ref = *component;
    Attach(std::move(component));
    return ref;
  }
  // Attaches a component made elsewhere (by the registry); runs its Awake when the object is active.
  Component& Attach(std::shared_ptr<Component> component);

  // The first live component of type T (or derived from it), or nullptr.
  template <class T>
  T* GetComponent() const {
    for (const auto& c : m_components) {
      if (c->IsDestroyed()) continue;
      if (auto* t = dynamic_cast<T*>(c.get())) return t;
    }
    return nullptr;
  }
  const std::vector<std::shared_ptr<Component>>& components() const { return m_components; }

 private:
  friend class Engine;
  friend class Scene;
  void MarkDestroyed();
  void PropagateActive(bool wasActive);

  std::string m_name;
  std::string m_tag = "Untagged";
  bool m_activeSelf = true;
  bool m_dontDestroyOnLoad = false;
  GameObject* m_parent = nullptr;
  std::vector<std::shared_ptr<GameObject>> m_children;
  std::vector<std::shared_ptr<Component>> m_components;
};

}  // namespace tevo::engine

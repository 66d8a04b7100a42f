#pragma once
// Base of everything that lives in a scene (objects and their components), and the weak handle
// that the layer stores instead of a pointer.
//
// The engine owns objects; the layer keeps `Ref`s. A `Ref` reads as empty as soon as its target is
// destroyed (before the memory goes at the end of the frame) and never dangles.

#include <cassert>
#include <memory>
#include <type_traits>

namespace tevo::engine {

class Object : public std::enable_shared_from_this<Object> {
 public:
  virtual ~Object() = default;
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // True from the moment `Destroy` was called on it (or on its object or a parent).
  bool IsDestroyed() const { return m_destroyed; }

 protected:
  friend class Engine;
  friend class GameObject;
  bool m_destroyed = false;
};

template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}  // NOLINT: reads like a null pointer
  template <class U>
    requires std::is_convertible_v<U*, T*>
  Ref(U* target) {  // NOLINT: a live pointer becomes a handle implicitly
    if (target != nullptr) {
      m_weak = static_cast<const Object*>(target)->weak_from_this();
      m_raw = target;
    }
  }
  template <class U>
    requires std::is_convertible_v<U*, T*>
  Ref(const Ref<U>& other) : Ref(other.Get()) {}

  // The target, or nullptr once it has been destroyed.
  T* Get() const {
    if (m_raw == nullptr || m_weak.expired() || static_cast<const Object*>(m_raw)->IsDestroyed()) return nullptr;
    return m_raw;
  }
  T* operator->() const {
    T* p = Get();
    assert(p != nullptr && "dereferenced a destroyed or empty Ref");
    return p;
  }
  T& operator*() const { return *operator->(); }
  explicit operator bool() const { return Get() != nullptr; }
  void Reset() {
    m_weak.reset();
    m_raw = nullptr;
  }
  friend bool operator==(const Ref& a, const Ref& b) { return a.Get() == b.Get(); }

 private:
  std::weak_ptr<const Object> m_weak;
  T* m_raw = nullptr;
};

}  // namespace tevo::engine

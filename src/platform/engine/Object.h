#pragma once

#include <memory>
#include <string>
#include <utility>

namespace qorvale::platform {

// Base of everything the engine owns (scene objects, components). Owned by the
// engine through shared pointers; everyone else holds a Ref that tests false once
// the object is destroyed.
class Object : public std::enable_shared_from_this<Object> {
 public:
  explicit Object(std::string name = {}) : name_(std::move(name)) {}
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;

  const std::string& name() const { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }

  // True from the moment the engine has torn the object down (end of the frame in
  // which Destroy was called, or at once for DestroyImmediate).
  bool destroyed() const { return destroyed_; }

  // Name of the script-visible type, used in error messages ("SceneObject").
  virtual const char* TypeName() const { return "Object"; }

 protected:
  friend class Engine;
  void MarkDestroyed() { destroyed_ = true; }

 private:
  std::string name_;
  bool destroyed_ = false;
};

// A reference to an engine object that does not keep it alive. It tests false once
// the object has been destroyed or freed, like the engine's "no longer exists".
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}  // NOLINT(google-explicit-constructor): a null Ref reads naturally
  Ref(T* object) {        // NOLINT(google-explicit-constructor)
    if (object != nullptr) {
      object_ = std::static_pointer_cast<T>(object->shared_from_this());
    }
  }
  Ref(const std::shared_ptr<T>& object) : object_(object) {}  // NOLINT(google-explicit-constructor)
  template <class U>
  requires std::is_convertible_v<U*, T*> Ref(const Ref<U>& other)
      : object_(other.weak()) {}  // NOLINT(google-explicit-constructor)

  T* Get() const {
    auto locked = object_.lock();
    if (!locked || locked->destroyed()) {
      return nullptr;
    }
    return locked.get();
  }
  explicit operator bool() const { return Get() != nullptr; }
  T* operator->() const { return Get(); }
  bool operator==(const Ref& other) const { return Get() == other.Get(); }
  const std::weak_ptr<T>& weak() const { return object_; }

 private:
  std::weak_ptr<T> object_;
};

}  // namespace qorvale::platform

#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/Component.h"
#include "platform/engine/Object.h"

namespace qorvale::platform {

class Engine;
class Transform;

// A handle for a loaded scene; 0 is the scene of objects kept across scene loads.
struct Scene {
  int handle = -1;
  std::string name;
  bool IsValid() const { return handle >= 0; }
  bool operator==(const Scene& other) const { return handle == other.handle; }
};

// A named object in a scene: a transform plus components. Owned by the engine.
class SceneObject : public Object {
 public:
  SceneObject(Engine& engine, std::string name);
  ~SceneObject() override;

  Transform* transform() const { return transform_; }
  Engine& engine() const { return *engine_; }

  bool activeSelf() const { return activeSelf_; }
  bool activeInHierarchy() const;
  void SetActive(bool active);

  const std::string& tag() const { return tag_; }
  void set_tag(std::string tag) { tag_ = std::move(tag); }
  const Scene& scene() const { return scene_; }

  // 0 to 31 (LayerMask.h); ray casts pick objects by a mask of layers. Throws
  // std::out_of_range for any other number.
  int layer() const { return layer_; }
  void set_layer(int layer);

  template <class T, class... Args>
  T* AddComponent(Args&&... args) {
    auto component = std::make_shared<T>(std::forward<Args>(args)...);
    T* raw = component.get();
    Attach(std::move(component));
    return raw;
  }

  template <class T>
  T* GetComponent() const {
    for (const auto& component : components_) {
      if (auto* typed = dynamic_cast<T*>(component.get()); typed && !typed->destroyed()) {
        return typed;
      }
    }
    return nullptr;
  }

  const std::vector<std::shared_ptr<Component>>& components() const { return components_; }

  const char* TypeName() const override { return "SceneObject"; }

 private:
  friend class Engine;
  friend class Transform;

  void Attach(std::shared_ptr<Component> component);
  void OnHierarchyActiveChanged(bool nowActive);

  Engine* engine_;
  Transform* transform_ = nullptr;
  std::vector<std::shared_ptr<Component>> components_;
  bool activeSelf_ = true;
  bool pendingDestroy_ = false;
  std::string tag_ = "Untagged";
  int layer_ = 0;
  Scene scene_;
};

}  // namespace qorvale::platform

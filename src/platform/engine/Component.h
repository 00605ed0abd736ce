#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <utility>

#include "platform/engine/FrameTask.h"
#include "platform/engine/Object.h"

namespace qorvale::platform {

class Engine;
class SceneObject;
class Transform;

// A behaviour attached to a scene object. The engine calls, in this order over its
// life: Awake (the first time its object is active), OnEnable, Start (before its first
// Update), Update / LateUpdate / OnGUI every frame while active and enabled, OnDisable,
// OnDestroy (only if it was awakened). Only components whose class overrides Update,
// LateUpdate or OnGUI are called in that pass; the others (transforms, most of what a scene
// holds) cost the frame nothing.
class Component : public Object {
 public:
  Component() = default;

  SceneObject* gameObject() const { return owner_; }
  Transform* transform() const;
  Engine& engine() const { return *engine_; }

  bool enabled() const { return enabled_; }
  void set_enabled(bool enabled);
  bool isActiveAndEnabled() const;

  // Starts a task owned by this component: it runs at once to its first wait and is
  // then resumed by the engine every frame; it stops when the component is destroyed
  // or its object is deactivated.
  template <std::derived_from<FrameTask> T>
  void StartTask(T task) {
    StartTask(std::unique_ptr<FrameTask>(std::make_unique<T>(std::move(task))));
  }
  void StartTask(std::unique_ptr<FrameTask> task);
  void StopAllTasks();

  const char* TypeName() const override { return "Component"; }

 protected:
  virtual void Awake() {}
  virtual void OnEnable() {}
  virtual void Start() {}
  virtual void OnDisable() {}
  virtual void OnDestroy() {}

 private:
  friend class Engine;
  friend class SceneObject;

  // The per-frame passes. Private, so that an override cannot call them: reaching one of these
  // bodies proves the class does not override it, and the component leaves that pass for good.
  virtual void Update();
  virtual void LateUpdate();
  virtual void OnGUI();

  enum PassBit : std::uint8_t { kUpdateBit = 1, kLateUpdateBit = 2, kGuiBit = 4 };

  SceneObject* owner_ = nullptr;
  Engine* engine_ = nullptr;
  std::uint64_t serial_ = 0;        // creation order
  std::uint8_t notOverridden_ = 0;  // PassBit of the passes found not overridden
  bool enabled_ = true;
  bool awakened_ = false;
  bool started_ = false;
  bool onEnableCalled_ = false;
};

}  // namespace qorvale::platform

#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/Component.h"
#include "platform/engine/Engine.h"
#include "platform/engine/FramePhase.h"

namespace qorvale::platform {

class FxWorld;
class Renderer;

// A component that the fx world advances by the frame's scaled delta time while it is
// enabled and its object active. Subclasses that override OnEnable/OnDisable call these.
class FxStepped : public Component {
 public:
  ~FxStepped() override;

 protected:
  void OnEnable() override;
  void OnDisable() override;
  // Called once a frame in the Update phase, after every component's Update.
  virtual void Advance(double deltaTime) = 0;

 private:
  friend class FxWorld;
  FxWorld* world_ = nullptr;
  std::size_t index_ = 0;
};

// Sorting layer names in drawing order; "Default" is layer 0. A name a renderer is given
// that is not known yet joins after the known ones, so a scene's own layers need no
// separate declaration.
class SortingLayers {
 public:
  SortingLayers() : names_{"Default"} {}
  // The id of a known name, 0 (Default) for any other.
  int NameToID(std::string_view name) const;
  // The name of a known id, empty for any other.
  std::string IDToName(int id) const;
  // The id of the name, adding it after the known ones when new.
  int Define(std::string_view name);
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<std::string> names_;
};

// The fx state of one engine: the stepped components and the enabled renderers. Its frame
// system runs in the Update phase. Main thread only.
class FxWorld {
 public:
  explicit FxWorld(Engine& engine);
  FxWorld(const FxWorld&) = delete;
  FxWorld& operator=(const FxWorld&) = delete;
  ~FxWorld();

  static FxWorld& Of(Engine& engine) { return engine.Extension<FxWorld>(); }

  // Renderers that are enabled on active objects, for whoever draws them. Order is not
  // drawing order: sort by sorting layer, then sortingOrder.
  const std::vector<Renderer*>& enabledRenderers() const { return renderers_; }
  SortingLayers& sortingLayers() { return sortingLayers_; }
  std::size_t steppedCount() const { return steppedCount_; }

 private:
  friend class FxStepped;
  friend class Renderer;

  void Step();
  void Add(FxStepped* component);
  void Remove(FxStepped* component);
  void AddRenderer(Renderer* renderer);
  void RemoveRenderer(Renderer* renderer);

  Engine& engine_;
  FrameSystems::Id systemId_ = 0;
  std::vector<FxStepped*> stepped_;  // null where one left during a step
  std::size_t steppedCount_ = 0;
  bool stepping_ = false;
  bool holes_ = false;
  std::vector<Renderer*> renderers_;
  SortingLayers sortingLayers_;
};

}  // namespace qorvale::platform

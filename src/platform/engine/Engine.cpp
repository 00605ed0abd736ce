/*
 * Drives scene objects and their components frame by frame: it owns the objects, calls the
 * lifecycle hooks of their components, steps their tasks and replaces one scene with the next. A
 * component enters through RegisterComponent, joins the passes once ActivateComponent enables it,
 * gets its Start from StartPending and leaves through DestroyComponentNow. RunFrame walks the
 * phases in order. Work that would upset a running frame waits in unstarted_, pendingDestroy_ or
 * pendingScene_ until its step comes. A std::exception escaping a lifecycle hook or a task step
 * ends up in LogException, so the frame carries on.
 */
#include "platform/engine/Engine.h"

#include <algorithm>
#include <stdexcept>

#include "platform/engine/Transform.h"

namespace qorvale::platform {

namespace {
// Handles of loaded scenes come from ++lastSceneHandle_ and so start at 1, which leaves 0 free for
// the kept objects.
constexpr int kKeptSceneHandle = 0;
}

Engine::Engine(std::unique_ptr<Clock> clock)
    : clock_(std::move(clock)),
      frame_([this](const std::exception& error) { LogException(error); }) {
  // Tick and RunOwnStep use clock_ without a null check, so a null argument is replaced here.
  if (!clock_) {
    clock_ = std::make_unique<SteadyClock>();
  }
  activeScene_ = Scene{++lastSceneHandle_, "Untitled"};
}

Engine::~Engine() {
  // Runs in the destructor body because destruction hooks still need the members, which are torn
  // down after it.
  DestroyAll();
}

void Engine::LogException(const std::exception& error) {
  if (exceptionHandler_) {
    exceptionHandler_(error);
    return;
  }
  console_.LogException(error.what(), {});
}

template <class F>
void Engine::Guarded(F&& call) {
  // Stops exceptions derived from std::exception; anything else thrown passes through to the
  // caller.
  try {
    call();
  } catch (const std::exception& error) {
    LogException(error);
  }
}

SceneObject* Engine::CreateObject(const std::string& name, Transform* parent) {
  auto object = std::make_shared<SceneObject>(*this, name);
  SceneObject* raw = object.get();
  // A child takes its parent's scene, not the active one, so children added later under a kept
  // object are kept as well.
  raw->scene_ = parent != nullptr ? parent->gameObject()->scene() : activeScene_;
  objects_.push_back(std::move(object));
  // The Transform has to be the first component: DestroyNow takes components.front() for it and
  // destroys it last.
  raw->transform_ = raw->AddComponent<Transform>();
  if (parent != nullptr) {
    raw->transform_->SetParent(parent, false);
  }
  return raw;
}

void Engine::RegisterComponent(Component* component) {
  component->serial_ = ++lastComponentSerial_;
  NoteHierarchyChanged();
  // Listed even when inactive or disabled; StartPending puts such a component back until it has
  // been enabled.
  unstarted_.push_back(component->weak_from_this());
  if (component->gameObject()->activeInHierarchy()) {
    ActivateComponent(component);
  }
}

// Awake runs once in a component's life, even if enabled_ is false, while OnEnable also needs
// enabled_ and an active object. Calling this again on an enabled component does nothing.
void Engine::ActivateComponent(Component* component) {
  if (component->destroyed()) {
    return;
  }
  if (!component->awakened_) {
    component->awakened_ = true;
    Guarded([&] { component->Awake(); });
  }
  // Tested after Awake, because that hook may itself destroy or disable the component or
  // deactivate its object.
  if (component->enabled_ && !component->onEnableCalled_ && !component->destroyed() &&
      component->gameObject()->activeInHierarchy()) {
    // The flag and the passes are set before the hook, so an OnEnable that disables its own
    // component gives DeactivateComponent something to undo.
    component->onEnableCalled_ = true;
    JoinPasses(component);
    Guarded([&] { component->OnEnable(); });
  }
}

void Engine::DeactivateComponent(Component* component) {
  // OnDisable is paired with an earlier OnEnable. Clearing the flag first keeps a nested call from
  // running the hook twice.
  if (component->onEnableCalled_) {
    component->onEnableCalled_ = false;
    LeavePasses(component);
    Guarded([&] { component->OnDisable(); });
  }
}

void Engine::JoinPasses(Component* component) {
  for (std::size_t pass = 0; pass < kPassCount; ++pass) {
    // A set bit means the class leaves that pass out. With notOverridden_ at 2, the bit of
    // kLateUpdatePass (1 << 1), the component joins Update and OnGUI but not LateUpdate.
    if ((component->notOverridden_ & PassBitOf(pass)) == 0) {
      passes_[pass].Add(component, component->serial_);
    }
  }
}

void Engine::LeavePasses(const Component* component) {
  for (auto& pass : passes_) {
    pass.Remove(component->serial_);
  }
}

void Engine::LeavePass(Component* component, std::uint8_t passBit) {
  // Remembered on the component, so that JoinPasses also skips this pass after a later disable and
  // enable.
  component->notOverridden_ |= passBit;
  for (std::size_t pass = 0; pass < kPassCount; ++pass) {
    if (PassBitOf(pass) == passBit) {
      passes_[pass].Remove(component->serial_);
    }
  }
}

void Engine::CompactPasses() {
  for (auto& pass : passes_) {
    pass.Compact();
  }
}

std::size_t Engine::componentsInPass(FramePhase phase) const {
  switch (phase) {
    case FramePhase::Update:
      return passes_[kUpdatePass].size();
    case FramePhase::LateUpdate:
      return passes_[kLateUpdatePass].size();
    case FramePhase::Gui:
      return passes_[kGuiPass].size();
    default:
      return 0;
  }
}

void Engine::Destroy(Object* object) {
  if (object != nullptr && !object->destroyed()) {
    // The queue holds weak references and does not extend lifetimes. An object queued twice is
    // harmless, as DestroyImmediate ignores one already destroyed.
    pendingDestroy_.push_back(object->weak_from_this());
  }
}

void Engine::DestroyImmediate(Object* object) {
  if (object == nullptr || object->destroyed()) {
    return;
  }
  if (auto* sceneObject = dynamic_cast<SceneObject*>(object)) {
    DestroyNow(sceneObject);
  } else if (auto* component = dynamic_cast<Component*>(object)) {
    // Other code follows an object's transform without a null check, so a Transform goes only
    // together with its object.
    if (dynamic_cast<Transform*>(component) != nullptr) {
      throw std::logic_error("a Transform cannot be destroyed on its own");
    }
    DestroyComponentNow(component);
  }
}

void Engine::DestroyComponentNow(Component* component) {
  if (component->destroyed()) {
    return;
  }
  DeactivateComponent(component);
  if (component->awakened_) {
    Guarded([&] { component->OnDestroy(); });
  }
  // Comes after OnDisable and OnDestroy so that tasks started by those hooks are stopped too.
  StopTasks(component);
  component->MarkDestroyed();
  NoteHierarchyChanged();
  // Last, because dropping this reference may free the component.
  std::erase_if(component->gameObject()->components_,
                [component](const auto& c) { return c.get() == component; });
}

// Works depth first, later siblings before earlier ones and children before their parent. For A
// with children B and C, where B has a child D, the order is C, D, B, A.
void Engine::DestroyNow(SceneObject* object) {
  if (object->destroyed()) {
    return;
  }
  // Keep the object alive while its components run their destruction hooks.
  auto keep = std::static_pointer_cast<SceneObject>(object->shared_from_this());
  object->pendingDestroy_ = true;
  // Children and components are walked through copies, since destroying them changes the original
  // lists.
  const auto children = object->transform_->children();
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    DestroyNow((*it)->gameObject());
  }
  const auto components = object->components_;
  for (const auto& component : components) {
    if (component.get() != object->transform_) {
      DestroyComponentNow(component.get());
    }
  }
  object->transform_->DetachFromParent();
  // The Transform goes after the other components, whose hooks may still use it.
  DestroyComponentNow(components.front().get());
  object->MarkDestroyed();
  std::erase_if(objects_, [object](const auto& o) { return o.get() == object; });
}

void Engine::ProcessPendingDestroys() {
  // Hooks may queue further objects while a batch is destroyed. Moving the list out keeps the
  // iteration valid, and the loop repeats until a round queues nothing.
  while (!pendingDestroy_.empty()) {
    auto pending = std::move(pendingDestroy_);
    pendingDestroy_.clear();
    for (const auto& weak : pending) {
      // The object may already be gone with its parent.
      if (auto object = weak.lock()) {
        DestroyImmediate(object.get());
      }
    }
  }
  CompactPasses();
  CompactTasks();
}

void Engine::DontDestroyOnLoad(SceneObject* object) {
  if (object == nullptr) {
    return;
  }
  // Climbs to the root first, so passing a child keeps its whole tree; DoLoadScene looks at the
  // scene handle of roots only.
  Transform* root = object->transform();
  while (root->parent() != nullptr) {
    root = root->parent();
  }
  const Scene kept{kKeptSceneHandle, "DontDestroyOnLoad"};
  std::vector<Transform*> stack{root};
  while (!stack.empty()) {
    Transform* t = stack.back();
    stack.pop_back();
    t->gameObject()->scene_ = kept;
    stack.insert(stack.end(), t->children().begin(), t->children().end());
  }
}

SceneObject* Engine::Find(const std::string& name) const {
  for (const auto& object : objects_) {
    if (!object->destroyed() && object->name() == name && object->activeInHierarchy()) {
      return object.get();
    }
  }
  return nullptr;
}

Camera* Engine::mainCamera() const {
  for (const auto& object : objects_) {
    if (object->destroyed() || object->tag() != "MainCamera" || !object->activeInHierarchy()) {
      continue;
    }
    // A tagged object without an enabled camera does not end the search.
    if (auto* camera = object->GetComponent<Camera>(); camera && camera->enabled()) {
      return camera;
    }
  }
  return nullptr;
}

void Engine::RegisterScene(const std::string& name, SceneBuilder builder) {
  sceneBuilders_[name] = std::move(builder);
}

std::uint64_t Engine::AddSceneSource(SceneSource source) {
  sceneSources_.emplace_back(++lastSceneSourceId_, std::move(source));
  return lastSceneSourceId_;
}

void Engine::RemoveSceneSource(std::uint64_t id) {
  std::erase_if(sceneSources_, [id](const auto& source) { return source.first == id; });
}

void Engine::LoadScene(const std::string& name) {
  std::optional<FoundScene> scene;
  if (const auto it = sceneBuilders_.find(name); it != sceneBuilders_.end()) {
    scene = FoundScene{name, it->second};
  }
  // Sources are asked only if no registered builder has the name. An exception from a source
  // reaches the caller.
  for (auto it = sceneSources_.rbegin(); !scene && it != sceneSources_.rend(); ++it) {
    scene = it->second(name);
  }
  if (!scene) {
    throw std::invalid_argument("scene '" + name + "' is not registered");
  }
  // The name is already resolved, so an unknown one throws at the call even inside a frame. A
  // second load in the same frame replaces the first.
  if (inFrame_) {
    pendingScene_ = std::move(scene);
    return;
  }
  DoLoadScene(*scene);
}

void Engine::DoLoadScene(const FoundScene& scene) {
  // Roots are collected beforehand because DestroyNow erases from objects_; their children go with
  // them.
  std::vector<SceneObject*> leaving;
  for (const auto& object : objects_) {
    if (object->scene().handle != kKeptSceneHandle && object->transform()->parent() == nullptr) {
      leaving.push_back(object.get());
    }
  }
  for (auto it = leaving.rbegin(); it != leaving.rend(); ++it) {
    DestroyNow(*it);
  }
  CompactPasses();
  // Set before the builder runs, so the root objects it creates belong to the new scene. If the
  // builder throws, sceneLoaded_ is not emitted.
  activeScene_ = Scene{++lastSceneHandle_, scene.name};
  scene.build(*this);
  Guarded([&] { sceneLoaded_.Emit(activeScene_, LoadSceneMode::Single); });
}

void Engine::Tick() {
  const int rate = time_.targetFrameRate();
  if (lastFrameStart_ >= 0) {
    // The deadline counts from the start of the last frame, so that frame's own work uses up part
    // of the interval. At rate 50 and a start of 10.00, it is 10.02. The first frame does not
    // wait.
    clock_->WaitUntil(rate > 0 ? lastFrameStart_ + 1.0 / rate : clock_->Now());
  }
  RunFrame();
}

template <class F>
void Engine::RunPass(std::size_t pass, F&& call) {
  // A pass holds a component exactly while its OnEnable has run and its OnDisable has not (no
  // walk up the hierarchy per component). Components made during the pass are not started
  // yet, so they wait for the next frame.
  passes_[pass].Run([&](Component* component) {
    if (component->started_) {
      Guarded([&] { call(component); });
    }
  });
}

void Engine::StartPending() {
  // Only components not started yet are visited; the rest of the frame sees them started.
  startScratch_.swap(unstarted_);
  // Components registered by a Start land in the swapped-out unstarted_ and are not visited by
  // this loop.
  for (const auto& weak : startScratch_) {
    auto object = weak.lock();
    auto* component = static_cast<Component*>(object.get());
    if (component == nullptr || component->destroyed() || component->started_) {
      continue;
    }
    if (!component->onEnableCalled_) {
      unstarted_.push_back(weak);  // starts once it is first active and enabled
      continue;
    }
    // Set before the call, so a Start that throws is not retried and the component still gets its
    // updates.
    component->started_ = true;
    Guarded([&] { component->Start(); });
  }
  startScratch_.clear();
}

void Engine::RunOwnStep(FramePhase phase) {
  switch (phase) {
    case FramePhase::Input:
      lastFrameStart_ = clock_->Now();
      time_.BeginFrame(lastFrameStart_);
      input_.BeginFrame();
      break;
    case FramePhase::Poll:
      console_.DeliverPending();
      messages_.DeliverPending();
      break;
    case FramePhase::Update:
      // Components made during this frame wait for their Start in the next one.
      StartPending();
      RunPass(kUpdatePass, [](Component* c) { c->Update(); });
      break;
    case FramePhase::Tasks:
      StepTasks();
      break;
    case FramePhase::LateUpdate:
      RunPass(kLateUpdatePass, [](Component* c) { c->LateUpdate(); });
      break;
    case FramePhase::Physics:
      break;
    case FramePhase::Gui:
      gui_.BeginPass();
      RunPass(kGuiPass, [](Component* c) { c->OnGUI(); });
      break;
    case FramePhase::Render:
      // Closing here rather than in the Gui phase lets labels drawn by that phase's systems count
      // as part of the pass.
      gui_.EndPass();
      break;
    case FramePhase::EndOfFrame:
      ProcessPendingDestroys();
      break;
  }
}

void Engine::LoadPendingScene() {
  if (pendingScene_) {
    const FoundScene scene = std::move(*pendingScene_);
    // Emptied before loading, so a builder that throws does not leave its scene queued for the
    // next frame.
    pendingScene_.reset();
    Guarded([&] { DoLoadScene(scene); });
  }
}

void Engine::RunFrame() {
  inFrame_ = true;
  frame_.BeginFrame();
  for (std::size_t i = 0; i < kFramePhaseCount; ++i) {
    const auto phase = static_cast<FramePhase>(i);
    RunOwnStep(phase);
    frame_.Run(phase);
  }
  // Cleared before the pending load, while frame_ is still open: systems the builder adds are
  // joined by EndFrame.
  inFrame_ = false;
  LoadPendingScene();
  frame_.EndFrame();
}

void Engine::StartTask(Component* owner, std::unique_ptr<FrameTask> task) {
  // The entry is found again by id: the first step may start further tasks and move
  // the vector.
  const std::uint64_t id = ++lastTaskId_;
  // The entry exists before the first step, which runs right here, so a StopTasks call made during
  // that step can mark it.
  tasks_.push_back({id, owner, {}});
  bool alive = false;
  try {
    alive = task != nullptr && task->Step(time_);
  } catch (const std::exception& error) {
    LogException(error);
  }
  for (auto& scheduled : tasks_) {
    if (scheduled.id == id) {
      if (alive && !scheduled.stopped) {
        scheduled.task = std::move(task);
      } else {
        scheduled.stopped = true;
      }
      break;
    }
  }
  // StepTasks walks tasks_ by index, and erasing entries under it would shift them.
  if (!steppingTasks_) {
    CompactTasks();
  }
}

void Engine::StopTasks(const Component* owner) {
  for (auto& scheduled : tasks_) {
    if (scheduled.owner == owner) {
      scheduled.stopped = true;
    }
  }
  if (!steppingTasks_) {
    CompactTasks();
  }
}

std::size_t Engine::runningTaskCount() const {
  // A task in the middle of its step is not counted, since it has been moved out of its entry.
  return static_cast<std::size_t>(std::count_if(
      tasks_.begin(), tasks_.end(), [](const auto& t) { return !t.stopped && t.task != nullptr; }));
}

void Engine::StepTasks() {
  steppingTasks_ = true;
  // Tasks started during the walk have already had their first step. With three entries, a fourth
  // added by the second sits at index 3 and is next stepped in the following frame.
  const std::size_t count = tasks_.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (tasks_[i].stopped || tasks_[i].task == nullptr) {
      continue;
    }
    // Held locally because the step may start tasks and make the vector reallocate; entries are
    // reached by index for the same reason.
    std::unique_ptr<FrameTask> running = std::move(tasks_[i].task);
    bool alive = false;
    try {
      alive = running->Step(time_);
    } catch (const std::exception& error) {
      LogException(error);
    }
    if (alive && !tasks_[i].stopped) {
      tasks_[i].task = std::move(running);
    } else {
      tasks_[i].stopped = true;
    }
  }
  steppingTasks_ = false;
  CompactTasks();
}

void Engine::CompactTasks() {
  std::erase_if(tasks_, [](const ScheduledTask& t) { return t.stopped; });
}

void Engine::UnloadUnusedAssets() {
  ++unloadCount_;
  unloadUnusedAssets_.Emit();
}

void Engine::CollectGarbage() {
  ++collectCount_;
  garbageCollectors_.Emit();
}

void Engine::DestroyAll() {
  // The search begins afresh after each root, as destruction hooks can create or destroy other
  // objects.
  while (!objects_.empty()) {
    SceneObject* newestRoot = nullptr;
    for (auto it = objects_.rbegin(); it != objects_.rend(); ++it) {
      if ((*it)->transform() == nullptr || (*it)->transform()->parent() == nullptr) {
        newestRoot = it->get();
        break;
      }
    }
    if (newestRoot == nullptr) {
      break;
    }
    DestroyNow(newestRoot);
  }
  for (auto& pass : passes_) {
    pass.Clear();
  }
  unstarted_.clear();
  pendingDestroy_.clear();
  tasks_.clear();
}

}  // namespace qorvale::platform

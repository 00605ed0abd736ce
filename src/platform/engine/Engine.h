#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "platform/engine/ComponentPass.h"
#include "platform/engine/ConsoleLog.h"
#include "platform/engine/FramePhase.h"
#include "platform/engine/FrameTask.h"
#include "platform/engine/Gui.h"
#include "platform/engine/Input.h"
#include "platform/engine/Math.h"
#include "platform/engine/ObjectMessages.h"
#include "platform/engine/SceneObject.h"
#include "platform/engine/Screen.h"
#include "platform/engine/Signal.h"
#include "platform/engine/Time.h"

namespace qorvale::platform {

class Camera;

enum class LoadSceneMode { Single = 0, Additive = 1 };

// The headless engine: owns every scene object, runs frames as the ordered phases of
// FramePhase.h and schedules the tasks of components. Systems join a phase through frame().
class Engine {
 public:
  using SceneBuilder = std::function<void(Engine&)>;

  explicit Engine(std::unique_ptr<Clock> clock);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  Time& time() { return time_; }
  Screen& screen() { return screen_; }
  Input& input() { return input_; }
  ConsoleLog& console() { return console_; }
  Gui& gui() { return gui_; }
  Clock& clock() { return *clock_; }
  // Messages to named objects; delivered in the Poll phase.
  ObjectMessages& messages() { return messages_; }

  SceneObject* CreateObject(const std::string& name, Transform* parent = nullptr);
  // Destroys an object (with its children) or a component at the end of the frame.
  void Destroy(Object* object);
  void DestroyImmediate(Object* object);
  void DontDestroyOnLoad(SceneObject* object);
  // First object with this name that is active in the hierarchy.
  SceneObject* Find(const std::string& name) const;
  const std::vector<std::shared_ptr<SceneObject>>& objects() const { return objects_; }
  Camera* mainCamera() const;

  void RegisterScene(const std::string& name, SceneBuilder builder);
  // A scene that a scene source knows: the name the loaded scene gets and its builder.
  struct FoundScene {
    std::string name;
    SceneBuilder build;
  };
  // Finds scenes that were not registered (the scenes of loaded asset bundles); gives none
  // for a name it does not know, and throws when it knows the scene but cannot read it.
  using SceneSource = std::function<std::optional<FoundScene>(const std::string& name)>;
  std::uint64_t AddSceneSource(SceneSource source);
  void RemoveSceneSource(std::uint64_t id);
  // Loads a scene, replacing every object not kept across loads: a registered one, else the
  // first that a scene source finds, the source added last asked first. Throws
  // std::invalid_argument when no one knows the name. Inside a frame the load happens at
  // the end of that frame; an error of the scene's builder is then logged.
  void LoadScene(const std::string& name);
  const Scene& activeScene() const { return activeScene_; }
  Signal<const Scene&, LoadSceneMode>& sceneLoaded() { return sceneLoaded_; }

  // Writes a PNG of the screen at the end of this frame (of the next one when called after
  // the frame's drawing); the renderer does the writing and logs a file it cannot write.
  void CaptureScreen(std::filesystem::path file) { screen_.RequestCapture(std::move(file)); }

  // Waits for the frame-rate cap, then runs one frame.
  void Tick();
  void RunFrame();
  bool inFrame() const { return inFrame_; }

  // The systems that run in each phase of the frame after the engine's own step.
  FrameSystems& frame() { return frame_; }
  // Resource unloading and garbage collection hooks (the script state adds its collector).
  void UnloadUnusedAssets();
  void CollectGarbage();
  Signal<>& unloadUnusedAssetsHooks() { return unloadUnusedAssets_; }
  Signal<>& garbageCollectors() { return garbageCollectors_; }
  int unloadUnusedAssetsCount() const { return unloadCount_; }
  int garbageCollectionCount() const { return collectCount_; }

  void Quit() { quitRequested_ = true; }
  bool quitRequested() const { return quitRequested_; }

  // Destroys every object, children before parents, newest first. Used at shutdown.
  void DestroyAll();

  // Task scheduling for components (Component::StartTask).
  void StartTask(Component* owner, std::unique_ptr<FrameTask> task);
  void StopTasks(const Component* owner);
  std::size_t runningTaskCount() const;

  // How many components the pass of a phase (Update, LateUpdate, Gui) calls; 0 for the
  // phases without one.
  std::size_t componentsInPass(FramePhase phase) const;

  // State of a platform module that lives as long as this engine (the physics world, the
  // walkable areas): made on first use from T(Engine&), destroyed after every object.
  template <class T>
  T& Extension() {
    auto& slot = extensions_[std::type_index(typeid(T))];
    if (!slot) {
      slot = std::make_unique<ExtensionHolder<T>>(*this);
    }
    return static_cast<ExtensionHolder<T>&>(*slot).value;
  }

  // Counts every change of any transform's pose or parent, so caches of world poses can
  // tell cheaply that nothing moved.
  std::uint64_t transformVersion() const { return transformVersion_; }
  void NoteTransformChanged() { ++transformVersion_; }
  // Counts every change of the shape of the scene: objects and components made or destroyed,
  // parents and sibling orders changed. Caches of what lies where (the UI ray cast) rebuild
  // when it moves; poses alone do not move it.
  std::uint64_t hierarchyVersion() const { return hierarchyVersion_; }
  void NoteHierarchyChanged() { ++hierarchyVersion_; }

  // Logs an exception escaping a component or task the way the engine console does, or hands
  // it to the exception handler when one is set.
  void LogException(const std::exception& error);
  using ExceptionHandler = std::function<void(const std::exception&)>;
  void SetExceptionHandler(ExceptionHandler handler) { exceptionHandler_ = std::move(handler); }

 private:
  friend class SceneObject;
  friend class Component;

  struct ExtensionBase {
    virtual ~ExtensionBase() = default;
  };
  template <class T>
  struct ExtensionHolder final : ExtensionBase {
    explicit ExtensionHolder(Engine& engine) : value(engine) {}
    T value;
  };

  struct ScheduledTask {
    std::uint64_t id;
    Component* owner;
    std::unique_ptr<FrameTask> task;
    bool stopped = false;
  };

  // The component passes; pass i leaves out the components with bit 1 << i of
  // Component::PassBit.
  enum Pass : std::size_t { kUpdatePass, kLateUpdatePass, kGuiPass, kPassCount };
  static constexpr std::uint8_t PassBitOf(std::size_t pass) {
    return static_cast<std::uint8_t>(1U << pass);
  }

  void RegisterComponent(Component* component);
  void ActivateComponent(Component* component);
  void DeactivateComponent(Component* component);
  void JoinPasses(Component* component);
  void LeavePasses(const Component* component);
  // Called by Component's own pass bodies: the component's class does not override the pass.
  void LeavePass(Component* component, std::uint8_t passBit);
  void CompactPasses();
  void DestroyNow(SceneObject* object);
  void DestroyComponentNow(Component* component);
  void ProcessPendingDestroys();
  void StepTasks();
  void CompactTasks();
  void DoLoadScene(const FoundScene& scene);
  template <class F>
  void RunPass(std::size_t pass, F&& call);
  void StartPending();
  void RunOwnStep(FramePhase phase);
  void LoadPendingScene();
  template <class F>
  void Guarded(F&& call);

  std::unique_ptr<Clock> clock_;
  Time time_;
  Screen screen_;
  Input input_;
  ConsoleLog console_;
  Gui gui_;
  ObjectMessages messages_{*this};

  std::vector<std::shared_ptr<SceneObject>> objects_;
  // Enabled, active components by pass (Update, LateUpdate, OnGUI), without those whose class
  // leaves the pass to Component.
  std::array<ComponentPass, kPassCount> passes_;
  std::uint64_t lastComponentSerial_ = 0;
  std::vector<std::weak_ptr<Object>> unstarted_;     // creation order
  std::vector<std::weak_ptr<Object>> startScratch_;  // kept to spare an allocation a frame
  std::vector<std::weak_ptr<Object>> pendingDestroy_;
  std::vector<ScheduledTask> tasks_;
  std::uint64_t lastTaskId_ = 0;
  bool steppingTasks_ = false;

  std::map<std::string, SceneBuilder> sceneBuilders_;
  std::vector<std::pair<std::uint64_t, SceneSource>> sceneSources_;
  std::uint64_t lastSceneSourceId_ = 0;
  Scene activeScene_;
  int lastSceneHandle_ = 0;
  std::optional<FoundScene> pendingScene_;
  Signal<const Scene&, LoadSceneMode> sceneLoaded_;

  FrameSystems frame_;
  Signal<> unloadUnusedAssets_;
  Signal<> garbageCollectors_;
  int unloadCount_ = 0;
  int collectCount_ = 0;
  double lastFrameStart_ = -1;
  bool inFrame_ = false;
  bool quitRequested_ = false;
  ExceptionHandler exceptionHandler_;
  std::uint64_t transformVersion_ = 0;
  std::uint64_t hierarchyVersion_ = 0;
  // Last, so they outlive nothing they refer to; ~Engine destroys every object first.
  std::map<std::type_index, std::unique_ptr<ExtensionBase>> extensions_;
};

// A camera looking along its transform's +z with +y up, perspective unless orthographic; the
// main camera is the first active one tagged "MainCamera". It renders to the whole screen.
// Screen points are in pixels, (0, 0) at the bottom left; their z is the distance in front
// of the camera along its view direction. Camera.cpp.
class Camera : public Component {
 public:
  float fieldOfView = 60;  // vertical, degrees
  float nearClipPlane = 0.3f;
  float farClipPlane = 1000;
  bool orthographic = false;
  float orthographicSize = 5;  // half the view's height, in world units

  // The ray from the near plane through a screen point; z is ignored.
  Ray ScreenPointToRay(const Vector3& screenPoint) const;
  Vector3 WorldToScreenPoint(const Vector3& world) const;
  Vector3 ScreenToWorldPoint(const Vector3& screenPoint) const;

  const char* TypeName() const override { return "Camera"; }

 private:
  // Half the view's width and height at distance 1 (perspective) or at any distance.
  Vector2 HalfExtent() const;
};

}  // namespace qorvale::platform

/*
 * Builds the platform services as one object, prepares the engine and then makes the runtime the
 * current one. The accessors hand out references into that object, valid until the runtime is
 * destroyed. Each runtime remembers the one it replaced and puts it back at its end, so nested
 * runtimes must be destroyed in the reverse order of their creation.
 */
#include "platform/runtime/Runtime.h"

#include <stdexcept>
#include <string>

#include "platform/android/JavaObject.h"
#include "platform/assets/AssetBundle.h"
#include "platform/assets/SpriteAtlasManager.h"
#include "platform/physics/Colliders.h"
#include "platform/physics/Physics.h"
#ifdef QORVALE_RENDERER
#include "platform/render/Renderer.h"
#endif
#include "platform/runtime/DateTime.h"
#include "platform/runtime/PlatformComponents.h"
#include "platform/tween/Tweens.h"
#include "platform/ui/EventSystem.h"
#include "platform/web/WebClient.h"

namespace qorvale {

// Shared by the whole process and atomic, so any thread can read it without a lock.
std::atomic<Runtime*> Runtime::current_{nullptr};

namespace {

// A settings file that is not a database or is damaged would stop every start: it is kept
// for inspection under a new name, with its journals, and the settings start empty.
std::unique_ptr<platform::StoredSettings> OpenSettings(const std::filesystem::path& folder,
                                                       platform::ConsoleLog& console) {
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / "settings.db";
  try {
    return std::make_unique<platform::StoredSettings>(file);
  } catch (const platform::StorageError& error) {
    // Only damage justifies moving the file; any other error goes to the caller and leaves the
    // settings in place.
    if (!error.damaged()) {
      throw;
    }
    // The time in the name keeps files set aside at different starts apart.
    const std::string aside = file.string() + ".corrupt-" + std::to_string(platform::FileTimeNow());
    // The suffix goes behind the new name, so settings.db-wal becomes settings.db.corrupt-N-wal
    // and still matches its database. A rename that fails, as for a journal that does not exist,
    // is ignored.
    for (const char* journal : {"", "-wal", "-shm", "-journal"}) {
      std::error_code ec;
      std::filesystem::rename(file.string() + journal, aside + journal, ec);
    }
    console.LogError("stored settings cannot be opened (" + std::string(error.what()) +
                     "); moved to " + aside + " and started anew");
    // A second failure is not caught here and stops the start.
    return std::make_unique<platform::StoredSettings>(file);
  }
}

// The pointer reaches 3-D objects through their colliders, seen from the main camera.
void PointAtColliders(platform::Engine& engine) {
  // The callback keeps a reference to the engine, so it must not be called after the engine is
  // gone.
  platform::EventSystem::Of(engine).SetWorldRaycast(
      [&engine](const platform::Vector2& screenPoint) -> platform::SceneObject* {
        const platform::Camera* camera = engine.mainCamera();
        if (camera == nullptr) {
          return nullptr;
        }
        const auto ray = camera->ScreenPointToRay({screenPoint.x, screenPoint.y, 0});
        // The far plane limits the ray, so colliders beyond the camera's view distance are not
        // hit.
        const auto hit = platform::Physics::Of(engine).Raycast(ray, camera->farClipPlane);
        return hit ? hit->collider->gameObject() : nullptr;
      });
}

// Returns a registry that is already filled, so the member is complete before the asset loader is
// created with it.
platform::ComponentRegistry WithPlatformComponents() {
  platform::ComponentRegistry registry;
  RegisterPlatformComponents(registry);
  return registry;
}

}  // namespace

// Members are built in declaration order and destroyed in reverse: each service outlives
// every service built on it.
struct Runtime::Services {
  // The order of the members decides the order of building, not this list. The engine comes first
  // because opening the settings already writes to its console, and the renderer's font lookup
  // needs the asset loader.
  Services(const platform::Config& config, std::unique_ptr<platform::Clock> clock)
      : engine(std::move(clock)),
        settings(OpenSettings(config.persistentDataPath, engine.console())),
        web(engine, config.builtinPath),
        components(WithPlatformComponents()),
        assets(platform::AssetLoader::Create(engine, components)),
        tweens(engine),
        androidPlayer(engine, config)
#ifdef QORVALE_RENDERER
        ,
        renderer(engine, platform::render::FindInLoadedBundles(*assets))
#endif
  {
  }

  platform::Engine engine;
  std::unique_ptr<platform::StoredSettings> settings;
  platform::WebClient web;
  platform::ComponentRegistry components;
  std::shared_ptr<platform::AssetLoader> assets;
  platform::SpriteAtlasManager spriteAtlases;
  platform::Tweens tweens;
  platform::android::AndroidPlayer androidPlayer;
#ifdef QORVALE_RENDERER
  platform::render::Renderer renderer;
#endif
};

namespace detail {
// Numbers the state types across the process in the order of their first use. A type keeps its
// slot in every runtime; the atomic counter keeps two threads from getting the same number.
std::size_t NextStateSlot() {
  static std::atomic<std::size_t> next{0};
  return next++;
}
}  // namespace detail

// config_ is declared before services_, so the configuration has been moved into place when the
// services are built from it, and it outlives them.
Runtime::Runtime(platform::Config config, std::unique_ptr<platform::Clock> clock)
    : config_(std::move(config)), services_(std::make_unique<Services>(config_, std::move(clock))) {
  platform::Engine& engine = services_->engine;
  engine.screen().SetResolution(config_.screenWidth, config_.screenHeight);
  // Until the boot controller fixes the rate, frames still must not spin uncapped.
  engine.time().set_targetFrameRate(config_.frameRate);
  engine.console().BindMainThread();
  PointAtColliders(engine);
  // Last, so that a runtime that failed to start never becomes current.
  previous_ = current_.exchange(this);
}

Runtime::~Runtime() {
  services_->engine.DestroyAll();
  // Newest first; a state is unreachable before its destructor runs.
  while (!states_.empty()) {
    std::unique_ptr<HolderBase> holder;
    {
      // The lock covers only the unlinking. The state is destroyed outside it because its
      // destructor may call State, which takes the same non-recursive mutex. A state created that
      // way joins the end of the list and is destroyed by a later pass of the loop.
      std::lock_guard lock(statesLock_);
      OwnedState& newest = states_.back();
      slots_[newest.slot].store(nullptr);
      holder = std::move(newest.holder);
      states_.pop_back();
    }
    holder.reset();
  }
  // The runtime is still current here, so the services' destructors can reach it through Current,
  // though no longer its services.
  services_.reset();
  current_.store(previous_);
}

platform::Engine& Runtime::engine() {
  return services_->engine;
}

platform::StoredSettings& Runtime::settings() {
  return *services_->settings;
}

platform::WebClient& Runtime::web() {
  return services_->web;
}

platform::ComponentRegistry& Runtime::components() {
  return services_->components;
}

platform::AssetLoader& Runtime::assets() {
  return *services_->assets;
}

platform::SpriteAtlasManager& Runtime::spriteAtlases() {
  return services_->spriteAtlases;
}

platform::Tweens& Runtime::tweens() {
  return services_->tweens;
}

platform::android::AndroidPlayer& Runtime::androidPlayer() {
  return services_->androidPlayer;
}

platform::render::Renderer* Runtime::renderer() {
#ifdef QORVALE_RENDERER
  return &services_->renderer;
#else
  return nullptr;
#endif
}

Runtime& Runtime::Current() {
  Runtime* runtime = current_.load();
  if (runtime == nullptr) {
    throw std::logic_error("no runtime is running");
  }
  return *runtime;
}

// With slots 0 to 127 available, the 129th state type used in the process ends here, even if this
// runtime holds only a few.
void Runtime::TooManyStates() {
  throw std::logic_error("too many runtime state types");
}

}  // namespace qorvale

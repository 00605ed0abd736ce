#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "platform/config/Config.h"
#include "platform/engine/Engine.h"
#include "platform/storage/StoredSettings.h"

namespace qorvale::platform {
class AssetLoader;
class ComponentRegistry;
class SpriteAtlasManager;
class Tweens;
class WebClient;
namespace android {
class AndroidPlayer;
}
namespace render {
class Renderer;
}
}  // namespace qorvale::platform

namespace qorvale {

class Runtime;

namespace detail {
std::size_t NextStateSlot();
template <class T>
std::size_t StateSlot() {
  static const std::size_t slot = NextStateSlot();
  return slot;
}
}  // namespace detail

// The root of one running shell: the configuration, the platform services and the state
// of every singleton of the shell (the statics of LuaManager, Helper, LogCenter, ...).
// Singletons reach it through Runtime::Current(); nothing of theirs lives in process-wide
// statics, so a test throws a runtime away and starts clean.
//
// The services are built in this order, each handed the ones before it that it needs:
// engine, stored settings, web client, component registry (with the platform components),
// asset loader, sprite-atlas requests, tweens, Android player, renderer.
//
// Shutdown order: every scene object is destroyed first (their destruction hooks still
// see all singletons and services), then the singletons' state, newest first, then the
// services in the reverse of their build order, the engine last.
class Runtime {
 public:
  explicit Runtime(platform::Config config, std::unique_ptr<platform::Clock> clock = nullptr);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  // The runtime created last and not yet destroyed. Throws when there is none. A runtime
  // becomes current once all its services are built.
  static Runtime& Current();
  static Runtime* TryCurrent() { return current_.load(); }

  const platform::Config& config() const { return config_; }
  platform::Engine& engine();
  platform::StoredSettings& settings();
  platform::WebClient& web();
  platform::ComponentRegistry& components();
  platform::AssetLoader& assets();
  platform::SpriteAtlasManager& spriteAtlases();
  platform::Tweens& tweens();
  platform::android::AndroidPlayer& androidPlayer();
  // Null in a build without the renderer.
  platform::render::Renderer* renderer();

  // The state object of type T of this runtime, made on first use from T(Runtime&) or
  // T(). Safe to call from any thread once made; made on the main thread.
  template <class T>
  T& State() {
    const std::size_t slot = detail::StateSlot<T>();
    if (slot >= kMaxStates) {
      TooManyStates();
    }
    if (auto* existing = slots_[slot].load(std::memory_order_acquire)) {
      return static_cast<Holder<T>*>(existing)->value;
    }
    std::lock_guard lock(statesLock_);
    if (auto* existing = slots_[slot].load(std::memory_order_relaxed)) {
      return static_cast<Holder<T>*>(existing)->value;
    }
    auto holder = std::make_unique<Holder<T>>(*this);
    Holder<T>* raw = holder.get();
    states_.push_back({slot, std::move(holder)});
    slots_[slot].store(raw, std::memory_order_release);
    return raw->value;
  }

 private:
  static constexpr std::size_t kMaxStates = 128;

  struct Services;

  struct HolderBase {
    virtual ~HolderBase() = default;
  };
  template <class T>
  struct Holder final : HolderBase {
    explicit Holder(Runtime& runtime) requires std::is_constructible_v<T, Runtime&>
        : value(runtime) {}
    explicit Holder(Runtime& /*runtime*/) requires(!std::is_constructible_v<T, Runtime&>) {}
    T value;
  };

  [[noreturn]] static void TooManyStates();

  static std::atomic<Runtime*> current_;

  platform::Config config_;
  std::unique_ptr<Services> services_;
  std::mutex statesLock_;
  struct OwnedState {
    std::size_t slot;
    std::unique_ptr<HolderBase> holder;
  };
  std::vector<OwnedState> states_;  // creation order
  std::array<std::atomic<HolderBase*>, kMaxStates> slots_{};
  Runtime* previous_ = nullptr;
};

}  // namespace qorvale

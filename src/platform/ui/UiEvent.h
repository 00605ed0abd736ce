#pragma once

#include <exception>
#include <map>
#include <utility>

#include "platform/engine/Component.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Object.h"
#include "platform/engine/Signal.h"

namespace qorvale::platform {

// A widget's event that scripts reach as an object (button.onClick:AddListener(f)). A
// listener may carry a key (a script function's identity) by which RemoveListener finds it.
// A listener that throws is logged through the engine, and the others still run. Owned by
// its widget, whose engine reports the errors.
template <class... Args>
class UiEvent : public Object {
 public:
  using Id = typename Signal<Args...>::Id;
  using Handler = typename Signal<Args...>::Handler;

  explicit UiEvent(const Component& owner) : owner_(&owner) {}

  Id AddListener(Handler handler, const void* key = nullptr) {
    const Id id = signal_.Connect([this, handler = std::move(handler)](Args... args) {
      try {
        handler(args...);
      } catch (const std::exception& error) {
        owner_->engine().LogException(error);
      }
    });
    keys_.emplace(id, key);
    return id;
  }
  Id Connect(Handler handler) { return AddListener(std::move(handler)); }
  void Disconnect(Id id) {
    signal_.Disconnect(id);
    keys_.erase(id);
  }
  // Removes every listener added with `key`.
  void RemoveListener(const void* key) {
    for (auto it = keys_.begin(); it != keys_.end();) {
      if (it->second == key && key != nullptr) {
        signal_.Disconnect(it->first);
        it = keys_.erase(it);
      } else {
        ++it;
      }
    }
  }
  void RemoveAllListeners() {
    for (const auto& [id, key] : keys_) {
      signal_.Disconnect(id);
    }
    keys_.clear();
  }
  void Invoke(Args... args) { signal_.Emit(args...); }
  std::size_t listenerCount() const { return signal_.size(); }

  const char* TypeName() const override { return "UiEvent"; }

 private:
  const Component* owner_;
  Signal<Args...> signal_;
  std::map<Id, const void*> keys_;
};

}  // namespace qorvale::platform

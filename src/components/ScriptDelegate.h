#pragma once

#include <memory>
#include <vector>

#include "platform/engine/Object.h"
#include "platform/lua/FunctionRef.h"

namespace qorvale::components {

// A callback field of a listener: a chain of script functions, called in the order they
// were added. Scripts assign a function, a chain, a list of functions or nil, and add to a
// chain with Add. A function whose state is gone is skipped; an error stops the chain.
// Owner only tells apart the same shapes nested in different classes.
template <class Owner, class... Args>
class ScriptDelegate : public platform::Object {
 public:
  ScriptDelegate() = default;
  explicit ScriptDelegate(std::vector<lua::FunctionRef> functions)
      : functions_(std::move(functions)) {}

  void Add(lua::FunctionRef function) { functions_.push_back(std::move(function)); }
  // Removes the last occurrence, as taking a function out of a delegate does.
  void Remove(const lua::FunctionRef& function) {
    for (auto it = functions_.rbegin(); it != functions_.rend(); ++it) {
      if (it->SameFunction(function)) {
        functions_.erase(std::next(it).base());
        return;
      }
    }
  }
  void Invoke(const Args&... args) const {
    const auto functions = functions_;  // a callback may change the chain
    for (const auto& function : functions) {
      if (function) {
        function.Call(args...);
      }
    }
  }
  std::size_t size() const { return functions_.size(); }

  const char* TypeName() const override { return "Delegate"; }

 private:
  std::vector<lua::FunctionRef> functions_;
};

// Calls a field's chain if the field is set.
template <class D, class... Args>
void InvokeIfSet(const std::shared_ptr<D>& field, const Args&... args) {
  if (field) {
    field->Invoke(args...);
  }
}

}  // namespace qorvale::components

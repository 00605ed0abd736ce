#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/engine/SceneObject.h"
#include "platform/lua/FunctionRef.h"

namespace qorvale::components {

// What the components reach of modules above them, handed down by whoever registers them.
struct Services {
  // The UID of the script data component on an object; none when it has none.
  std::function<std::optional<std::string>(const platform::SceneObject&)> uidOf;
  // A script function by global or dotted path; none (and an error line) when there is none.
  std::function<lua::FunctionRef(const std::string&)> getLuaFunction;
};

// The services of the current runtime; empty until Register sets them.
Services& CurrentServices();

}  // namespace qorvale::components

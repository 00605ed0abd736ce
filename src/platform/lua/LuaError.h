#pragma once

#include <stdexcept>
#include <string>

namespace qorvale::lua {

// A Lua error that reached C++: the error text and the script traceback at the
// point of the error.
class LuaError : public std::runtime_error {
 public:
  LuaError(std::string message, std::string traceback)
      : std::runtime_error(traceback.empty() ? message : message + "\n" + traceback),
        message_(std::move(message)),
        traceback_(std::move(traceback)) {}

  const std::string& message() const { return message_; }
  const std::string& traceback() const { return traceback_; }

 private:
  std::string message_;
  std::string traceback_;
};

// A value of the wrong type or range at the boundary ("number expected, got
// string"). Entry points add the argument position and the member's name.
class TypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace qorvale::lua

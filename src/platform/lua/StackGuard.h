#pragma once

#include "platform/lua/LuaApi.h"

namespace qorvale::lua {

// Reports an unbalanced stack found at the end of a binding entry point, through the
// state's stack-failure handler (State::SetStackFailureHandler); without one it
// prints the finding and aborts, like a failed assertion.
void ReportStackImbalance(lua_State* L, const char* where, int expected, int actual);

#ifdef QORVALE_STACK_CHECKS

// Checks on scope exit that the stack holds exactly the values the scope says it
// leaves above the base it found. Entry points (kReport) call Returning() on their
// normal return: a Lua error unwinding through them is invisible to C++, so only a
// declared return is checked. The call wrapper (kThrow) is checked on every exit;
// an imbalance throws std::logic_error unless a C++ exception is already on its way
// out, and the stack is cut back to the base in either case.
class StackGuard {
 public:
  enum class Mode { kReport, kThrow };

  StackGuard(lua_State* L, const char* where, Mode mode = Mode::kReport)
      : StackGuard(L, where, mode, lua_gettop(L)) {}
  StackGuard(lua_State* L, const char* where, Mode mode, int base)
      : L_(L), where_(where), base_(base), mode_(mode) {}
  StackGuard(const StackGuard&) = delete;
  StackGuard& operator=(const StackGuard&) = delete;
  ~StackGuard() noexcept(false) {
    if ((mode_ == Mode::kThrow || results_ >= 0) &&
        lua_gettop(L_) != base_ + (results_ < 0 ? 0 : results_)) {
      Fail();
    }
  }

  int Returning(int results) {
    results_ = results;
    return results;
  }

 private:
  void Fail();

  lua_State* L_;
  const char* where_;
  int base_;
  Mode mode_;
  int results_ = -1;
};

#else

class StackGuard {
 public:
  enum class Mode { kReport, kThrow };
  StackGuard(lua_State*, const char*, Mode = Mode::kReport) {}
  StackGuard(lua_State*, const char*, Mode, int) {}
  int Returning(int results) { return results; }
};

#endif

}  // namespace qorvale::lua

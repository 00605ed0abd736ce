/*
 * Times four Lua loops and compares them in two pairs: reading a bit and setting a transform's
 * position, each through the binding and through a bare C function. Every benchmark builds its own
 * runtime and Lua state, in which a setup script defines the loops, then calls one of them by
 * name. At the end the reporter divides the times of each pair, and the process exits with 1 if a
 * ratio is above its target or was not measured.
 */
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "boot/ScriptRegistration.h"
#include "platform/engine/Transform.h"
#include "platform/runtime/Runtime.h"
#include "support/RatioReporter.h"

// Calls through the script binding against hand-written C functions doing the same work
// through the bare C API, in the same run. Each iteration makes kCalls calls from one Lua
// loop, so the figures per call are the time per iteration over kCalls.
namespace qorvale {
namespace {

constexpr int kCalls = 1000;

int RawGetBit(lua_State* L) {
  // Going through int32 keeps the bit pattern of a negative number, which a direct conversion from
  // double to unsigned would leave undefined.
  const auto v = static_cast<std::uint32_t>(static_cast<std::int32_t>(luaL_checknumber(L, 1)));
  const auto n = static_cast<std::uint32_t>(static_cast<std::int32_t>(luaL_checknumber(L, 2)));
  // The mask keeps the shift below 32 although the loops count to 1,000: n = 35 reads bit 3, which
  // is 1 in 0x12345678.
  lua_pushnumber(L, static_cast<lua_Number>((v >> (n & 31u)) & 1u));
  return 1;
}

float Field(lua_State* L, int index, const char* name) {
  lua_getfield(L, index, name);
  const auto value = static_cast<float>(luaL_checknumber(L, -1));
  lua_pop(L, 1);
  return value;
}

// The transform rides along as an upvalue: the bare API has no object references of ours.
int RawSetPosition(lua_State* L) {
  // Argument 1 is ignored; RawMoves passes its transform there, so the vector is at index 2.
  auto* transform = static_cast<platform::Transform*>(lua_touserdata(L, lua_upvalueindex(1)));
  luaL_checktype(L, 2, LUA_TTABLE);
  transform->set_position({Field(L, 2, "x"), Field(L, 2, "y"), Field(L, 2, "z")});
  return 0;
}

class ScriptBench {
 public:
  ScriptBench() : runtime_(platform::Config{}, std::make_unique<platform::ManualClock>()) {
    RegisterScriptApi(state_, runtime_);
    transform_ = runtime_.engine().CreateObject("moved")->transform();
    lua_State* L = state_.L();
    lua_pushcfunction(L, RawGetBit);
    lua_setglobal(L, "RawGetBit");
    lua_pushlightuserdata(L, transform_);
    lua_pushcclosure(L, RawSetPosition, 1);
    lua_setglobal(L, "RawSetPosition");
    // Runs after the API is registered and the object exists, because its first lines use both at
    // once.
    state_.DoString(
        "t = SceneObject.Find('moved').transform\n"
        "p = Vector3(1, 2, 3)\n"
        "function BoundBits(n) local f, s = Helper.GetBit, 0\n"
        "  for i = 1, n do s = s + f(0x12345678, i) end return s end\n"
        "function RawBits(n) local f, s = RawGetBit, 0\n"
        "  for i = 1, n do s = s + f(0x12345678, i) end return s end\n"
        "function BoundMoves(n) local t, p = t, p\n"
        "  for i = 1, n do t.position = p end end\n"
        "function RawMoves(n) local f, t, p = RawSetPosition, t, p\n"
        "  for i = 1, n do f(t, p) end end\n",
        "bench");
  }

  void Run(benchmark::State& bench, const char* function) {
    lua::FunctionRef run = state_.GetFunction(function);
    for (auto _ : bench) run.Call(kCalls);
    // The bit loops never move the object, so the check counts only for the loops named Moves.
    if (transform_->position() != platform::Vector3{1, 2, 3} &&
        std::string(function).find("Moves") != std::string::npos) {
      bench.SkipWithError("the position was not set");
    }
  }

 private:
  // Declared before state_, so the Lua state is destroyed first, while the runtime it was
  // registered with still exists.
  Runtime runtime_;
  lua::State state_;
  platform::Transform* transform_ = nullptr;
};

void BoundGetBit(benchmark::State& bench) {
  ScriptBench().Run(bench, "BoundBits");
}
BENCHMARK(BoundGetBit);

void RawCGetBit(benchmark::State& bench) {
  ScriptBench().Run(bench, "RawBits");
}
BENCHMARK(RawCGetBit);

void BoundSetPosition(benchmark::State& bench) {
  ScriptBench().Run(bench, "BoundMoves");
}
BENCHMARK(BoundSetPosition);

void RawCSetPosition(benchmark::State& bench) {
  ScriptBench().Run(bench, "RawMoves");
}
BENCHMARK(RawCSetPosition);

}  // namespace
}  // namespace qorvale

int main(int argc, char** argv) {
  return qorvale::bench::RunWithRatios(
      argc, argv,
      {{"BoundGetBit", "RawCGetBit", "Helper.GetBit / raw lua_CFunction", 1.5},
       {"BoundSetPosition", "RawCSetPosition", "transform.position = v / raw C function", 2.0}});
}

/*
 * Times two ways of calling a Lua function, each next to a hand-written counterpart: through a
 * handle or registry reference fetched once before the loop, and with the name looked up on every
 * pass. Each benchmark loads the same script into a State of its own, and main pairs them by name
 * for the ratios.
 */
#include <benchmark/benchmark.h>

#include "platform/lua/State.h"
#include "support/RatioReporter.h"

// The cost of calling scripts through the binding layer against the bare C API
// doing the same call in the same run.
namespace qorvale::lua {
namespace {

// The functions only add to a shared local, so the cost of the call itself dominates.
constexpr const char* kScript =
    "local n = 0\n"
    "function Main_Update() n = n + 1 end\n"
    "LoginModule = {LoginOK = function() n = n + 1 end}";

void HeldHandleCall(benchmark::State& bench) {
  State state;
  state.DoString(kScript, "bench");
  FunctionRef update = state.GetFunction("Main_Update");
  for (auto _ : bench) update.Call();
}
BENCHMARK(HeldHandleCall);

void RawRegistryPcall(benchmark::State& bench) {
  State state;
  lua_State* L = state.L();
  state.DoString(kScript, "bench");
  lua_getglobal(L, "Main_Update");
  // luaL_ref pops the function and keeps it in the registry, so the collector cannot free it while
  // the loop runs.
  const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  for (auto _ : bench) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    if (lua_pcall(L, 0, 0, 0) != 0) bench.SkipWithError(lua_tostring(L, -1));
  }
  luaL_unref(L, LUA_REGISTRYINDEX, ref);
}
BENCHMARK(RawRegistryPcall);

void LookupCallRelease(benchmark::State& bench) {
  State state;
  state.DoString(kScript, "bench");
  for (auto _ : bench) {
    FunctionRef login = state.GetFunction("LoginModule.LoginOK");
    login.Call();
    login.Release();
  }
}
BENCHMARK(LookupCallRelease);

void RawLookupPcall(benchmark::State& bench) {
  State state;
  lua_State* L = state.L();
  state.DoString(kScript, "bench");
  for (auto _ : bench) {
    lua_getglobal(L, "LoginModule");
    lua_getfield(L, -1, "LoginOK");
    if (lua_pcall(L, 0, 0, 0) != 0) bench.SkipWithError(lua_tostring(L, -1));
    // The call consumed the function; this pops the LoginModule table, which would otherwise pile
    // up by one slot each pass.
    lua_pop(L, 1);
  }
}
BENCHMARK(RawLookupPcall);

}  // namespace
}  // namespace qorvale::lua

int main(int argc, char** argv) {
  return qorvale::bench::RunWithRatios(
      argc, argv,
      {{"HeldHandleCall", "RawRegistryPcall", "held FunctionRef call / raw registry pcall", 1.3},
       {"LookupCallRelease", "RawLookupPcall", "GetFunction+Call+Release / raw lookup pcall",
        1.5}});
}

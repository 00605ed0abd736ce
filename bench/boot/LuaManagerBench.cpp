// The script host's call by dotted name (look the function up, call it, release the
// handle) against the bare C API doing the same lookup and call in the same run.
#include <filesystem>

#include "boot/LuaManager.h"
#include "core/ShellSettings.h"
#include "platform/runtime/Runtime.h"
#include "support/RatioReporter.h"

namespace qorvale {
namespace {

constexpr const char* kScript = "local n = 0\nLoginModule = {LoginOK = function() n = n + 1 end}";

std::unique_ptr<Runtime> MakeRuntime() {
  platform::Config config;
  config.persistentDataPath = std::filesystem::temp_directory_path() / "qorvale-bench-boot";
  auto runtime = std::make_unique<Runtime>(config, std::make_unique<platform::ManualClock>());
  core::ShellSettings settings;
  settings.hotUpdate = false;
  core::InstallSettings(*runtime, std::move(settings));
  LuaManager::Instance().Create();
  LuaManager::Instance().LuaState_()->DoString(kScript, "=bench");
  return runtime;
}

void RunLuaFunctionByDottedName(benchmark::State& bench) {
  auto runtime = MakeRuntime();
  LuaManager& lua = LuaManager::Instance();
  for (auto _ : bench) {
    lua.RunLuaFunction("LoginModule.LoginOK");
  }
}
BENCHMARK(RunLuaFunctionByDottedName);

void RawLookupAndCall(benchmark::State& bench) {
  auto runtime = MakeRuntime();
  lua_State* L = LuaManager::Instance().LuaState_()->L();
  for (auto _ : bench) {
    lua_getglobal(L, "LoginModule");
    lua_getfield(L, -1, "LoginOK");
    if (lua_pcall(L, 0, 0, 0) != 0) {
      bench.SkipWithError(lua_tostring(L, -1));
    }
    lua_pop(L, 1);
  }
}
BENCHMARK(RawLookupAndCall);

}  // namespace
}  // namespace qorvale

int main(int argc, char** argv) {
  return qorvale::bench::RunWithRatios(
      argc, argv,
      {{"RunLuaFunctionByDottedName", "RawLookupAndCall",
        "RunLuaFunction(\"LoginModule.LoginOK\") vs raw lookup + call", 1.5}});
}

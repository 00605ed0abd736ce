#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/FramePhase.h"

namespace qorvale::platform {
class Engine;
}  // namespace qorvale::platform

namespace qorvale::platform::android {

// The callbacks the Java side of the channel SDK sends to the shell's SDK object, each with
// one string.
inline constexpr std::array<std::string_view, 11> kSdkCallbacks = {
    "OnSdkCallback", "OnAdSdkCallback", "ImageHandle",  "GetSdkStringToken",
    "GetSdkTwoStr",  "RunLuaFunction",  "SetLoginType", "SetSdkParam",
    "ScreenShot",    "OnIOSInit",       "OnIOSLogin"};
bool IsSdkCallback(std::string_view name);

// One callback the simulated SDK sends, `frames` frames after what caused it.
struct SimulatedCallback {
  std::string callback;  // one of kSdkCallbacks
  std::string message;
  std::int64_t frames = 1;
};

// What a game team's simulated SDK answers, read from a TOML file:
//
//   [[start]]                       # sent once the SDK's object exists
//   callback = "OnSdkCallback"
//   message = '{"type":"init","code":0}'
//
//   [[answer]]                      # sent after each call of this Java method
//   call = "sdkDoLogin"
//   callback = "OnSdkCallback"
//   message = '{"type":"login","code":0,"id":"u1","sdkLoginParam":"..."}'
//   frames = 2                      # default 1
//
// Unknown keys, a callback the Java side does not have and negative frame counts are errors
// (ConfigError naming the file and entry).
struct SdkSimulation {
  std::vector<SimulatedCallback> atStart;
  std::map<std::string, std::vector<SimulatedCallback>, std::less<>> answers;

  static SdkSimulation Load(const std::filesystem::path& file);
  static SdkSimulation Parse(std::string_view toml, const std::string& sourceName);
};

// Plays a simulation on an engine: the start callbacks once an active object named
// `objectName` exists, the answers after the calls reported to OnCall (main thread), all
// through the engine's messages to named objects.
class SdkSimulator {
 public:
  SdkSimulator(Engine& engine, std::string objectName, SdkSimulation simulation);
  SdkSimulator(const SdkSimulator&) = delete;
  SdkSimulator& operator=(const SdkSimulator&) = delete;
  ~SdkSimulator();

  void OnCall(std::string_view method);

 private:
  void Send(const SimulatedCallback& callback);
  void WaitForObject();

  Engine& engine_;
  std::string objectName_;
  SdkSimulation simulation_;
  FrameSystems::Id watcher_ = 0;
};

}  // namespace qorvale::platform::android

#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qorvale {

// What the SDK bridge needs of the script host, set by it while a script state exists.
// Main thread only.
struct SdkHost {
  // Calls the script function at a dotted global path ("LoginModule.LoginOK") with no
  // argument or one string; a path that names no function is logged by the host.
  using CallScript =
      std::function<void(const std::string& name, const std::optional<std::string>& argument)>;

  // The current runtime's.
  static SdkHost& Current();

  CallScript callScript;  // empty while there is no script state
};

// The boot controller's step report as the SDK bridge sees it: the component on the bridge's
// own scene object that implements this reports the start-up steps.
class StepReporter {
 public:
  virtual void ReportStep(std::int32_t step, const std::string& desc) = 0;

 protected:
  ~StepReporter() = default;
};

}  // namespace qorvale

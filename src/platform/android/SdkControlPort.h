#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace qorvale::platform {
class ObjectMessages;
}  // namespace qorvale::platform

namespace qorvale::platform::android {

// The answer to one line of the control port: "ok", or "error: " and the reason.
struct ControlLine {
  bool ok = false;
  std::string callback;
  std::string argument;
  std::string error;
};
// "CALLBACK ARGUMENT": a callback of kSdkCallbacks, one space, the argument (the rest of the
// line, possibly empty). A trailing carriage return is dropped.
ControlLine ParseControlLine(std::string_view line);

class ControlPortError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A loopback TCP port on 127.0.0.1 that takes SDK callbacks, one a line, so that test
// harnesses and developers drive the SDK side during a run. Each line is answered with a
// line: "ok" once the callback is queued for the object `objectName`, or "error: ..." for a
// malformed line, which changes nothing. Lines are at most kMostLineBytes long. Its own
// thread serves the connections; the destructor closes them and joins it.
class SdkControlPort {
 public:
  static constexpr std::size_t kMostLineBytes = 1 << 20;
  static constexpr std::size_t kMostConnections = 16;

  // Port 0 takes any free port (port() tells which). ControlPortError when it cannot listen.
  SdkControlPort(ObjectMessages& messages, std::string objectName, std::uint16_t port);
  SdkControlPort(const SdkControlPort&) = delete;
  SdkControlPort& operator=(const SdkControlPort&) = delete;
  ~SdkControlPort();

  std::uint16_t port() const { return port_; }

 private:
  void Serve();

  ObjectMessages& messages_;
  std::string objectName_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace qorvale::platform::android

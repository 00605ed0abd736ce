#pragma once

#include <string>

namespace qorvale::platform {

// What the engine reports about the machine it runs on.
class SystemInfo {
 public:
  // The maker and model from the firmware tables ("LENOVO 20XW"), or the machine
  // type ("x86_64") where they cannot be read, as in most containers.
  static std::string deviceModel();
  // The system's name and version with the kernel ("Debian GNU/Linux 12 (bookworm),
  // Linux 6.1.0-18-amd64 x86_64").
  static std::string operatingSystem();
};

}  // namespace qorvale::platform

/*
 * Describes the machine in two strings built from Linux sources: the firmware entries under /sys,
 * the os-release file and uname. A source may be missing, so the file helpers turn a failed read
 * into an empty string, and the two public methods choose their wording from the parts that are
 * not empty. Nothing is cached; each call reads its sources again.
 */
#include "platform/engine/SystemInfo.h"

#include <sys/utsname.h>

#include <fstream>
#include <string_view>

namespace qorvale::platform {

namespace {

std::string Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Blank text has no character to keep. Past this check the second search must succeed too, and
  // last is not before first.
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// A file that cannot be opened leaves `line` empty, so callers test for an empty result instead of
// an error.
std::string FirstLine(const char* file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return Trim(line);
}

// PRETTY_NAME of os-release, quotes removed.
std::string OsReleaseName() {
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      constexpr std::string_view kKey = "PRETTY_NAME=";
      if (line.starts_with(kKey)) {
        std::string value = Trim(std::string_view(line).substr(kKey.size()));
        // The size check keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
          value = value.substr(1, value.size() - 2);
        }
        return value;
      }
    }
  }
  return {};
}

}  // namespace

std::string SystemInfo::deviceModel() {
  const std::string vendor = FirstLine("/sys/class/dmi/id/sys_vendor");
  const std::string product = FirstLine("/sys/class/dmi/id/product_name");
  if (!product.empty()) {
    // A product that already starts with the vendor is not prefixed again: "Maker" and "Maker 5"
    // give "Maker 5", while "Maker" and "Box" give "Maker Box".
    return vendor.empty() || product.starts_with(vendor) ? product : vendor + " " + product;
  }
  utsname names{};
  if (uname(&names) == 0) {
    return names.machine;
  }
  return "unknown";
}

std::string SystemInfo::operatingSystem() {
  std::string kernel;
  utsname names{};
  if (uname(&names) == 0) {
    kernel = std::string(names.sysname) + " " + names.release + " " + names.machine;
  }
  const std::string name = OsReleaseName();
  if (name.empty()) {
    return kernel.empty() ? "unknown" : kernel;
  }
  return kernel.empty() ? name : name + ", " + kernel;
}

}  // namespace qorvale::platform

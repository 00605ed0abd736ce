#include "script/Helper.h"

#include <stdexcept>

#include "boot/GameGlobal.h"
#include "log/LogCenter.h"
#include "platform/runtime/Runtime.h"
#include "script/Scramble.h"

namespace qorvale {

HelperState& Helper::State() {
  return Runtime::Current().State<HelperState>();
}

bool Helper::GateOpen() {
  return !(GameGlobal::needMix() && State().ZoneChannel != 0);
}

void Helper::Write(platform::LogType type, const std::string& message) {
  if (GateOpen()) {
    Runtime::Current().engine().console().Write(type, message, {});
  }
}

void Helper::Log(const std::string& message) {
  Write(platform::LogType::Log, message);
}
void Helper::LogWarning(const std::string& message) {
  Write(platform::LogType::Warning, message);
}
void Helper::LogError(const std::string& message) {
  Write(platform::LogType::Error, message);
}

void Helper::LogFormat(std::string_view format, std::span<const std::string> args) {
  Log(FormatNumbered(format, args));
}
void Helper::LogWarningFormat(std::string_view format, std::span<const std::string> args) {
  LogWarning(FormatNumbered(format, args));
}
void Helper::LogErrorFormat(std::string_view format, std::span<const std::string> args) {
  LogError(FormatNumbered(format, args));
}

void Helper::OpenTestLog() {
  if (LogCenter::IsOpen()) {
    LogCenter::Close();
  } else {
    LogCenter::OpenTrace(LogTraceType::Screen);
  }
  Runtime::Current().engine().time().set_targetFrameRate(0);
}

std::optional<std::vector<std::uint8_t>> Helper::DecodeWWWFile(platform::WebRequest* www,
                                                               std::span<const std::uint8_t> key,
                                                               bool isText) {
  if (www == nullptr || !www->error().empty()) {
    return std::nullopt;
  }
  if (!GameGlobal::needMix()) {
    return www->bytes();
  }
  if (!isText) {
    scramble::DescrambleBytes(www->bytes(), key);
    return www->bytes();
  }
  const std::string text = scramble::DescrambleText(www->text(), key);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

platform::Transform* Helper::GetChild(platform::Transform* trans, const std::string& name) {
  if (trans == nullptr) {
    return nullptr;
  }
  if (trans->gameObject()->name() == name) {
    return trans;
  }
  for (platform::Transform* child : trans->children()) {
    if (platform::Transform* found = GetChild(child, name)) {
      return found;
    }
  }
  return nullptr;
}

platform::SceneObject* Helper::GetChildByName(platform::SceneObject* go,
                                              const std::string& childName) {
  platform::Transform* found = GetChild(go != nullptr ? go->transform() : nullptr, childName);
  return found != nullptr ? found->gameObject() : nullptr;
}

platform::Transform* Helper::GetTransChildByName(platform::Transform* trans,
                                                 const std::string& childName) {
  return GetChild(trans, childName);
}

std::string FormatNumbered(std::string_view format, std::span<const std::string> args) {
  std::string out;
  out.reserve(format.size());
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c == '}') {
      if (i + 1 < format.size() && format[i + 1] == '}') {
        out += '}';
        ++i;
        continue;
      }
      throw std::invalid_argument("format: unmatched '}'");
    }
    if (c != '{') {
      out += c;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '{') {
      out += '{';
      ++i;
      continue;
    }
    const std::size_t close = format.find('}', i);
    if (close == std::string_view::npos || close == i + 1) {
      throw std::invalid_argument("format: malformed placeholder");
    }
    std::size_t index = 0;
    for (std::size_t k = i + 1; k < close; ++k) {
      if (format[k] < '0' || format[k] > '9' || index > 1'000'000) {
        throw std::invalid_argument("format: malformed placeholder");
      }
      index = index * 10 + static_cast<std::size_t>(format[k] - '0');
    }
    if (index >= args.size()) {
      throw std::invalid_argument("format: placeholder {" + std::to_string(index) +
                                  "} has no argument");
    }
    out += args[index];
    i = close;
  }
  return out;
}

}  // namespace qorvale

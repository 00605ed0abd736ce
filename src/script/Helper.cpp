/*
 * Implements the logging, file decoding and child lookup of a static utility class. Logging and
 * decoding are passed on to core, while the lookups share one recursive search, GetChild, whose
 * null result can mean either a missing start or no match.
 */
#include "script/Helper.h"

#include "core/LogGate.h"
#include "core/Scramble.h"
#include "log/LogCenter.h"
#include "platform/runtime/Runtime.h"

namespace qorvale {

HelperState& Helper::State() {
  return Runtime::Current().State<HelperState>();
}

void Helper::Log(const std::string& message) {
  core::Log(message);
}
void Helper::LogWarning(const std::string& message) {
  core::LogWarning(message);
}
void Helper::LogError(const std::string& message) {
  core::LogError(message);
}
void Helper::LogFormat(std::string_view format, std::span<const std::string> args) {
  core::LogFormat(format, args);
}
void Helper::LogWarningFormat(std::string_view format, std::span<const std::string> args) {
  core::LogWarningFormat(format, args);
}
void Helper::LogErrorFormat(std::string_view format, std::span<const std::string> args) {
  core::LogErrorFormat(format, args);
}

void Helper::OpenTestLog() {
  if (LogCenter::IsOpen()) {
    LogCenter::Close();
  } else {
    LogCenter::OpenTrace(LogTraceType::Screen);
  }
  // Runs after closing as well as after opening, so either toggle leaves the frame-rate target at
  // 0.
  Runtime::Current().engine().time().set_targetFrameRate(0);
}

std::optional<std::vector<std::uint8_t>> Helper::DecodeWWWFile(platform::WebRequest* www,
                                                               std::span<const std::uint8_t> key,
                                                               bool isText) {
  return core::DecodeWWWFile(www, key, isText);
}

platform::Transform* Helper::GetChild(platform::Transform* trans, const std::string& name) {
  if (trans == nullptr) {
    return nullptr;
  }
  if (trans->gameObject()->name() == name) {
    return trans;
  }
  for (platform::Transform* child : trans->children()) {
    // The first hit ends the search, and a child's whole subtree comes before its next sibling. If
    // the children are A and X, and A holds a grandchild also named X, a search for X returns the
    // grandchild.
    if (platform::Transform* found = GetChild(child, name)) {
      return found;
    }
  }
  return nullptr;
}

platform::SceneObject* Helper::GetChildByName(platform::SceneObject* go,
                                              const std::string& childName) {
  // A null object becomes a null start, which GetChild answers with null, so this needs no early
  // return of its own.
  platform::Transform* found = GetChild(go != nullptr ? go->transform() : nullptr, childName);
  return found != nullptr ? found->gameObject() : nullptr;
}

platform::Transform* Helper::GetTransChildByName(platform::Transform* trans,
                                                 const std::string& childName) {
  return GetChild(trans, childName);
}

}  // namespace qorvale

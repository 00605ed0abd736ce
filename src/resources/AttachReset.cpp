/*
 * Keeps one replaceable callback in the current runtime's state, so each runtime has its own, and
 * runs it on an instance only while one is set.
 */
#include "resources/AttachReset.h"

#include <utility>

#include "platform/runtime/Runtime.h"

namespace qorvale::resources {

namespace {
struct AttachResetState {
  AttachResetHook reset;
};
}  // namespace

void SetAttachReset(AttachResetHook reset) {
  Runtime::Current().State<AttachResetState>().reset = std::move(reset);
}

void ResetAttach(platform::SceneObject& instance) {
  if (const auto& reset = Runtime::Current().State<AttachResetState>().reset) {
    reset(instance);
  }
}

}  // namespace qorvale::resources

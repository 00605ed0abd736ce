/*
 * Keeps the hook in the current runtime's state, where a new one replaces the old, and calls it
 * directly with the parent first and the model second.
 */
#include "resources/CreaturePick.h"

#include <utility>

#include "platform/runtime/Runtime.h"

namespace qorvale::resources {

namespace {
struct CreaturePickState {
  CreaturePickHook hook;
};
}  // namespace

void SetCreaturePickHook(CreaturePickHook hook) {
  Runtime::Current().State<CreaturePickState>().hook = std::move(hook);
}

void HandCreatureToPick(platform::SceneObject& parent, platform::SceneObject& model) {
  if (const auto& hook = Runtime::Current().State<CreaturePickState>().hook) {
    hook(parent, model);
  }
}

}  // namespace qorvale::resources

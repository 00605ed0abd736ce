#pragma once

#include <functional>

namespace qorvale {

namespace platform {
class SceneObject;
}

namespace resources {

// A pooled model instance may carry the effects module's attach component, which must let go
// of its old target before the instance is reused; that module sets the reset, this one
// cannot see the component.
using AttachResetHook = std::function<void(platform::SceneObject& instance)>;
void SetAttachReset(AttachResetHook reset);
// Does nothing while no reset is set.
void ResetAttach(platform::SceneObject& instance);

}  // namespace resources
}  // namespace qorvale

/*
 * Routes messages by object name and method name to the handlers registered for component types.
 * Immediate messages pass through queue_, delayed ones wait in delayed_ with the frame they are
 * due. DeliverPending hands both to Deliver, immediate ones first, and failures end up in the
 * engine's log rather than with the sender.
 */
#include "platform/engine/ObjectMessages.h"

#include <algorithm>

#include "platform/engine/Engine.h"

namespace qorvale::platform {

bool ObjectMessages::HasMethod(std::string_view method) const {
  return std::any_of(methods_.begin(), methods_.end(),
                     [method](const Method& m) { return m.name == method; });
}

void ObjectMessages::Send(std::string object, std::string method, std::string argument) {
  queue_.Post({std::move(object), std::move(method), std::move(argument)});
}

void ObjectMessages::SendAfterFrames(std::int64_t frames, std::string object, std::string method,
                                     std::string argument) {
  // A negative delay counts as 0. Sent in frame 10 with a delay of 3, the message is due in frame
  // 13.
  const std::int64_t due = engine_.time().frameCount() + std::max<std::int64_t>(frames, 0);
  delayed_.push_back({due, {std::move(object), std::move(method), std::move(argument)}});
}

void ObjectMessages::DeliverPending() {
  queue_.Drain([this](Message message) { Deliver(message); });
  if (delayed_.empty()) {
    return;
  }
  // Handlers may send again: what they add waits for a later frame.
  const std::int64_t frame = engine_.time().frameCount();
  std::vector<Delayed> due;
  std::vector<Delayed> later;
  for (Delayed& delayed : delayed_) {
    (delayed.dueFrame <= frame ? due : later).push_back(std::move(delayed));
  }
  // This must come before the deliveries: a handler that calls SendAfterFrames then appends to the
  // new list, not to the one being walked.
  delayed_ = std::move(later);
  for (const Delayed& delayed : due) {
    Deliver(delayed.message);
  }
}

void ObjectMessages::Deliver(const Message& message) {
  SceneObject* object = engine_.Find(message.object);
  if (object == nullptr) {
    LogOnce(message.object,
            "SendMessage: no active object named '" + message.object + "' for " + message.method);
    return;
  }
  bool delivered = false;
  // A handler may add components to the object: walk a copy.
  const auto components = object->components();
  for (const auto& component : components) {
    for (const Method& method : methods_) {
      // Checked again for each method, since an earlier handler may have destroyed the component.
      if (method.name != message.method || component->destroyed()) {
        continue;
      }
      try {
        // The handler stands on the left of the || so that it runs even after another component
        // has taken the message.
        delivered = method.handler(*component, message.argument) || delivered;
      } catch (const std::exception& error) {
        // A handler that throws was still found, so no missing method is reported, and the
        // remaining components get the message.
        delivered = true;
        engine_.LogException(error);
      }
    }
  }
  if (!delivered) {
    LogOnce(message.object + "\n" + message.method,
            "SendMessage: object '" + message.object + "' has no method " + message.method);
  }
}

void ObjectMessages::LogOnce(std::string key, const std::string& line) {
  if (logged_.contains(key)) {
    return;
  }
  // Once the set is full, a new key is still logged but not remembered, so its line can repeat.
  if (logged_.size() < kMaxRemembered) {
    logged_.insert(std::move(key));
  }
  engine_.console().LogWarning(line);
}

}  // namespace qorvale::platform

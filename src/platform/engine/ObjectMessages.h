#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/engine/Component.h"
#include "platform/threads/MainThreadQueue.h"

namespace qorvale::platform {

class Engine;

// Messages addressed to a scene object by name and to a method by name, with one string
// argument: how the Android side reaches the shell's components. Any thread may send; the
// engine delivers on the main thread in the Poll phase, to the first active object of that
// name, calling the method on each of its components whose type registered it. An unknown
// object or method is logged once (per object, per object and method) and the message dropped.
class ObjectMessages {
 public:
  using Handler = std::function<bool(Component&, const std::string& argument)>;

  explicit ObjectMessages(Engine& engine) : engine_(engine) {}
  ObjectMessages(const ObjectMessages&) = delete;
  ObjectMessages& operator=(const ObjectMessages&) = delete;

  // Main thread. Makes `method` of every T (and type derived from it) reachable by message.
  // Registering the same member again changes nothing.
  template <class T>
  void AddMethod(const std::string& method, void (T::*member)(const std::string&)) {
    static_assert(std::is_base_of_v<Component, T>);
    const auto key = std::make_pair(method, std::string(typeid(T).name()));
    if (!registered_.insert(key).second) {
      return;
    }
    methods_.push_back({method, [member](Component& component, const std::string& argument) {
                          auto* target = dynamic_cast<T*>(&component);
                          if (target == nullptr) {
                            return false;
                          }
                          (target->*member)(argument);
                          return true;
                        }});
  }
  // Whether some type registered `method`.
  bool HasMethod(std::string_view method) const;

  // Any thread: delivered in the next Poll phase.
  void Send(std::string object, std::string method, std::string argument);
  // Main thread: delivered in the first Poll phase of a frame numbered at least the current
  // frame plus `frames` (so 0 and 1, sent after this frame's Poll phase, both mean the next).
  void SendAfterFrames(std::int64_t frames, std::string object, std::string method,
                       std::string argument);

  // Main thread; the engine calls it in the Poll phase.
  void DeliverPending();

 private:
  struct Message {
    std::string object;
    std::string method;
    std::string argument;
  };
  struct Delayed {
    std::int64_t dueFrame;
    Message message;
  };
  struct Method {
    std::string name;
    Handler handler;
  };

  void Deliver(const Message& message);
  void LogOnce(std::string key, const std::string& line);

  // Keys of lines logged once; bounded, as names may come from outside.
  static constexpr std::size_t kMaxRemembered = 1024;

  Engine& engine_;
  MainThreadQueue<Message> queue_;
  std::vector<Delayed> delayed_;  // in sending order
  std::vector<Method> methods_;
  std::set<std::pair<std::string, std::string>> registered_;
  std::set<std::string> logged_;
};

}  // namespace qorvale::platform

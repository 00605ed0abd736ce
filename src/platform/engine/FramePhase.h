#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

namespace qorvale::platform {

// The phases of one frame, in the order the engine runs them. Each phase runs the engine's
// own step first, then the systems added to it, in the order they were added.
//
//   Input       the frame's time and input state
//   Poll        console lines from other threads, then messages to named objects (the
//               Android side's callbacks); completed web and asset requests, tweens
//   Update      Start of components not started yet, then Update of every active component
//               whose class has one
//   Tasks       resume due tasks
//   LateUpdate  LateUpdate of every active component whose class has one
//   Physics     colliders and raycasts
//   Gui         GUI pass: OnGUI of every active component whose class has one
//   Render      the GUI pass closes (its labels become the last pass), then drawing, capture
//   EndOfFrame  destroy what was destroyed during the frame; after the systems of this
//               phase the frame closes with a pending scene load
//
// Components run in creation order in each of their passes.
enum class FramePhase : std::uint8_t {
  Input,
  Poll,
  Update,
  Tasks,
  LateUpdate,
  Physics,
  Gui,
  Render,
  EndOfFrame,
};

inline constexpr std::size_t kFramePhaseCount =
    static_cast<std::size_t>(FramePhase::EndOfFrame) + 1;

const char* FramePhaseName(FramePhase phase);

// The systems registered in each phase. Main thread only. A system added during a frame
// runs from the next frame on; one removed during a frame (itself included) is not called
// again. An exception escaping a system goes to the error handler and the frame goes on.
class FrameSystems {
 public:
  using Id = std::uint64_t;  // never 0
  using System = std::function<void()>;
  using ErrorHandler = std::function<void(const std::exception&)>;

  explicit FrameSystems(ErrorHandler onError) : onError_(std::move(onError)) {}

  Id Add(FramePhase phase, System system);
  // Unknown or already removed ids are ignored.
  void Remove(Id id);

 private:
  friend class Engine;

  // Between BeginFrame and EndFrame the lists do not change shape, so a running system is
  // called in place and never copied.
  void BeginFrame() { running_ = true; }
  void Run(FramePhase phase);
  void EndFrame();

  struct Entry {
    Id id;  // 0 once removed during a frame
    System system;
  };
  struct Added {
    FramePhase phase;
    Entry entry;
  };

  std::vector<Entry>& list(FramePhase phase) { return phases_[static_cast<std::size_t>(phase)]; }

  ErrorHandler onError_;
  std::array<std::vector<Entry>, kFramePhaseCount> phases_;
  std::vector<Added> added_;  // during a frame, joined at its end
  Id lastId_ = 0;
  bool running_ = false;
  bool removedWhileRunning_ = false;
};

}  // namespace qorvale::platform

#pragma once

#include "platform/engine/Time.h"

namespace qorvale::platform {

// Work a component hands to the engine: stepped once a frame at the frame's time until a
// step reports that it has finished. An exception escaping a step is logged and ends it.
class FrameTask {
 public:
  FrameTask() = default;
  FrameTask(const FrameTask&) = default;
  FrameTask(FrameTask&&) = default;
  FrameTask& operator=(const FrameTask&) = default;
  FrameTask& operator=(FrameTask&&) = default;
  virtual ~FrameTask() = default;

  // Returns true while the work still runs.
  virtual bool Step(const Time& now) = 0;
};

}  // namespace qorvale::platform

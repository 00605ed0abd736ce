/*
 * Keeps the callables that run in each phase and lets them be added or removed while a frame is
 * under way. Between BeginFrame and EndFrame, Add parks new entries in added_ and Remove zeroes
 * the id of a listed one, so Run can walk a list while its systems call back in. EndFrame then
 * erases the zeroed entries and appends the parked ones.
 */
#include "platform/engine/FramePhase.h"

#include <utility>

namespace qorvale::platform {

const char* FramePhaseName(FramePhase phase) {
  switch (phase) {
    case FramePhase::Input:
      return "input";
    case FramePhase::Poll:
      return "poll";
    case FramePhase::Update:
      return "update";
    case FramePhase::Tasks:
      return "tasks";
    case FramePhase::LateUpdate:
      return "late update";
    case FramePhase::Physics:
      return "physics";
    case FramePhase::Gui:
      return "gui";
    case FramePhase::Render:
      return "render";
    case FramePhase::EndOfFrame:
      return "end of frame";
  }
  return "unknown";
}

FrameSystems::Id FrameSystems::Add(FramePhase phase, System system) {
  // Ids start at 1, which leaves 0 free to mark a removed entry.
  const Id id = ++lastId_;
  if (running_) {
    added_.push_back({phase, {id, std::move(system)}});
  } else {
    list(phase).push_back({id, std::move(system)});
  }
  return id;
}

void FrameSystems::Remove(Id id) {
  if (id == 0) {
    return;
  }
  // A parked entry has not run yet, so it can be erased outright even during a frame.
  if (std::erase_if(added_, [id](const Added& a) { return a.entry.id == id; }) > 0) {
    return;
  }
  for (auto& entries : phases_) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it->id != id) {
        continue;
      }
      if (running_) {
        // The system may be the one running: keep its callable until the frame ends.
        it->id = 0;
        removedWhileRunning_ = true;
      } else {
        entries.erase(it);
      }
      return;
    }
  }
}

void FrameSystems::Run(FramePhase phase) {
  for (const Entry& entry : list(phase)) {
    if (entry.id == 0) {
      continue;
    }
    try {
      entry.system();
    } catch (const std::exception& error) {
      onError_(error);
    }
  }
}

void FrameSystems::EndFrame() {
  running_ = false;
  if (removedWhileRunning_) {
    removedWhileRunning_ = false;
    for (auto& entries : phases_) {
      std::erase_if(entries, [](const Entry& e) { return e.id == 0; });
    }
  }
  for (Added& added : added_) {
    list(added.phase).push_back(std::move(added.entry));
  }
  added_.clear();
}

}  // namespace qorvale::platform

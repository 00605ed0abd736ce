/*
 * Runs value animations from a frame callback that Init registers once. Each step turns elapsed
 * time into a fraction, eases it and passes the value to the setter; unfinished tweens return to
 * the list. Completion callbacks run after all setters.
 */
#include "platform/tween/Tweens.h"

#include <algorithm>

#include "platform/engine/Engine.h"

namespace qorvale::platform {

Tweens::Tweens(Engine& engine) : engine_(engine) {}

Tweens::~Tweens() {
  if (pollerId_ != 0) {
    // The frame callback captures this object, so it must not outlive it.
    engine_.frame().Remove(pollerId_);
  }
}

void Tweens::Init(TweenSettings settings) {
  settings_ = settings;
  tweens_.reserve(settings.capacity);
  if (pollerId_ == 0) {
    pollerId_ = engine_.frame().Add(FramePhase::Poll, [this] { Step(engine_.time().deltaTime()); });
  }
}

Tweens::Id Tweens::To(std::function<void(float)> setter, float from, float to, float duration,
                      Ease ease, std::function<void()> onComplete) {
  // Ids start at 1.
  const Id id = ++lastId_;
  tweens_.push_back({id, std::move(setter), from, to, duration, ease, std::move(onComplete)});
  return id;
}

bool Tweens::Kill(Id id) {
  return std::erase_if(tweens_, [id](const Tween& t) { return t.id == id; }) > 0;
}

float Tweens::Evaluate(Ease ease, float t) {
  switch (ease) {
    case Ease::Linear:
      return t;
    case Ease::InQuad:
      return t * t;
    case Ease::OutQuad:
      return t * (2 - t);
    case Ease::InOutQuad:
      // The two halves meet at t = 0.5, where both give 0.5, and the second ends at 1.
      return t < 0.5f ? 2 * t * t : -1 + (4 - 2 * t) * t;
  }
  return t;
}

void Tweens::Step(double dt) {
  // Callbacks may start or kill tweens: work on the ones running at the start.
  std::vector<Tween> running;
  // Tweens started by a setter land in the emptied list and first advance on the next step.
  running.swap(tweens_);
  std::vector<std::function<void()>> completions;
  for (auto& tween : running) {
    tween.elapsed += dt;
    const float t = tween.duration <= 0
                        ? 1.0f
                        : static_cast<float>(std::min(1.0, tween.elapsed / tween.duration));
    // From 10 to 20 over 2 seconds, 0.5 seconds in, InQuad eases t = 0.25 to 0.0625 and gives
    // 10.625. A duration of zero or less goes straight to the end value.
    const float value = tween.from + (tween.to - tween.from) * Evaluate(tween.ease, t);
    try {
      tween.setter(value);
    } catch (const std::exception& error) {
      if (!settings_.useSafeMode) {
        throw;
      }
      engine_.console().LogWarning(std::string("tween killed: ") + error.what());
      continue;
    }
    if (t >= 1.0f) {
      if (tween.onComplete) {
        completions.push_back(std::move(tween.onComplete));
      }
    } else {
      tweens_.push_back(std::move(tween));
    }
  }
  for (auto& complete : completions) {
    complete();
  }
}

}  // namespace qorvale::platform

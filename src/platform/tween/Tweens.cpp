#include "platform/tween/Tweens.h"

#include <algorithm>

#include "platform/runtime/Runtime.h"

namespace qorvale::platform {

Tweens::Tweens(Runtime& runtime) : runtime_(runtime) {}

Tweens::~Tweens() {
  if (pollerId_ != 0) {
    runtime_.engine().frame().Remove(pollerId_);
  }
}

Tweens& Tweens::Instance() {
  return Runtime::Current().State<Tweens>();
}

void Tweens::Init(Engine& engine, TweenSettings settings) {
  Tweens& tweens = Instance();
  tweens.settings_ = settings;
  tweens.tweens_.reserve(settings.capacity);
  if (tweens.pollerId_ == 0) {
    tweens.pollerId_ = engine.frame().Add(
        FramePhase::Poll, [&tweens, &engine] { tweens.Step(engine.time().deltaTime()); });
  }
}

Tweens::Id Tweens::To(std::function<void(float)> setter, float from, float to, float duration,
                      Ease ease, std::function<void()> onComplete) {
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
      return t < 0.5f ? 2 * t * t : -1 + (4 - 2 * t) * t;
  }
  return t;
}

void Tweens::Step(double dt) {
  // Callbacks may start or kill tweens: work on the ones running at the start.
  std::vector<Tween> running;
  running.swap(tweens_);
  std::vector<std::function<void()>> completions;
  for (auto& tween : running) {
    tween.elapsed += dt;
    const float t = tween.duration <= 0
                        ? 1.0f
                        : static_cast<float>(std::min(1.0, tween.elapsed / tween.duration));
    const float value = tween.from + (tween.to - tween.from) * Evaluate(tween.ease, t);
    try {
      tween.setter(value);
    } catch (const std::exception& error) {
      if (!settings_.useSafeMode) {
        throw;
      }
      runtime_.engine().console().LogWarning(std::string("tween killed: ") + error.what());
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

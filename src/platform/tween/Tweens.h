#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/engine/FramePhase.h"

namespace qorvale::platform {

class Engine;

enum class Ease { Linear, InQuad, OutQuad, InOutQuad };

struct TweenSettings {
  bool useSafeMode = true;  // a tween whose setter throws is killed instead of stopping the frame
  std::size_t capacity = 200;
};

// A small tweening engine: a value moves from a start to an end over a duration of game
// time along an easing curve, stepped once a frame after Init. One per runtime.
class Tweens {
 public:
  using Id = std::uint64_t;

  explicit Tweens(Engine& engine);
  Tweens(const Tweens&) = delete;
  Tweens& operator=(const Tweens&) = delete;
  ~Tweens();

  // Starts stepping the tweens every frame; later calls change the settings only.
  void Init(TweenSettings settings = {});

  Id To(std::function<void(float)> setter, float from, float to, float duration,
        Ease ease = Ease::Linear, std::function<void()> onComplete = {});
  bool Kill(Id id);
  std::size_t activeCount() const { return tweens_.size(); }
  bool initialised() const { return pollerId_ != 0; }

  // Advances every tween by `dt` seconds; done ones get their end value and finish.
  void Step(double dt);

  static float Evaluate(Ease ease, float t);

 private:
  struct Tween {
    Id id;
    std::function<void(float)> setter;
    float from, to, duration;
    Ease ease;
    std::function<void()> onComplete;
    double elapsed = 0;
  };

  Engine& engine_;
  TweenSettings settings_;
  std::vector<Tween> tweens_;
  Id lastId_ = 0;
  FrameSystems::Id pollerId_ = 0;
};

}  // namespace qorvale::platform

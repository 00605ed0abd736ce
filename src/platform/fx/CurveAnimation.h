#pragma once

#include <vector>

#include "platform/engine/Math.h"
#include "platform/fx/FxWorld.h"

namespace qorvale::platform {

// One point of a curve: the value at `time`, a fraction of the animation's duration from
// 0 to 1. Between points the value is interpolated linearly; before the first and after the
// last it holds.
struct CurveKey {
  float time = 0;
  Vector3 value;
};

// The effects kit's curve animation: moves and scales its transform (local values) along
// keyed curves over `duration` seconds of game time, once or looping. An empty curve leaves
// its part of the transform alone. Reset starts it again from the beginning and applies the
// curves' first values at once; enabling the component resets it too.
class CurveAnimation final : public FxStepped {
 public:
  float duration() const { return duration_; }
  // Throws std::invalid_argument unless above 0.
  void set_duration(float seconds);
  bool loop = false;

  const std::vector<CurveKey>& positionCurve() const { return position_; }
  // Each throws std::invalid_argument for a key time outside 0 to 1 or keys out of order.
  void set_positionCurve(std::vector<CurveKey> keys);
  const std::vector<CurveKey>& scaleCurve() const { return scale_; }
  void set_scaleCurve(std::vector<CurveKey> keys);

  void Reset();
  // Seconds since the start of the current pass.
  float time() const { return static_cast<float>(time_); }
  bool isPlaying() const { return playing_; }

  // The value of a curve at a fraction of the duration; keys must not be empty.
  static Vector3 Evaluate(const std::vector<CurveKey>& keys, float fraction);

  const char* TypeName() const override { return "CurveAnimation"; }

 protected:
  void OnEnable() override;
  void Advance(double deltaTime) override;

 private:
  void Apply();

  float duration_ = 1;
  std::vector<CurveKey> position_;
  std::vector<CurveKey> scale_;
  double time_ = 0;
  bool playing_ = false;
};

}  // namespace qorvale::platform

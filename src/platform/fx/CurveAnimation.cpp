/*
 * Drives a transform's local position and scale along keyed curves. Advance moves time_, and Apply
 * turns it into a fraction of the duration that Evaluate looks up in each curve. Reset rewinds and
 * applies at once, so enabling shows the first values without waiting for a frame.
 */
#include "platform/fx/CurveAnimation.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "platform/engine/Transform.h"

namespace qorvale::platform {

namespace {

void CheckKeys(const std::vector<CurveKey>& keys) {
  float last = 0;
  for (const CurveKey& key : keys) {
    if (!(key.time >= 0 && key.time <= 1)) {
      throw std::invalid_argument("CurveAnimation: a key's time must be from 0 to 1");
    }
    // Equal times pass and make a jump: Evaluate gives the earlier key's value at that very time
    // and the later one's just after it.
    if (key.time < last) {
      throw std::invalid_argument("CurveAnimation: keys must be in order of time");
    }
    last = key.time;
  }
}

}  // namespace

void CurveAnimation::set_duration(float seconds) {
  if (!(seconds > 0)) {
    throw std::invalid_argument("CurveAnimation: duration must be above 0");
  }
  duration_ = seconds;
}

void CurveAnimation::set_positionCurve(std::vector<CurveKey> keys) {
  CheckKeys(keys);
  position_ = std::move(keys);
}

void CurveAnimation::set_scaleCurve(std::vector<CurveKey> keys) {
  CheckKeys(keys);
  scale_ = std::move(keys);
}

Vector3 CurveAnimation::Evaluate(const std::vector<CurveKey>& keys, float fraction) {
  if (fraction <= keys.front().time) {
    return keys.front().value;
  }
  for (std::size_t i = 1; i < keys.size(); ++i) {
    const CurveKey& a = keys[i - 1];
    const CurveKey& b = keys[i];
    if (fraction <= b.time) {
      // Keys at 0.2 and 0.6 give t = 0.25 at fraction 0.3, a quarter of the way from a to b.
      const float span = b.time - a.time;
      const float t = span > 0 ? (fraction - a.time) / span : 1;
      return a.value + (b.value - a.value) * t;
    }
  }
  return keys.back().value;
}

void CurveAnimation::Reset() {
  time_ = 0;
  playing_ = true;
  Apply();
}

void CurveAnimation::OnEnable() {
  FxStepped::OnEnable();
  Reset();
}

void CurveAnimation::Advance(double deltaTime) {
  if (!playing_) {
    return;
  }
  time_ += deltaTime;
  if (time_ >= duration_) {
    if (loop) {
      time_ = std::fmod(time_, static_cast<double>(duration_));
    } else {
      // Pinning to the duration makes the fraction exactly 1, so the Apply below still sets the
      // last values before the transform is left alone.
      time_ = duration_;
      playing_ = false;
    }
  }
  Apply();
}

void CurveAnimation::Apply() {
  const auto fraction = static_cast<float>(time_ / duration_);
  // Evaluate reads the first key, so an empty curve must not reach it.
  if (!position_.empty()) {
    transform()->set_localPosition(Evaluate(position_, fraction));
  }
  if (!scale_.empty()) {
    transform()->set_localScale(Evaluate(scale_, fraction));
  }
}

}  // namespace qorvale::platform

/*
 * Tracks where a clip would be if it were sounding, without making any sound. Play and PlayDelayed
 * both go through Begin, which raises playing_ and loads the delay; Advance then spends the delay
 * and moves time_ frame by frame. Stop is the shared way back to rest for a change of clip, a
 * finished clip and a disabled source.
 */
#include "platform/fx/AudioSource.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "platform/engine/Engine.h"
#include "platform/engine/SceneObject.h"

namespace qorvale::platform {

void AudioSource::set_clip(std::shared_ptr<const AudioClip> clip) {
  Stop();
  clip_ = std::move(clip);
}

void AudioSource::set_volume(float volume) {
  volume_ = std::clamp(volume, 0.0f, 1.0f);
}

void AudioSource::set_spread(float degrees) {
  spread_ = std::clamp(degrees, 0.0f, 360.0f);
}

void AudioSource::set_minDistance(float distance) {
  if (!(distance >= 0)) {
    throw std::invalid_argument("AudioSource: minDistance must not be negative");
  }
  minDistance_ = distance;
  // Raising the minimum past the maximum drags the maximum along: 600 against the default 500
  // makes both 600.
  maxDistance_ = std::max(maxDistance_, minDistance_);
}

void AudioSource::set_maxDistance(float distance) {
  if (!(distance >= minDistance_)) {
    throw std::invalid_argument("AudioSource: maxDistance must not be below minDistance");
  }
  maxDistance_ = distance;
}

void AudioSource::Play() {
  Begin(0);
}

void AudioSource::PlayDelayed(float delay) {
  Begin(std::max(0.0f, delay));
}

void AudioSource::Begin(double delay) {
  if (!isActiveAndEnabled()) {
    engine().console().LogWarning("Can not play a disabled audio source: " + gameObject()->name());
    return;
  }
  if (clip_ == nullptr) {
    return;
  }
  // A paused source still has playing_ set, so Play restarts it from 0 and UnPause is what
  // continues it in place. A stopped one starts from the time given to set_time.
  if (playing_) {
    time_ = 0;
  }
  playing_ = true;
  paused_ = false;
  delayLeft_ = delay;
}

void AudioSource::Stop() {
  playing_ = false;
  paused_ = false;
  delayLeft_ = 0;
  time_ = 0;
}

void AudioSource::Pause() {
  if (playing_) {
    paused_ = true;
  }
}

void AudioSource::UnPause() {
  paused_ = false;
}

void AudioSource::set_time(float seconds) {
  time_ = std::clamp(static_cast<double>(seconds), 0.0, length());
}

float AudioSource::RolloffAt(float distance) const {
  if (distance <= minDistance_) {
    return 1;
  }
  if (distance >= maxDistance_ && rolloffMode == AudioRolloffMode::Linear) {
    return 0;
  }
  if (rolloffMode == AudioRolloffMode::Linear) {
    // The divisor is above 0 here, since equal distances were settled by the tests above. With 1
    // and 5, distance 2 gives 0.75.
    return 1 - (distance - minDistance_) / (maxDistance_ - minDistance_);
  }
  // Inverse distance, as a point source in open air; nothing beyond maxDistance falls off
  // further.
  return minDistance_ / std::min(distance, maxDistance_);
}

void AudioSource::OnEnable() {
  FxStepped::OnEnable();
  if (playOnAwake) {
    Play();
  }
}

void AudioSource::OnDisable() {
  FxStepped::OnDisable();
  Stop();
}

void AudioSource::Advance(double deltaTime) {
  if (!playing_ || paused_) {
    return;
  }
  double elapsed = deltaTime;
  if (delayLeft_ > 0) {
    const double wait = std::min(elapsed, delayLeft_);
    delayLeft_ -= wait;
    // What the delay leaves of the frame goes to the clip: 0.25 s of delay in a 0.4 s frame moves
    // it by 0.15 s.
    elapsed -= wait;
    if (delayLeft_ > 0) {
      return;
    }
  }
  time_ += elapsed;
  const double end = length();
  if (time_ < end) {
    return;
  }
  // The end > 0 test keeps fmod from a zero divisor, which gives NaN. In a 2 s clip, 5.5 wraps to
  // 1.5.
  if (loop && end > 0) {
    time_ = std::fmod(time_, end);
  } else {
    Stop();
  }
}

}  // namespace qorvale::platform

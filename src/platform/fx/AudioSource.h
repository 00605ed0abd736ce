#pragma once

#include <memory>

#include "platform/assets/Assets.h"
#include "platform/fx/FxWorld.h"

namespace qorvale::platform {

// How loudness falls off with the distance to the listener between minDistance and
// maxDistance.
enum class AudioRolloffMode { Logarithmic = 0, Linear = 1, Custom = 2 };

// Plays a clip on scaled game time, heard nowhere: the position moves, a clip that is not
// looping stops at its end, a looping one wraps. PlayDelayed waits its delay before the
// clip starts; while it waits the source is not playing yet and its time stays 0. Enabling
// the source plays its clip when `playOnAwake`; disabling it stops it.
class AudioSource final : public FxStepped {
 public:
  const std::shared_ptr<const AudioClip>& clip() const { return clip_; }
  // Stops what plays.
  void set_clip(std::shared_ptr<const AudioClip> clip);
  float volume() const { return volume_; }
  void set_volume(float volume);  // kept from 0 to 1
  float spread() const { return spread_; }
  void set_spread(float degrees);  // kept from 0 to 360
  float minDistance() const { return minDistance_; }
  void set_minDistance(float distance);  // 0 or more
  float maxDistance() const { return maxDistance_; }
  void set_maxDistance(float distance);  // above minDistance
  AudioRolloffMode rolloffMode = AudioRolloffMode::Logarithmic;
  bool loop = false;
  bool playOnAwake = true;
  bool mute = false;

  // From the current position, or from the start when already playing. Logs a warning and
  // does nothing on a disabled or inactive source; without a clip nothing plays.
  void Play();
  void PlayDelayed(float delay);
  void Stop();
  void Pause();
  void UnPause();

  bool isPlaying() const { return playing_ && !paused_ && delayLeft_ <= 0; }
  // Seconds into the clip; setting it is kept within the clip.
  float time() const { return static_cast<float>(time_); }
  void set_time(float seconds);
  // Loudness from 0 to 1 at a distance from the listener, by the roll-off mode (Custom
  // counts as Logarithmic), before volume.
  float RolloffAt(float distance) const;

  const char* TypeName() const override { return "AudioSource"; }

 protected:
  void OnEnable() override;
  void OnDisable() override;
  void Advance(double deltaTime) override;

 private:
  void Begin(double delay);
  double length() const { return clip_ == nullptr ? 0 : clip_->length(); }

  std::shared_ptr<const AudioClip> clip_;
  float volume_ = 1;
  float spread_ = 0;
  float minDistance_ = 1;
  float maxDistance_ = 500;
  double time_ = 0;
  double delayLeft_ = 0;
  bool playing_ = false;
  bool paused_ = false;
};

}  // namespace qorvale::platform

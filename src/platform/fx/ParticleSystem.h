#pragma once

#include <cstdint>
#include <vector>

#include "platform/fx/FxWorld.h"

namespace qorvale::platform {

// `count` particles emitted at `time` seconds into each cycle.
struct ParticleBurst {
  float time = 0;
  int count = 0;
};

enum class ParticleSystemStopBehavior { StopEmittingAndClear = 0, StopEmitting = 1 };

// A particle emitter simulated on scaled game time: which particles exist and how old they
// are, nothing drawn. One cycle lasts `duration`; a looping system starts the next cycle at
// once, the other stops emitting at its end and stops playing when its last particle dies.
// Emission starts `startDelay` seconds after Play. Particles come at `rateOverTime` per second
// (the first 1 / rate after the cycle starts) and in bursts, never more than
// `maxParticles` alive at once, and each lives `startLifetime` seconds. The outcome does not
// depend on how time is cut into frames.
//
// "With children" includes the particle systems on every descendant object.
class ParticleSystem final : public FxStepped {
 public:
  // Each throws std::invalid_argument for a value out of range (named in the message).
  float duration() const { return duration_; }
  void set_duration(float seconds);  // above 0
  bool loop() const { return loop_; }
  void set_loop(bool loop) { loop_ = loop; }
  float startDelay() const { return startDelay_; }
  void set_startDelay(float seconds);  // 0 or more
  float startLifetime() const { return startLifetime_; }
  void set_startLifetime(float seconds);  // 0 or more
  float rateOverTime() const { return rateOverTime_; }
  void set_rateOverTime(float perSecond);  // 0 or more
  const std::vector<ParticleBurst>& bursts() const { return bursts_; }
  void set_bursts(std::vector<ParticleBurst> bursts);  // times and counts 0 or more
  int maxParticles() const { return maxParticles_; }
  void set_maxParticles(int count);  // 0 or more
  bool playOnAwake() const { return playOnAwake_; }
  void set_playOnAwake(bool play) { playOnAwake_ = play; }

  // Resumes a paused system; starts a stopped one from the beginning of its cycle, start
  // delay included; a playing one goes on.
  void Play(bool withChildren = true);
  // Freezes particles and emission until Play.
  void Pause(bool withChildren = true);
  void Stop(bool withChildren = true,
            ParticleSystemStopBehavior behavior = ParticleSystemStopBehavior::StopEmitting);
  void Clear(bool withChildren = true);
  // Fast-forwards by `t` seconds (from the start, particles cleared, when `restart`) and
  // leaves the system paused there, so Play continues from that point.
  void Simulate(float t, bool withChildren = true, bool restart = true);
  // Has particles, or is playing or paused with emission still to come.
  bool IsAlive(bool withChildren = true) const;

  bool isPlaying() const { return playing_ && !paused_; }
  bool isPaused() const { return paused_; }
  bool isStopped() const { return !playing_ && !paused_ && particles_.empty(); }
  bool isEmitting() const { return emitting_; }
  int particleCount() const { return static_cast<int>(particles_.size()); }
  // Seconds into the current cycle (0 during the start delay).
  float time() const { return static_cast<float>(time_); }
  // Ages of the living particles in seconds, oldest first.
  const std::vector<float>& particleAges() const { return particles_; }

  const char* TypeName() const override { return "ParticleSystem"; }

 protected:
  void OnEnable() override;
  void OnDisable() override;
  void Advance(double deltaTime) override;

 private:
  std::vector<ParticleSystem*> Family(bool withChildren) const;
  void Restart();
  void Simulate(double seconds);
  void Age(double seconds);
  // Emits over [from, to) of the current cycle; `after` seconds pass after `to` in this
  // step, so a particle emitted at e is (to - e) + after old at the step's end.
  void EmitBetween(double from, double to, double after);
  void Emit(double age);

  float duration_ = 5;
  bool loop_ = true;
  float startDelay_ = 0;
  float startLifetime_ = 5;
  float rateOverTime_ = 10;
  std::vector<ParticleBurst> bursts_;
  int maxParticles_ = 1000;
  bool playOnAwake_ = true;

  std::vector<float> particles_;  // ages, oldest first
  double time_ = 0;
  double delayLeft_ = 0;
  double emissionCarry_ = 0;  // fraction of a particle owed by rate emission
  bool playing_ = false;
  bool paused_ = false;
  bool emitting_ = false;
};

}  // namespace qorvale::platform

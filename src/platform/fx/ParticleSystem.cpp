/*
 * Simulates a particle emitter as a list of ages. The public calls act on each system in Family
 * and set its playing_, paused_ and emitting_ flags, while Advance and the public Simulate feed
 * time to the private Simulate. That one ages the living particles, spends the start delay and
 * then emits cycle by cycle, giving each newcomer the age it has at the end of the step. playing_
 * drops once emission is over and the last particle is dead.
 */
#include "platform/fx/ParticleSystem.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/engine/SceneObject.h"
#include "platform/engine/Transform.h"

namespace qorvale::platform {

namespace {

// Absorbs the rounding of summed frame times: a particle whose age is its lifetime to
// within this is dead, and a rate count this close to a whole number is that number.
constexpr double kEpsilon = 1e-6;

void Require(bool ok, const char* what) {
  if (!ok) {
    throw std::invalid_argument(std::string("ParticleSystem: ") + what);
  }
}

// Goes depth first and gathers inactive systems too; Play is the caller that leaves those out.
void Collect(const Transform& transform, std::vector<ParticleSystem*>& out) {
  for (const auto& component : transform.gameObject()->components()) {
    if (auto* system = dynamic_cast<ParticleSystem*>(component.get());
        system != nullptr && !system->destroyed()) {
      out.push_back(system);
    }
  }
  for (const Transform* child : transform.children()) {
    Collect(*child, out);
  }
}

}  // namespace

void ParticleSystem::set_duration(float seconds) {
  Require(seconds > 0, "duration must be above 0");
  duration_ = seconds;
  // The time left in the cycle must not go negative: shortening 5 s to 2 s at 4 s puts time_ at 2,
  // and the next emitting step ends the cycle there.
  time_ = std::min(time_, static_cast<double>(duration_));
}

void ParticleSystem::set_startDelay(float seconds) {
  Require(seconds >= 0, "startDelay must not be negative");
  startDelay_ = seconds;
}

void ParticleSystem::set_startLifetime(float seconds) {
  Require(seconds >= 0, "startLifetime must not be negative");
  startLifetime_ = seconds;
}

void ParticleSystem::set_rateOverTime(float perSecond) {
  Require(perSecond >= 0, "rateOverTime must not be negative");
  rateOverTime_ = perSecond;
}

void ParticleSystem::set_bursts(std::vector<ParticleBurst> bursts) {
  for (const ParticleBurst& burst : bursts) {
    Require(burst.time >= 0, "a burst's time must not be negative");
    Require(burst.count >= 0, "a burst's count must not be negative");
  }
  bursts_ = std::move(bursts);
}

void ParticleSystem::set_maxParticles(int count) {
  Require(count >= 0, "maxParticles must not be negative");
  maxParticles_ = count;
}

std::vector<ParticleSystem*> ParticleSystem::Family(bool withChildren) const {
  std::vector<ParticleSystem*> family{const_cast<ParticleSystem*>(this)};
  // Only child objects are searched, so another system on the same object is not part of the
  // family.
  if (withChildren && gameObject() != nullptr) {
    for (const Transform* child : transform()->children()) {
      Collect(*child, family);
    }
  }
  return family;
}

void ParticleSystem::Play(bool withChildren) {
  for (ParticleSystem* system : Family(withChildren)) {
    if (!system->isActiveAndEnabled()) {
      continue;
    }
    if (system->paused_) {
      system->paused_ = false;
      system->playing_ = true;
    } else if (!system->playing_) {
      // After StopEmitting there may still be living particles; Restart drops them.
      system->Restart();
      system->playing_ = true;
    }
  }
}

void ParticleSystem::Pause(bool withChildren) {
  for (ParticleSystem* system : Family(withChildren)) {
    // An empty stopped system must not become paused, because Play would then resume it without
    // Restart and nothing would be emitted.
    if (system->playing_ || !system->particles_.empty()) {
      system->paused_ = true;
    }
  }
}

void ParticleSystem::Stop(bool withChildren, ParticleSystemStopBehavior behavior) {
  for (ParticleSystem* system : Family(withChildren)) {
    system->playing_ = false;
    system->paused_ = false;
    system->emitting_ = false;
    if (behavior == ParticleSystemStopBehavior::StopEmittingAndClear) {
      system->particles_.clear();
    }
  }
}

void ParticleSystem::Clear(bool withChildren) {
  for (ParticleSystem* system : Family(withChildren)) {
    system->particles_.clear();
    // With emission over and the particles gone there is nothing left to play; a system still
    // emitting keeps its flags.
    if (!system->emitting_) {
      system->playing_ = false;
      system->paused_ = false;
    }
  }
}

void ParticleSystem::Simulate(float t, bool withChildren, bool restart) {
  for (ParticleSystem* system : Family(withChildren)) {
    const bool wasPlaying = system->isPlaying();
    if (restart || system->isStopped()) {
      system->Restart();
    }
    // The cast to double selects the private overload; a float would call this function again.
    system->Simulate(std::max(0.0, static_cast<double>(t)));
    const bool hasMore = system->emitting_ || !system->particles_.empty();
    system->playing_ = hasMore;
    // A system that was playing goes on playing. Any other with something left is paused, so that
    // Play resumes it instead of restarting it.
    system->paused_ = hasMore && !wasPlaying;
  }
}

bool ParticleSystem::IsAlive(bool withChildren) const {
  const auto family = Family(withChildren);
  return std::any_of(family.begin(), family.end(), [](const ParticleSystem* system) {
    return system->emitting_ || !system->particles_.empty();
  });
}

void ParticleSystem::OnEnable() {
  FxStepped::OnEnable();
  if (playOnAwake_) {
    Restart();
    playing_ = true;
    paused_ = false;
  }
}

void ParticleSystem::OnDisable() {
  FxStepped::OnDisable();
  particles_.clear();
  playing_ = false;
  paused_ = false;
  emitting_ = false;
}

void ParticleSystem::Advance(double deltaTime) {
  if (paused_ || (!playing_ && particles_.empty())) {
    return;
  }
  Simulate(deltaTime);
}

// Leaves playing_ and paused_ to the callers. The zero carry puts the first rate particle 1 / rate
// into the cycle.
void ParticleSystem::Restart() {
  particles_.clear();
  time_ = 0;
  delayLeft_ = startDelay_;
  emissionCarry_ = 0;
  emitting_ = true;
}

void ParticleSystem::Simulate(double seconds) {
  // Must come before emission: newcomers get their full end-of-step age and would otherwise be
  // aged twice.
  Age(seconds);
  double left = seconds;
  if (emitting_ && delayLeft_ > 0) {
    const double wait = std::min(left, delayLeft_);
    delayLeft_ -= wait;
    left -= wait;
  }
  if (emitting_ && loop_) {
    // Whole cycles whose particles are all dead by the end of this step add nothing but
    // their share of the rate's fraction.
    const double idle = left - duration_ - startLifetime_;
    // With 5 s cycles, a 5 s lifetime and 23 s left, idle is 13, so two cycles are skipped and 13
    // s remain. At rate 0.25 the skipped cycles owe 2.5 particles, of which 0.5 is carried on.
    if (idle > 0) {
      const double cycles = std::floor(idle / duration_);
      left -= cycles * duration_;
      const double owed = emissionCarry_ + cycles * duration_ * rateOverTime_;
      emissionCarry_ = owed - std::floor(owed);
    }
  }
  while (emitting_ && left > 0) {
    const double toEnd = duration_ - time_;
    const bool reachesEnd = left >= toEnd;
    const double step = reachesEnd ? toEnd : left;
    left -= step;
    // From 4 s into a looping 5 s cycle with 3 s left, this emits over 4 to 5 with 2 s after it,
    // then over 0 to 2. Passing duration_ itself avoids the rounding of time_ + step.
    EmitBetween(time_, reachesEnd ? duration_ : time_ + step, left);
    if (!reachesEnd) {
      time_ += step;
    } else if (loop_) {
      time_ = 0;
    } else {
      time_ = duration_;
      emitting_ = false;
    }
  }
  if (!emitting_ && particles_.empty()) {
    playing_ = false;
  }
}

void ParticleSystem::Age(double seconds) {
  for (float& age : particles_) {
    age = static_cast<float>(age + seconds);
  }
  // The dead are all in front, so the search can stop at the first living particle.
  const auto alive = std::find_if(particles_.begin(), particles_.end(),
                                  [this](float age) { return age < startLifetime_ - kEpsilon; });
  particles_.erase(particles_.begin(), alive);
}

void ParticleSystem::EmitBetween(double from, double to, double after) {
  // Everything emitted here is younger than every living particle; sorting the newcomers
  // alone keeps the list oldest first.
  const std::size_t first = particles_.size();
  for (const ParticleBurst& burst : bursts_) {
    // The end is exclusive, so a burst on the boundary of two steps fires once, and one at
    // duration or later does not fire.
    if (burst.time >= from && burst.time < to) {
      for (int i = 0; i < burst.count; ++i) {
        Emit(to - burst.time + after);
      }
    }
  }
  if (rateOverTime_ > 0) {
    const double rate = rateOverTime_;
    // Carry 0.4 at rate 10 over 0.25 s owes 2.9: two particles come, at 0.06 s and 0.16 s, and 0.9
    // is carried.
    const double owed = emissionCarry_ + (to - from) * rate;
    const double whole = std::floor(owed + kEpsilon);
    // Particle k comes at from + (k - carry) / rate; those old enough to be dead are skipped.
    const double oldest = std::floor((to + after - startLifetime_ - from) * rate + emissionCarry_);
    for (double k = std::max(1.0, oldest); k <= whole; ++k) {
      // Emit would refuse the rest anyway. They are lost, not postponed, since the carry keeps
      // just the fraction.
      if (particles_.size() >= static_cast<std::size_t>(maxParticles_)) {
        break;
      }
      Emit(to - (from + (k - emissionCarry_) / rate) + after);
    }
    // whole can exceed owed by up to kEpsilon, which would leave a negative carry.
    emissionCarry_ = std::max(0.0, owed - whole);
  }
  std::sort(particles_.begin() + static_cast<std::ptrdiff_t>(first), particles_.end(),
            std::greater<>());
}

void ParticleSystem::Emit(double age) {
  if (age < startLifetime_ - kEpsilon &&
      particles_.size() < static_cast<std::size_t>(maxParticles_)) {
    // The same tolerance can place a particle just past the end of the step, with an age slightly
    // below 0.
    particles_.push_back(static_cast<float>(std::max(0.0, age)));
  }
}

}  // namespace qorvale::platform

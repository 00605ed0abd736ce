/*
 * Checks AudioSource playback against game time, using silent clips whose length is all that
 * matters. Source() makes an active object and gives it a clip afterwards, so nothing plays until
 * a test calls Play or PlayDelayed. Tests then step 0.1 s frames and read isPlaying and time.
 * Awakening, range limits and roll-off by distance have tests of their own.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "FxFixture.h"
#include "platform/fx/AudioSource.h"

namespace qorvale::platform {
namespace {

using ::testing::HasSubstr;

// A silent clip of `seconds` at 100 Hz.
std::shared_ptr<const AudioClip> Clip(double seconds) {
  // The vector's floats start at zero, which is the silence, and their count sets the length: 0.5
  // s gives 50 samples at 100 Hz.
  return std::make_shared<const AudioClip>(
      "hit", 1, 100, std::vector<float>(static_cast<std::size_t>(seconds * 100)));
}

class AudioSourceTest : public testing::FxFixture {
 protected:
  AudioSource* Source(double clipSeconds) {
    auto* source = Make<AudioSource>("sound");
    source->set_clip(Clip(clipSeconds));
    return source;
  }
};

TEST_F(AudioSourceTest, PlayingFollowsGameTimeUntilTheClipEnds) {
  AudioSource* source = Source(0.5);
  EXPECT_FALSE(source->isPlaying()) << "a clip set after awakening does not start";
  source->Play();
  EXPECT_TRUE(source->isPlaying());
  Frames(3);
  EXPECT_NEAR(source->time(), 0.3f, 1e-4f);
  // The fifth frame reaches 0.5 s exactly, which already counts as the end: playback stops and the
  // position goes back to 0.
  Frames(2);
  EXPECT_FALSE(source->isPlaying()) << "at its end";
  EXPECT_FLOAT_EQ(source->time(), 0);

  source->Play();
  Frames(2);
  source->Play();
  EXPECT_FLOAT_EQ(source->time(), 0) << "playing again starts over";
  source->Stop();
  EXPECT_FALSE(source->isPlaying());
}

TEST_F(AudioSourceTest, ALoopingClipWrapsAndStopsOnlyWhenTold) {
  AudioSource* source = Source(0.5);
  source->loop = true;
  source->Play();
  // Seven frames are 0.7 s, which wraps once around the 0.5 s clip and leaves 0.2.
  Frames(7);
  EXPECT_TRUE(source->isPlaying());
  EXPECT_NEAR(source->time(), 0.2f, 1e-4f);
  source->Pause();
  Frames(3);
  EXPECT_FALSE(source->isPlaying());
  EXPECT_NEAR(source->time(), 0.2f, 1e-4f);
  source->UnPause();
  Frames(1);
  EXPECT_NEAR(source->time(), 0.3f, 1e-4f);
}

TEST_F(AudioSourceTest, PlayDelayedStartsAfterItsDelay) {
  AudioSource* source = Source(1);
  source->PlayDelayed(0.5f);
  Frames(4);
  EXPECT_FALSE(source->isPlaying());
  EXPECT_FLOAT_EQ(source->time(), 0);
  // The frame that uses up the delay starts the clip at 0 and plays none of it, so the three
  // frames after it give 0.3.
  Frames(1);
  EXPECT_TRUE(source->isPlaying()) << "half a second later";
  Frames(3);
  EXPECT_NEAR(source->time(), 0.3f, 1e-4f);

  engine.time().set_timeScale(0.5);
  // The source is still playing here, and PlayDelayed silences it until the new delay is over. At
  // half time scale a frame is 0.05 s, so four frames make 0.2 s and the fifth reaches 0.25.
  source->PlayDelayed(0.25f);
  Frames(4);
  EXPECT_FALSE(source->isPlaying()) << "the delay is game time";
  Frames(1);
  EXPECT_TRUE(source->isPlaying());
}

TEST_F(AudioSourceTest, AwakeningPlaysTheClipAndAnInactiveSourceRefuses) {
  SceneObject* object = engine.CreateObject("sound");
  // The object is switched off before the component is added, so the clip is in place by the time
  // the source awakens. That is what lets playOnAwake start it, unlike in Source().
  object->SetActive(false);
  auto* source = object->AddComponent<AudioSource>();
  source->set_clip(Clip(1));
  source->Play();
  EXPECT_FALSE(source->isPlaying());
  EXPECT_THAT(LastLine(), HasSubstr("Can not play a disabled audio source: sound"));
  object->SetActive(true);
  EXPECT_TRUE(source->isPlaying()) << "playOnAwake";
  object->SetActive(false);
  EXPECT_FALSE(source->isPlaying());

  auto* quiet = Make<AudioSource>("quiet");
  quiet->Play();
  EXPECT_FALSE(quiet->isPlaying()) << "without a clip nothing plays";
}

TEST_F(AudioSourceTest, SettingsAreKeptInRangeAndRollOffFollowsTheMode) {
  AudioSource* source = Source(1);
  source->set_volume(2);
  EXPECT_FLOAT_EQ(source->volume(), 1);
  source->set_spread(400);
  EXPECT_FLOAT_EQ(source->spread(), 360);
  source->set_time(5);
  EXPECT_FLOAT_EQ(source->time(), 1) << "within the clip";
  EXPECT_THROW(source->set_maxDistance(0.5f), std::invalid_argument);

  source->set_minDistance(2);
  source->set_maxDistance(12);
  struct Case {
    AudioRolloffMode mode;
    float distance;
    float gain;
  };
  // Linear falls from 1 at the minimum distance to 0 at the maximum: at 7 it is (12 - 7) / (12 -
  // 2) = 0.5. Logarithmic is minimum over distance, 2 / 8 = 0.25, and stops falling at the
  // maximum, so 100 gives the same 2 / 12 as 12 would.
  for (const Case& c : std::vector<Case>{{AudioRolloffMode::Linear, 1, 1},
                                         {AudioRolloffMode::Linear, 7, 0.5f},
                                         {AudioRolloffMode::Linear, 20, 0},
                                         {AudioRolloffMode::Logarithmic, 2, 1},
                                         {AudioRolloffMode::Logarithmic, 8, 0.25f},
                                         {AudioRolloffMode::Logarithmic, 100, 2.0f / 12}}) {
    source->rolloffMode = c.mode;
    EXPECT_NEAR(source->RolloffAt(c.distance), c.gain, 1e-5f)
        << static_cast<int>(c.mode) << " at " << c.distance;
  }
}

}  // namespace
}  // namespace qorvale::platform

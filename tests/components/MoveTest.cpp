/*
 * Checks how held keys move and turn an object with the Move component, one frame of 0.1 s at a
 * time. Each test makes the object from a template, sets the held keys through FrameHolding, and
 * compares position, yaw or MoveSpeed after the frame. The two speed tests show that a frame walks
 * with the MoveSpeed it finds and updates it afterwards.
 */
#include <gtest/gtest.h>

#include <set>

#include "components/DisplayTestSupport.h"
#include "components/Move.h"
#include "platform/engine/Transform.h"

namespace qorvale {
namespace {

using platform::KeyCode;
using platform::Vector3;
using namespace testing;

class MoveTest : public DisplayFixture {
 protected:
  platform::SceneObject* MakeMover(const std::string& euler = "[0, 0, 0]") {
    return Make(R"({"name": "Hero", "euler": )" + euler + R"(, "components": [{"type": "Move"}]})");
  }
  // One frame of 0.1 s with these keys held, and no others.
  void FrameHolding(const std::set<KeyCode>& keys) {
    // Key state lasts between frames, so just the differences from the frame before are injected:
    // holding the same key twice gives one key-down.
    for (KeyCode key : held_) {
      if (!keys.contains(key)) engine().input().InjectKeyUp(key);
    }
    for (KeyCode key : keys) {
      if (!held_.contains(key)) engine().input().InjectKeyDown(key);
    }
    held_ = keys;
    Frame(0.1);
  }

 private:
  std::set<KeyCode> held_;
};

void ExpectNear(const Vector3& actual, const Vector3& expected, const std::string& what) {
  EXPECT_NEAR(actual.x, expected.x, 1e-5) << what;
  EXPECT_NEAR(actual.y, expected.y, 1e-5) << what;
  EXPECT_NEAR(actual.z, expected.z, 1e-5) << what;
}

// At speed 5 a frame of 0.1 s walks 0.5, turns 5 degrees and lifts 0.15.
TEST_F(MoveTest, EachKeyMovesOrTurnsByTheSpeedAndTheFrameTime) {
  // In the last row turning first would give x about 0.044 (0.5 × sin 5°), far outside the
  // tolerance, so the row fixes the order.
  const struct {
    const char* name;
    std::set<KeyCode> keys;
    const char* startEuler;
    Vector3 position;
    float yaw;
  } cases[] = {
      {"no key", {}, "[0, 0, 0]", {0, 0, 0}, 0},
      {"up arrow", {KeyCode::UpArrow}, "[0, 0, 0]", {0, 0, 0.5f}, 0},
      {"W", {KeyCode::W}, "[0, 0, 0]", {0, 0, 0.5f}, 0},
      {"down arrow", {KeyCode::DownArrow}, "[0, 0, 0]", {0, 0, -0.5f}, 0},
      {"S", {KeyCode::S}, "[0, 0, 0]", {0, 0, -0.5f}, 0},
      {"up arrow facing +x walks along its own forward",
       {KeyCode::UpArrow},
       "[0, 90, 0]",
       {0.5f, 0, 0},
       90},
      {"right arrow", {KeyCode::RightArrow}, "[0, 0, 0]", {0, 0, 0}, 5},
      {"D", {KeyCode::D}, "[0, 0, 0]", {0, 0, 0}, 5},
      {"left arrow", {KeyCode::LeftArrow}, "[0, 0, 0]", {0, 0, 0}, -5},
      {"A", {KeyCode::A}, "[0, 0, 0]", {0, 0, 0}, -5},
      {"space", {KeyCode::Space}, "[0, 0, 0]", {0, 0.15f, 0}, 0},
      {"left alt", {KeyCode::LeftAlt}, "[0, 0, 0]", {0, -0.15f, 0}, 0},
      {"space and left alt cancel", {KeyCode::Space, KeyCode::LeftAlt}, "[0, 0, 0]", {0, 0, 0}, 0},
      {"right alt does not lower", {KeyCode::RightAlt}, "[0, 0, 0]", {0, 0, 0}, 0},
      {"left shift alone does not move", {KeyCode::LeftShift}, "[0, 0, 0]", {0, 0, 0}, 0},
      {"up and right walk first, then turn",
       {KeyCode::UpArrow, KeyCode::RightArrow},
       "[0, 0, 0]",
       {0, 0, 0.5f},
       5},
  };
  for (const auto& c : cases) {
    auto* hero = MakeMover(c.startEuler);
    FrameHolding(c.keys);
    ExpectNear(hero->transform()->position(), c.position, c.name);
    const float yaw = hero->transform()->eulerAngles().y;
    // A turn of -5 degrees may read as 355, so angles above 180 are folded back before the
    // comparison.
    EXPECT_NEAR(yaw > 180 ? yaw - 360 : yaw, c.yaw, 1e-3) << c.name;
    // The object goes before the keys are released, and the empty frame leaves the next case with
    // no key down.
    engine().DestroyImmediate(hero);
    FrameHolding({});
  }
}

TEST_F(MoveTest, LeftShiftDoublesTheSpeedFromTheNextFrame) {
  auto* hero = MakeMover();
  auto* move = hero->GetComponent<Move>();
  // Shift sets the speed to 10 after this frame's walk: 0.5 at speed 5, then 1.0 at 10, then
  // another 1.0 in the frame of the release, which sets it back to 5.
  FrameHolding({KeyCode::LeftShift, KeyCode::UpArrow});
  ExpectNear(hero->transform()->position(), {0, 0, 0.5f}, "the frame the key goes down");
  EXPECT_EQ(move->MoveSpeed, 10);
  FrameHolding({KeyCode::LeftShift, KeyCode::UpArrow});
  ExpectNear(hero->transform()->position(), {0, 0, 1.5f}, "the next frame");
  FrameHolding({KeyCode::UpArrow});
  ExpectNear(hero->transform()->position(), {0, 0, 2.5f}, "released: still fast this frame");
  EXPECT_EQ(move->MoveSpeed, 5);
}

TEST_F(MoveTest, ASpeedSetByHandHoldsForOneFrame) {
  auto* hero = MakeMover();
  Frame(0.1);
  hero->GetComponent<Move>()->MoveSpeed = 20;
  // 20 × 0.1 s gives 2; the same frame puts MoveSpeed back to 5, so the next one adds 0.5.
  FrameHolding({KeyCode::UpArrow});
  ExpectNear(hero->transform()->position(), {0, 0, 2}, "at 20");
  FrameHolding({KeyCode::UpArrow});
  ExpectNear(hero->transform()->position(), {0, 0, 2.5f}, "back at 5");
}

}  // namespace
}  // namespace qorvale

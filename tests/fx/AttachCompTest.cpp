/*
 * Checks how a follower object takes position, rotation and scale from a target through the
 * AttachComp sitting on it. The fixture builds one such pair before each test; a test sets
 * switches on the component, moves the target or camera, and lets Frames run the update before
 * reading the follower. ForceUpdate and SetPosOffset are also called directly, where no frame
 * should be needed. The last test sends the follower through the model pool to see that the link
 * is dropped.
 */
#include <gtest/gtest.h>

#include <string>

#include "fx/AttachComp.h"
#include "fx/FxTestSupport.h"
#include "script/Helper.h"

namespace qorvale {
namespace {

using platform::Quaternion;
using platform::SceneObject;
using platform::Vector3;
using testing::Near;

class AttachCompTest : public testing::FxFixture {
 protected:
  void SetUp() override {
    FxFixture::SetUp();
    target = engine().CreateObject("Target")->transform();
    follower = engine().CreateObject("Follower")->transform();
    attach = follower->gameObject()->AddComponent<AttachComp>();
    attach->attachTarget = target;
  }

  platform::Transform* target = nullptr;
  platform::Transform* follower = nullptr;
  AttachComp* attach = nullptr;
};

TEST_F(AttachCompTest, TinyMovesOfTheTargetAreIgnored) {
  struct Case {
    bool useOffset;
    float move;
    float expected;
  };
  // The dead zone ends somewhere between 0.005 and 0.02 and must be the same with and without
  // useOffset.
  const Case cases[] = {
      {false, 0.005f, 0}, {false, 0.02f, 0.02f}, {true, 0.005f, 0}, {true, 0.02f, 0.02f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.move) + (c.useOffset ? " with offset" : ""));
    attach->useOffset = c.useOffset;
    // Both go back to the origin without a frame in between, so the gap the next frame sees is
    // exactly c.move.
    target->set_position({});
    follower->set_position({});
    target->set_position({c.move, 0, 0});
    Frames(1);
    EXPECT_FLOAT_EQ(follower->position().x, c.expected);
  }
}

TEST_F(AttachCompTest, OffsetsAreAddedFixedOrTurnedWithTheTarget) {
  target->set_position({1, 0, 0});
  target->set_rotation(Quaternion::Euler(0, 90, 0));
  attach->useOffset = true;
  attach->posOffset = {0, 1, 2};
  Frames(1);
  EXPECT_TRUE(Near(follower->position(), {1, 1, 2}));
  // The offset (0, 1, 2) turned by the target's yaw becomes (2, 1, 0); added to (1, 0, 0) this
  // gives (3, 1, 0).
  attach->relativeOffset = true;
  Frames(1);
  EXPECT_TRUE(Near(follower->position(), {3, 1, 0})) << "+z turned by 90 degrees is +x";
  attach->useOffset = false;
  Frames(1);
  EXPECT_TRUE(Near(follower->position(), {1, 0, 0})) << "without useOffset the offset is ignored";
}

TEST_F(AttachCompTest, TheSubTargetsHeightIsTakenOverOnlyWhenItChangesByMoreThanHalfAUnit) {
  platform::Transform* head = engine().CreateObject("Head")->transform();
  head->set_position({0, 1, 0});
  attach->SetPosOffset(true, {}, head);
  EXPECT_FLOAT_EQ(follower->position().y, 1) << "placed at once, the difference taken over";
  struct Step {
    float head;
    float expected;
  };
  // Each height is compared with the one last taken over, not with the previous frame: 0.6 is 0.8
  // below 1.4 but only 0.4 below the held 1, so nothing moves. 1.6 is 0.6 away and is taken; 1.2
  // is then 0.4 from 1.6 and ignored.
  for (const Step s : {Step{1.4f, 1}, Step{0.6f, 1}, Step{1.6f, 1.6f}, Step{1.2f, 1.6f}}) {
    SCOPED_TRACE(s.head);
    head->set_position({0, s.head, 0});
    Frames(1);
    EXPECT_FLOAT_EQ(follower->position().y, s.expected);
  }
  // 1.3 is only 0.3 from the held 1.6, so a plain frame would ignore it.
  head->set_position({0, 1.3f, 0});
  attach->ForceUpdate();
  EXPECT_FLOAT_EQ(follower->position().y, 1.3f) << "ForceUpdate takes the difference over";
}

TEST_F(AttachCompTest, SmoothingApproachesCriticallyDampedWithoutPassingTheTarget) {
  attach->useOffset = true;
  attach->smoothMove = true;
  target->set_position({10, 0, 0});
  Frames(1);
  // One step of 1/30 s from 0 to 10 with a 0.3 s smoothing time, worked out by hand.
  EXPECT_NEAR(follower->position().x, 0.2105f, 1e-3);
  // With omega = 2 / 0.3, the undamped speed is 10 * omega * omega / 30 = 14.81; damping by about
  // 0.801 leaves 11.866.
  EXPECT_NEAR(attach->moveSpeed.x, 11.866f, 1e-2);
  float last = follower->position().x;
  for (int i = 0; i < 60; ++i) {
    Frames(1);
    ASSERT_GE(follower->position().x, last);
    ASSERT_LE(follower->position().x, 10);
    last = follower->position().x;
  }
  EXPECT_NEAR(last, 10, 0.01) << "two seconds are many smoothing times";

  // At speed 100 one step covers far more than the 0.1 left. The velocity is an in-out argument
  // and must be zeroed too, or the next call would start with the old speed.
  Vector3 velocity{100, 0, 0};
  EXPECT_EQ(SmoothDamp({9.9f, 0, 0}, {10, 0, 0}, velocity, 0.3f, 1.0f / 30), Vector3(10, 0, 0))
      << "a step that would pass the target stops on it";
  EXPECT_EQ(velocity, Vector3::zero());
}

TEST_F(AttachCompTest, ABillboardFacesTheMainCameraAsItTurns) {
  SceneObject* cameraObject = engine().CreateObject("Camera");
  platform::Camera* camera = cameraObject->AddComponent<platform::Camera>();
  attach->isBillboard = true;
  attach->useRotation = true;
  // The target's yaw of 33 differs from the follower's pitch of 10, so falling back to the
  // target's rotation would show.
  target->set_rotation(Quaternion::Euler(0, 33, 0));
  follower->set_rotation(Quaternion::Euler(10, 0, 0));
  Frames(1);
  EXPECT_NEAR(Quaternion::Angle(follower->rotation(), Quaternion::Euler(10, 0, 0)), 0, 0.01)
      << "no main camera: the rotation is left alone";

  Helper::mainCam() = camera;
  for (const float yaw : {0.0f, 40.0f, 135.0f, 270.0f}) {
    SCOPED_TRACE(yaw);
    cameraObject->transform()->set_rotation(Quaternion::Euler(20, yaw, 5));
    // Moving the camera as well shows that its rotation is copied, roll included, rather than the
    // follower aimed at its position.
    cameraObject->transform()->set_position({yaw, 3, -10});
    Frames(1);
    EXPECT_NEAR(Quaternion::Angle(follower->rotation(), cameraObject->transform()->rotation()), 0,
                0.05);
  }
  attach->isBillboard = false;
  Frames(1);
  EXPECT_NEAR(Quaternion::Angle(follower->rotation(), Quaternion::Euler(0, 33, 0)), 0, 0.01);
}

TEST_F(AttachCompTest, PositionAndScaleAreCopiedWhenAsked) {
  target->set_position({4, 5, 6});
  target->set_localScale({2, 3, 4});
  // useScale is still at its default here, so this frame also shows that scale is not copied
  // unless asked.
  attach->usePosition = false;
  Frames(1);
  EXPECT_TRUE(Near(follower->position(), {}));
  EXPECT_EQ(follower->localScale(), Vector3::one());
  attach->useScale = true;
  attach->usePosition = true;
  Frames(1);
  EXPECT_TRUE(Near(follower->position(), {4, 5, 6}));
  EXPECT_EQ(follower->localScale(), Vector3(2, 3, 4));
}

TEST_F(AttachCompTest, WithoutATargetNothingMoves) {
  attach->attachTarget = nullptr;
  platform::Transform* head = engine().CreateObject("Head")->transform();
  follower->set_position({1, 1, 1});
  // A real sub-target and a non-zero offset are passed so that the checks below can tell a refused
  // call from one that stored them.
  attach->SetPosOffset(true, {5, 5, 5}, head);
  attach->ForceUpdate();
  Frames(1);
  EXPECT_TRUE(Near(follower->position(), {1, 1, 1}));
  EXPECT_FALSE(attach->useOffset) << "SetPosOffset without a target changes nothing";
  EXPECT_FALSE(attach->subAttachTarget);
}

TEST_F(AttachCompTest, APooledModelLetsGoOfItsTargetWhenReused) {
  AddEntry("model_hero01", testing::ePath::ePath_PersistantDataPath,
           {testing::Model("hero01.tpl", "Hero01")});
  HotResManager::GetAssetBundle("model_hero01");
  // Inactive before pooling, so activeSelf below shows that the read reused this very instance.
  follower->gameObject()->SetActive(false);
  ASSERT_TRUE(
      Helper::AddToModelPool(follower->gameObject(), std::string("Model/Hero/Hero01/Hero01")));
  Run("parent = SceneObject('Parent')");
  Run("HotResManager.ReadModelAsync(parent, 'Model/Hero/Hero01/Hero01', nil, nil, false)");
  Frames(1);
  EXPECT_TRUE(follower->gameObject()->activeSelf());
  EXPECT_FALSE(attach->attachTarget);
  EXPECT_FALSE(attach->enabled());
  // Moved only after the reuse: a link still alive would pull the instance away from its parent's
  // origin.
  target->set_position({9, 9, 9});
  Frames(1);
  EXPECT_TRUE(Near(follower->localPosition(), {})) << "the reset instance stays on its new parent";
}

}  // namespace
}  // namespace qorvale

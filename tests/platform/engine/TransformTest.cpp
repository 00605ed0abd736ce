/*
 * Checks how a child's world pose follows from its parent's, and how the hierarchy itself may be
 * changed. The fixture links one child to one parent; the tests set local or world values on
 * either and read the other kind back, so both directions of the conversion are covered. Expected
 * values are small enough to work out by hand: a turn of 90 degrees about y takes forward (z) to
 * x, and right (x) to -z.
 */
#include <gtest/gtest.h>

#include "platform/engine/Engine.h"
#include "platform/engine/Transform.h"

namespace qorvale::platform {
namespace {

void ExpectNear(const Vector3& actual, const Vector3& expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-4);
  EXPECT_NEAR(actual.y, expected.y, 1e-4);
  EXPECT_NEAR(actual.z, expected.z, 1e-4);
}

class TransformTest : public ::testing::Test {
 protected:
  // Has to stay the first member: the initializers of parent and child below create their objects
  // through it, and members are initialized in order of declaration.
  Engine engine{std::make_unique<ManualClock>()};
  Transform* parent = engine.CreateObject("parent")->transform();
  Transform* child = engine.CreateObject("child", parent)->transform();
};

TEST_F(TransformTest, WorldPoseComposesParentScaleRotationAndPosition) {
  parent->set_localPosition({10, 0, 0});
  parent->set_localRotation(Quaternion::AngleAxis(90, {0, 1, 0}));
  parent->set_localScale({2, 2, 2});
  child->set_localPosition({1, 0, 0});
  // Scale comes first, then rotation, then position: {1,0,0} becomes {2,0,0}, turns to {0,0,-2}
  // and moves to {10,0,-2}.
  ExpectNear(child->position(), {10, 0, -2});
  ExpectNear(child->lossyScale(), {2, 2, 2});
  child->set_position({10, 4, 0});
  // The way back undoes the steps in reverse: {10,4,0} less the parent's position is {0,4,0}, the
  // turn about y leaves that alone, and halving gives {0,2,0}.
  ExpectNear(child->localPosition(), {0, 2, 0});
  ExpectNear(child->position(), {10, 4, 0});
}

TEST_F(TransformTest, ReparentingKeepsWorldOrLocalPoseAsAsked) {
  parent->set_localPosition({5, 0, 0});
  Transform* other = engine.CreateObject("other")->transform();
  other->set_localPosition({0, 0, 3});
  child->set_localPosition({1, 1, 1});
  // With true the world position 5+1 stays and the local one is recomputed as 1-3 = -2 in z. With
  // false, further down, the local values stay and the world position moves to 6+5 = 11.
  child->SetParent(other, true);
  ExpectNear(child->position(), {6, 1, 1});
  ExpectNear(child->localPosition(), {6, 1, -2});
  child->SetParent(parent, false);
  ExpectNear(child->localPosition(), {6, 1, -2});
  ExpectNear(child->position(), {11, 1, -2});
}

TEST_F(TransformTest, SetParentRefusesCycles) {
  // The child already hangs below the parent, so the call must leave both links as they were.
  parent->SetParent(child);
  EXPECT_EQ(parent->parent(), nullptr);
  EXPECT_EQ(child->parent(), parent);
}

TEST_F(TransformTest, FindFollowsNamePaths) {
  Transform* grandchild = engine.CreateObject("leaf", child)->transform();
  EXPECT_EQ(parent->Find("child"), child);
  EXPECT_EQ(parent->Find("child/leaf"), grandchild);
  // A name matches direct children only; a deeper object needs its whole path.
  EXPECT_EQ(parent->Find("leaf"), nullptr);
  EXPECT_EQ(parent->Find("child/none"), nullptr);
  EXPECT_EQ(parent->GetChild(0), child);
  EXPECT_EQ(parent->GetChild(1), nullptr);
}

TEST_F(TransformTest, DestroyedChildLeavesParentList) {
  engine.DestroyImmediate(child->gameObject());
  EXPECT_EQ(parent->childCount(), 0);
}

TEST_F(TransformTest, AxesDirectionsAndEulerAnglesFollowTheWorldRotation) {
  parent->set_localEulerAngles({0, 90, 0});
  child->set_localEulerAngles({-90, 0, 0});  // pitched up, inside the turned parent
  ExpectNear(parent->forward(), {1, 0, 0});
  ExpectNear(parent->right(), {0, 0, -1});
  // The child's own pitch turns its forward to +y, the axis the parent turns about, so the parent
  // changes nothing.
  ExpectNear(child->forward(), {0, 1, 0});
  ExpectNear(child->localEulerAngles(), {270, 0, 0});
  ExpectNear(parent->TransformDirection({0, 0, 2}), {2, 0, 0});
  ExpectNear(parent->InverseTransformDirection({2, 0, 0}), {0, 0, 2});
  child->set_eulerAngles({0, 180, 0});
  ExpectNear(child->forward(), {0, 0, -1});
  // The world angle of 180 less the parent's 90 leaves 90 as the local angle.
  ExpectNear(child->localEulerAngles(), {0, 90, 0});
}

TEST_F(TransformTest, TranslateAndRotateInOwnOrWorldAxes) {
  parent->set_localEulerAngles({0, 90, 0});
  // Without a space argument the step follows the object's own axes, and its z points along world
  // x here.
  parent->Translate({0, 0, 1});
  ExpectNear(parent->position(), {1, 0, 0});
  parent->Translate({0, 0, 1}, Transform::Space::World);
  ExpectNear(parent->position(), {1, 0, 1});

  child->set_localEulerAngles({0, 0, 0});
  child->Rotate({90, 0, 0});  // about its own x, which the parent turned to world -z
  ExpectNear(child->forward(), {0, -1, 0});
  child->set_rotation(Quaternion::identity());
  child->Rotate({0, 90, 0}, Transform::Space::World);
  ExpectNear(child->forward(), {1, 0, 0});
}

TEST_F(TransformTest, LookAtFacesTheTargetAndIgnoresItsOwnPosition) {
  parent->set_position({1, 1, 1});
  parent->LookAt({1, 1, 5});
  ExpectNear(parent->forward(), {0, 0, 1});
  parent->LookAt({4, 5, 1});
  // The direction is {4,5,1} - {1,1,1} = {3,4,0} with length 5, hence {0.6,0.8,0}.
  ExpectNear(parent->forward(), {0.6f, 0.8f, 0});
  parent->LookAt({1, 1, 1});  // no direction: unchanged
  ExpectNear(parent->forward(), {0.6f, 0.8f, 0});
}

TEST_F(TransformTest, SiblingOrderDetachAndAncestry) {
  Transform* second = engine.CreateObject("second", parent)->transform();
  Transform* third = engine.CreateObject("third", parent)->transform();
  EXPECT_EQ(third->GetSiblingIndex(), 2);
  // The order goes from child, second, third to third, child, second. Index 99 is then cut to the
  // last place, and SetAsFirstSibling ends with second, child, third.
  third->SetSiblingIndex(0);
  EXPECT_EQ(parent->GetChild(0), third);
  EXPECT_EQ(child->GetSiblingIndex(), 1);
  third->SetSiblingIndex(99);
  EXPECT_EQ(parent->GetChild(2), third);
  second->SetAsFirstSibling();
  EXPECT_EQ(parent->GetChild(0), second);
  EXPECT_EQ(parent->GetSiblingIndex(), 0);

  Transform* leaf = engine.CreateObject("leaf", child)->transform();
  EXPECT_TRUE(leaf->IsChildOf(parent));
  // A transform counts as a child of itself, and the test reaches through several levels, but null
  // is nobody's parent.
  EXPECT_TRUE(leaf->IsChildOf(leaf));
  EXPECT_FALSE(parent->IsChildOf(leaf));
  EXPECT_FALSE(leaf->IsChildOf(nullptr));

  parent->set_localPosition({3, 0, 0});
  child->set_localPosition({1, 0, 0});
  parent->DetachChildren();
  EXPECT_EQ(parent->childCount(), 0);
  EXPECT_EQ(child->parent(), nullptr);
  // Detaching keeps the world position, 3+1 = 4, and releases direct children only: leaf stays
  // with child.
  ExpectNear(child->position(), {4, 0, 0});
  EXPECT_EQ(leaf->parent(), child);
}

}  // namespace
}  // namespace qorvale::platform

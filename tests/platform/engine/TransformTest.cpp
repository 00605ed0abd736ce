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
  Engine engine{std::make_unique<ManualClock>()};
  Transform* parent = engine.CreateObject("parent")->transform();
  Transform* child = engine.CreateObject("child", parent)->transform();
};

TEST_F(TransformTest, WorldPoseComposesParentScaleRotationAndPosition) {
  parent->set_localPosition({10, 0, 0});
  parent->set_localRotation(Quaternion::AngleAxis(90, {0, 1, 0}));
  parent->set_localScale({2, 2, 2});
  child->set_localPosition({1, 0, 0});
  ExpectNear(child->position(), {10, 0, -2});
  ExpectNear(child->lossyScale(), {2, 2, 2});
  child->set_position({10, 4, 0});
  ExpectNear(child->localPosition(), {0, 2, 0});
  ExpectNear(child->position(), {10, 4, 0});
}

TEST_F(TransformTest, ReparentingKeepsWorldOrLocalPoseAsAsked) {
  parent->set_localPosition({5, 0, 0});
  Transform* other = engine.CreateObject("other")->transform();
  other->set_localPosition({0, 0, 3});
  child->set_localPosition({1, 1, 1});
  child->SetParent(other, true);
  ExpectNear(child->position(), {6, 1, 1});
  ExpectNear(child->localPosition(), {6, 1, -2});
  child->SetParent(parent, false);
  ExpectNear(child->localPosition(), {6, 1, -2});
  ExpectNear(child->position(), {11, 1, -2});
}

TEST_F(TransformTest, SetParentRefusesCycles) {
  parent->SetParent(child);
  EXPECT_EQ(parent->parent(), nullptr);
  EXPECT_EQ(child->parent(), parent);
}

TEST_F(TransformTest, FindFollowsNamePaths) {
  Transform* grandchild = engine.CreateObject("leaf", child)->transform();
  EXPECT_EQ(parent->Find("child"), child);
  EXPECT_EQ(parent->Find("child/leaf"), grandchild);
  EXPECT_EQ(parent->Find("leaf"), nullptr);
  EXPECT_EQ(parent->Find("child/none"), nullptr);
  EXPECT_EQ(parent->GetChild(0), child);
  EXPECT_EQ(parent->GetChild(1), nullptr);
}

TEST_F(TransformTest, DestroyedChildLeavesParentList) {
  engine.DestroyImmediate(child->gameObject());
  EXPECT_EQ(parent->childCount(), 0);
}

}  // namespace
}  // namespace qorvale::platform

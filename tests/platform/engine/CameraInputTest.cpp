#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/engine/Engine.h"
#include "platform/engine/Transform.h"

namespace qorvale::platform {
namespace {

void ExpectNear(const Vector3& actual, const Vector3& expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-3);
  EXPECT_NEAR(actual.y, expected.y, 1e-3);
  EXPECT_NEAR(actual.z, expected.z, 1e-3);
}

class CameraTest : public ::testing::TestWithParam<bool> {
 protected:
  CameraTest() {
    engine.screen().SetResolution(800, 400);
    SceneObject* object = engine.CreateObject("camera");
    camera = object->AddComponent<Camera>();
    camera->orthographic = GetParam();
    object->transform()->set_position({1, 2, -10});
    object->transform()->set_localEulerAngles({0, 30, 0});
  }
  Engine engine{std::make_unique<ManualClock>()};
  Camera* camera = nullptr;
};

TEST_P(CameraTest, ScreenAndWorldPointsConvertBothWays) {
  const Vector3 screenPoints[] = {{400, 200, 5}, {0, 0, 10}, {800, 100, 2.5f}};
  for (const Vector3& s : screenPoints) {
    const Vector3 world = camera->ScreenToWorldPoint(s);
    ExpectNear(camera->WorldToScreenPoint(world), s);
    // A screen point lies on the ray through it.
    const Ray ray = camera->ScreenPointToRay(s);
    const Vector3 along = world - ray.origin;
    ExpectNear(Vector3::Cross(along, ray.direction), {0, 0, 0});
  }
  ExpectNear(camera->ScreenToWorldPoint({400, 200, 4}),
             camera->transform()->position() + camera->transform()->forward() * 4);
}

TEST_P(CameraTest, TheViewEdgesMatchTheProjection) {
  const Vector3 top = camera->ScreenToWorldPoint({400, 400, 1});
  const Vector3 local = camera->transform()->InverseTransformPoint(top);
  const float expected = camera->orthographic ? camera->orthographicSize : std::tan(0.5236f);
  EXPECT_NEAR(local.y, expected, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(PerspectiveAndOrthographic, CameraTest, ::testing::Bool());

TEST(InputTest, AxesComeFromArrowsAndWasd) {
  Engine engine{std::make_unique<ManualClock>()};
  Input& input = engine.input();
  struct Case {
    std::vector<KeyCode> held;
    float horizontal, vertical;
  };
  const Case cases[] = {
      {{}, 0, 0},
      {{KeyCode::RightArrow}, 1, 0},
      {{KeyCode::A}, -1, 0},
      {{KeyCode::W, KeyCode::LeftArrow}, -1, 1},
      {{KeyCode::S}, 0, -1},
      {{KeyCode::D, KeyCode::LeftArrow}, 0, 0},  // both ways at once cancel
      {{KeyCode::UpArrow, KeyCode::W}, 0, 1},
  };
  for (const Case& c : cases) {
    for (const KeyName& k : kKeyNames) {
      input.InjectKeyUp(k.key);
    }
    engine.RunFrame();
    for (KeyCode key : c.held) {
      input.InjectKeyDown(key);
    }
    engine.RunFrame();
    EXPECT_EQ(input.GetAxis("Horizontal"), c.horizontal);
    EXPECT_EQ(input.GetAxis("Vertical"), c.vertical);
  }
  EXPECT_THROW(input.GetAxis("Mouse X"), std::invalid_argument);
}

}  // namespace
}  // namespace qorvale::platform

/*
 * Checks the camera's conversions between screen and world, and how injected keys and pointer
 * events become the state that scripts poll. The camera tests run once for each projection against
 * the same placed camera. The input tests inject events and then run a frame, because the polled
 * state changes only when a frame picks the events up. State carries over from one table row to
 * the next, so the order of the pointer rows matters.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/engine/Engine.h"
#include "platform/engine/Transform.h"

namespace qorvale::platform {
namespace {

// Looser than a plain float comparison needs to be, because screen coordinates run into the
// hundreds and pass through the projection and back.
void ExpectNear(const Vector3& actual, const Vector3& expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-3);
  EXPECT_NEAR(actual.y, expected.y, 1e-3);
  EXPECT_NEAR(actual.z, expected.z, 1e-3);
}

// The parameter is true for orthographic and false for perspective.
class CameraTest : public ::testing::TestWithParam<bool> {
 protected:
  // The screen is twice as wide as high, so swapping width and height would show. The camera is
  // moved and turned so that a conversion ignoring its position or rotation fails as well.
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
  // The z of a screen point is its distance in front of the camera, measured along the view
  // direction. The points cover the centre, a corner and the right edge.
  const Vector3 screenPoints[] = {{400, 200, 5}, {0, 0, 10}, {800, 100, 2.5f}};
  for (const Vector3& s : screenPoints) {
    const Vector3 world = camera->ScreenToWorldPoint(s);
    ExpectNear(camera->WorldToScreenPoint(world), s);
    // A screen point lies on the ray through it.
    const Ray ray = camera->ScreenPointToRay(s);
    const Vector3 along = world - ray.origin;
    // The cross product of parallel vectors is zero, so this holds wherever on the line the ray
    // starts and however long its direction is.
    ExpectNear(Vector3::Cross(along, ray.direction), {0, 0, 0});
  }
  // The centre of an 800 by 400 screen is (400, 200), which at depth 4 lies straight ahead by 4.
  ExpectNear(camera->ScreenToWorldPoint({400, 200, 4}),
             camera->transform()->position() + camera->transform()->forward() * 4);
}

TEST_P(CameraTest, TheViewEdgesMatchTheProjection) {
  const Vector3 top = camera->ScreenToWorldPoint({400, 400, 1});
  const Vector3 local = camera->transform()->InverseTransformPoint(top);
  // At the top edge the orthographic height is half the view height and does not depend on depth.
  // In perspective it is depth times the tangent of half the vertical angle: 0.5236 radians is 30
  // degrees, so about 0.577 at depth 1.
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
  // Two keys for the same direction count once, giving 1 and not 2.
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
    // The engine is shared by all rows, so every key is released and a frame is run before the
    // next keys go down. Without that, keys held in one row would leak into the next.
    for (const KeyName& k : kKeyNames) {
      input.InjectKeyUp(k.key);
    }
    engine.RunFrame();
    for (KeyCode key : c.held) {
      input.InjectKeyDown(key);
    }
    engine.RunFrame();
    // Compared exactly: the axis jumps to -1, 0 or 1 within one frame, without smoothing.
    EXPECT_EQ(input.GetAxis("Horizontal"), c.horizontal);
    EXPECT_EQ(input.GetAxis("Vertical"), c.vertical);
  }
  EXPECT_THROW(input.GetAxis("Mouse X"), std::invalid_argument);
}

// One frame of injected pointer events and the state scripts read in that frame.
TEST(InputTest, PointerEventsBecomeButtonZeroState) {
  Engine engine{std::make_unique<ManualClock>()};
  Input& input = engine.input();
  using A = PointerAction;
  struct Frame {
    std::vector<PointerEvent> events;
    bool down, up, held;
    Vector2 position;
    std::size_t eventsSeen;
  };
  // The last number counts the events that scripts see in the frame, and ignored events are not
  // among them. The second press at (1, 1) therefore gives 0 and leaves the position at (10, 20),
  // while two moves in one frame give 2 and the position of the later one.
  const Frame frames[] = {
      {{{A::Move, {5, 6}}}, false, false, false, {5, 6}, 1},  // hover without a press
      {{{A::Press, {10, 20}}}, true, false, true, {10, 20}, 1},
      {{}, false, false, true, {10, 20}, 0},                    // held still
      {{{A::Press, {1, 1}}}, false, false, true, {10, 20}, 0},  // a second press is ignored
      {{{A::Move, {11, 20}}, {A::Move, {12, 22}}}, false, false, true, {12, 22}, 2},
      {{{A::Release, {13, 22}}}, false, true, false, {13, 22}, 1},
      {{{A::Release, {0, 0}}}, false, false, false, {13, 22}, 0},  // not pressed: ignored
      // A tap within one frame: both edges show, the button ends up released.
      {{{A::Press, {30, 40}}, {A::Release, {30, 40}}}, true, true, false, {30, 40}, 2},
  };
  for (const Frame& f : frames) {
    for (const PointerEvent& e : f.events) {
      input.InjectPointer(e.action, e.position);
    }
    engine.RunFrame();
    SCOPED_TRACE(::testing::Message() << "at " << f.position.x << "," << f.position.y);
    EXPECT_EQ(input.GetMouseButtonDown(0), f.down);
    EXPECT_EQ(input.GetMouseButtonUp(0), f.up);
    EXPECT_EQ(input.GetMouseButton(0), f.held);
    // The pressed pointer also counts as a single touch, so the touch count follows the held
    // state.
    EXPECT_EQ(input.touchCount(), f.held ? 1 : 0);
    EXPECT_EQ(input.mousePosition().x, f.position.x);
    EXPECT_EQ(input.mousePosition().y, f.position.y);
    EXPECT_EQ(input.pointerEvents().size(), f.eventsSeen);
    EXPECT_FALSE(input.GetMouseButton(1) || input.GetMouseButtonDown(1));
  }
}

}  // namespace
}  // namespace qorvale::platform

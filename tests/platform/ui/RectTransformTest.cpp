#include <gtest/gtest.h>

#include "platform/engine/Engine.h"
#include "platform/engine/Transform.h"
#include "platform/ui/RectTransform.h"

namespace qorvale::platform {
namespace {

class RectTransformTest : public ::testing::Test {
 protected:
  RectTransformTest() { engine.screen().SetResolution(800, 600); }

  // A canvas of the screen's size with one 200×100 centred panel on it.
  RectTransform* Panel() {
    SceneObject* canvas = engine.CreateObject("Canvas");
    canvas->AddComponent<Canvas>();
    SceneObject* panel = engine.CreateObject("Panel", canvas->transform());
    auto* rect = panel->AddComponent<RectTransform>();
    rect->set_sizeDelta({200, 100});
    return rect;
  }
  RectTransform* Child(RectTransform* parent) {
    return engine.CreateObject("Child", parent->transform())->AddComponent<RectTransform>();
  }

  Engine engine{std::make_unique<ManualClock>()};
};

void ExpectNear(const Vector2& actual, const Vector2& expected, const char* what) {
  EXPECT_NEAR(actual.x, expected.x, 1e-3) << what;
  EXPECT_NEAR(actual.y, expected.y, 1e-3) << what;
}

void ExpectRect(const Rect& actual, const Rect& expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-3);
  EXPECT_NEAR(actual.y, expected.y, 1e-3);
  EXPECT_NEAR(actual.width, expected.width, 1e-3);
  EXPECT_NEAR(actual.height, expected.height, 1e-3);
}

TEST_F(RectTransformTest, CanvasIsTheScreenAndFollowsItsSize) {
  SceneObject* object = engine.CreateObject("Canvas");
  object->AddComponent<Canvas>();
  auto* rect = object->GetComponent<RectTransform>();
  ASSERT_NE(rect, nullptr);
  ExpectRect(rect->rect(), {-400, -300, 800, 600});
  EXPECT_EQ(object->transform()->position(), (Vector3{400, 300, 0}));
  engine.screen().SetResolution(1024, 768);
  engine.RunFrame();
  ExpectRect(rect->rect(), {-512, -384, 1024, 768});
  EXPECT_EQ(object->transform()->position(), (Vector3{512, 384, 0}));
}

// Each case puts a child on the 200×100 panel (pivot in its centre).
TEST_F(RectTransformTest, LayoutAgainstTheParentRectangle) {
  const struct {
    const char* what;
    Vector2 anchorMin, anchorMax, pivot, sizeDelta, anchoredPosition;
    Rect rect;
    Vector3 localPosition;
  } cases[] = {
      {"centred",
       {0.5f, 0.5f},
       {0.5f, 0.5f},
       {0.5f, 0.5f},
       {20, 10},
       {0, 0},
       {-10, -5, 20, 10},
       {0, 0, 0}},
      {"lower left corner",
       {0, 0},
       {0, 0},
       {0, 0},
       {20, 10},
       {5, 5},
       {0, 0, 20, 10},
       {-95, -45, 0}},
      {"upper right, pivot there",
       {1, 1},
       {1, 1},
       {1, 1},
       {20, 10},
       {0, 0},
       {-20, -10, 20, 10},
       {100, 50, 0}},
      {"stretched fully, inset 10",
       {0, 0},
       {1, 1},
       {0.5f, 0.5f},
       {-20, -20},
       {0, 0},
       {-90, -40, 180, 80},
       {0, 0, 0}},
      {"stretched across the top",
       {0, 1},
       {1, 1},
       {0.5f, 1},
       {0, 30},
       {0, -5},
       {-100, -30, 200, 30},
       {0, 45, 0}},
      {"stretched, pivot lower left",
       {0, 0},
       {1, 1},
       {0, 0},
       {0, 0},
       {3, 4},
       {0, 0, 200, 100},
       {-97, -46, 0}},
  };
  RectTransform* panel = Panel();
  for (const auto& c : cases) {
    RectTransform* rect = Child(panel);
    rect->set_anchorMin(c.anchorMin);
    rect->set_anchorMax(c.anchorMax);
    rect->set_pivot(c.pivot);
    rect->set_sizeDelta(c.sizeDelta);
    rect->set_anchoredPosition(c.anchoredPosition);
    SCOPED_TRACE(c.what);
    ExpectRect(rect->rect(), c.rect);
    const Vector3 local = rect->transform()->localPosition();
    EXPECT_NEAR(local.x, c.localPosition.x, 1e-3);
    EXPECT_NEAR(local.y, c.localPosition.y, 1e-3);
    ExpectNear(rect->anchoredPosition(), c.anchoredPosition, "anchored position reads back");
  }
}

TEST_F(RectTransformTest, ChildrenFollowTheirAnchorsWhenTheParentChanges) {
  RectTransform* panel = Panel();
  RectTransform* corner = Child(panel);
  corner->set_anchorMin({1, 1});
  corner->set_anchorMax({1, 1});
  corner->set_anchoredPosition({-10, -10});
  RectTransform* filler = Child(panel);
  filler->set_anchorMin({0, 0});
  filler->set_anchorMax({1, 1});
  filler->set_sizeDelta({0, 0});
  RectTransform* inner = Child(filler);
  inner->set_anchorMin({0, 0});
  inner->set_anchorMax({0, 0});
  inner->set_anchoredPosition({5, 5});

  panel->set_sizeDelta({400, 300});

  EXPECT_EQ(corner->transform()->localPosition(), (Vector3{190, 140, 0}));
  ExpectNear(corner->anchoredPosition(), {-10, -10}, "corner keeps its offset");
  ExpectRect(filler->rect(), {-200, -150, 400, 300});
  EXPECT_EQ(inner->transform()->localPosition(), (Vector3{-195, -145, 0}));
  ExpectNear(inner->anchoredPosition(), {5, 5}, "grandchild keeps its offset");
}

TEST_F(RectTransformTest, SettersKeepTheAnchoredPosition) {
  RectTransform* rect = Child(Panel());
  rect->set_anchoredPosition({7, 8});
  rect->set_pivot({0, 1});
  rect->set_anchorMin({0, 0});
  rect->set_anchorMax({1, 0});
  ExpectNear(rect->anchoredPosition(), {7, 8}, "after pivot and anchors");
}

TEST_F(RectTransformTest, OffsetsAndSizeWithCurrentAnchors) {
  RectTransform* rect = Child(Panel());
  rect->set_anchorMin({0, 0});
  rect->set_anchorMax({1, 1});
  rect->set_offsetMin({10, 20});
  rect->set_offsetMax({-30, -40});
  ExpectNear(rect->offsetMin(), {10, 20}, "offsetMin");
  ExpectNear(rect->offsetMax(), {-30, -40}, "offsetMax");
  ExpectRect(rect->rect(), {-80, -20, 160, 40});
  ExpectNear(rect->anchoredPosition(), {-10, -10}, "centre moved with the insets");

  rect->SetSizeWithCurrentAnchors(RectTransform::Axis::Horizontal, 50);
  rect->SetSizeWithCurrentAnchors(RectTransform::Axis::Vertical, 60);
  EXPECT_NEAR(rect->rect().width, 50, 1e-3);
  EXPECT_NEAR(rect->rect().height, 60, 1e-3);
  ExpectNear(rect->sizeDelta(), {-150, -40}, "size less the stretched parent size");
}

TEST_F(RectTransformTest, WorldCornersFollowScaleAndPosition) {
  RectTransform* rect = Child(Panel());
  rect->set_sizeDelta({20, 10});
  rect->set_anchoredPosition({10, 0});
  rect->transform()->set_localScale({2, 2, 1});
  const auto corners = rect->GetWorldCorners();
  // The panel's centre is the screen's centre, (400, 300).
  EXPECT_EQ(corners[0], (Vector3{390, 290, 0}));
  EXPECT_EQ(corners[1], (Vector3{390, 310, 0}));
  EXPECT_EQ(corners[2], (Vector3{430, 310, 0}));
  EXPECT_EQ(corners[3], (Vector3{430, 290, 0}));
}

TEST_F(RectTransformTest, WithoutAParentRectangleTheRectIsItsOwnSize) {
  auto* rect = engine.CreateObject("Loose")->AddComponent<RectTransform>();
  rect->set_anchorMin({0, 0});
  rect->set_anchorMax({1, 1});
  rect->set_sizeDelta({30, 40});
  ExpectRect(rect->rect(), {-15, -20, 30, 40});
}

}  // namespace
}  // namespace qorvale::platform

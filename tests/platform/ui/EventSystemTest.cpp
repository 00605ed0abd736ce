/*
 * Tests how pointer input becomes events on scene objects. The fixture sets up an 800 by 600
 * screen with one canvas, and its helper places images at given screen rectangles. Press, MoveTo
 * and Release each inject one action and run one frame, in which the event system finds the object
 * under the pointer and calls its handlers. Recorder components write those calls to one shared
 * log, whose exact order the tests compare. The casting tests leave input out and ask the event
 * system directly what lies at a point.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/Engine.h"
#include "platform/engine/SceneObject.h"
#include "platform/engine/Transform.h"
#include "platform/ui/EventSystem.h"
#include "platform/ui/EventTrigger.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Widgets.h"

namespace qorvale::platform {
namespace {

using Log = std::vector<std::string>;

// Writes every pointer event its object gets as "object:Event".
class Recorder : public Component,
                 public IPointerEnterHandler,
                 public IPointerExitHandler,
                 public IPointerDownHandler,
                 public IPointerUpHandler,
                 public IPointerClickHandler,
                 public IBeginDragHandler,
                 public IDragHandler,
                 public IEndDragHandler,
                 public IDropHandler {
 public:
  // The recorders of a test share one log, which keeps the order of events across objects. It is
  // held by reference and must outlive them.
  explicit Recorder(Log& log) : log_(log) {}
  void OnPointerEnter(PointerEventData&) override { Note("Enter"); }
  void OnPointerExit(PointerEventData&) override { Note("Exit"); }
  void OnPointerDown(PointerEventData&) override { Note("Down"); }
  void OnPointerUp(PointerEventData&) override { Note("Up"); }
  void OnPointerClick(PointerEventData&) override { Note("Click"); }
  void OnBeginDrag(PointerEventData&) override { Note("BeginDrag"); }
  void OnDrag(PointerEventData&) override { Note("Drag"); }
  void OnEndDrag(PointerEventData&) override { Note("EndDrag"); }
  void OnDrop(PointerEventData&) override { Note("Drop"); }

 private:
  void Note(const char* event) { log_.push_back(gameObject()->name() + ":" + event); }
  Log& log_;
};

// Lets nothing through on the left half of its rectangle's screen.
class LeftHalfFilter : public Component, public ICanvasRaycastFilter {
 public:
  bool IsRaycastLocationValid(const Vector2& screenPoint, const Camera*) override {
    // 400 is the middle of the fixture's 800 pixels; a point at exactly 400 passes.
    return screenPoint.x >= 400;
  }
};

class EventSystemTest : public ::testing::Test {
 protected:
  EventSystemTest() {
    engine.screen().SetResolution(800, 600);
    // In pixels from the point of the press. The drag cases below are chosen to lie on either side
    // of it.
    events.dragThreshold = 10;
    canvas = NewCanvas("Canvas");
  }

  Transform* NewCanvas(const std::string& name) {
    SceneObject* object = engine.CreateObject(name);
    object->AddComponent<Canvas>();
    return object->transform();
  }

  // An image whose rectangle spans [x0, x1] × [y0, y1] on the screen; `parent` must span the
  // screen or start at its own lower left corner (the anchors are its lower left corner).
  SceneObject* Widget(const std::string& name, Rect area, Transform* parent = nullptr,
                      Vector2 parentOrigin = {}) {
    SceneObject* object = engine.CreateObject(name, parent != nullptr ? parent : canvas);
    auto* rect = object->AddComponent<RectTransform>();
    // With both anchors and the pivot in the lower left corner, sizeDelta is simply the size and
    // anchoredPosition the position of that corner. Anchors set apart would make the size depend
    // on the parent.
    rect->set_anchorMin({0, 0});
    rect->set_anchorMax({0, 0});
    rect->set_pivot({0, 0});
    rect->set_sizeDelta({area.width, area.height});
    // The position is relative to the parent: a child at screen (150, 150) in a parent at (100,
    // 100) gets (50, 50).
    rect->set_anchoredPosition({area.x - parentOrigin.x, area.y - parentOrigin.y});
    // The image is what a cast can hit; a rectangle without one is passed through.
    object->AddComponent<Image>();
    return object;
  }
  Recorder* Record(SceneObject* object) { return object->AddComponent<Recorder>(log); }

  std::string Top(Vector2 point) {
    SceneObject* hit = events.RaycastPointer(point);
    return hit != nullptr ? hit->name() : "none";
  }

  void Press(Vector2 p) { Frame(PointerAction::Press, p); }
  void MoveTo(Vector2 p) { Frame(PointerAction::Move, p); }
  void Release(Vector2 p) { Frame(PointerAction::Release, p); }
  void Frame(PointerAction action, Vector2 p) {
    // Input is injected before the frame that handles it, so each action gets a frame of its own.
    engine.input().InjectPointer(action, p);
    engine.RunFrame();
  }

  // Declared before `events`, which is looked up from it.
  Engine engine{std::make_unique<ManualClock>()};
  EventSystem& events = EventSystem::Of(engine);
  Transform* canvas = nullptr;
  Log log;
};

TEST_F(EventSystemTest, TheLastDrawnWidgetUnderThePointerIsHit) {
  // Covers the whole screen, so a widget that a cast skips shows up as "Back" and not as "none".
  SceneObject* back = Widget("Back", {0, 0, 800, 600});
  SceneObject* panel = Widget("Panel", {100, 100, 200, 200});
  Widget("Child", {150, 150, 50, 50}, panel->transform(), {100, 100});
  Widget("Later", {250, 250, 100, 100});  // a later sibling over Panel
  // This widget and the next two are out of play in three different ways: the image is no target,
  // the object is inactive, the image is disabled. A cast at each must fall through to Back.
  Widget("Ghost", {0, 0, 60, 60})->GetComponent<Image>()->set_raycastTarget(false);
  Widget("Hidden", {500, 0, 60, 60})->SetActive(false);
  Widget("Off", {600, 0, 60, 60})->GetComponent<Image>()->set_enabled(false);
  // Belongs to a canvas made after the first one and must win over Back, although the two are not
  // siblings.
  SceneObject* overlay = Widget("Overlay", {700, 500, 50, 50}, NewCanvas("Second"));
  // Spans x from 300 to 500, so the filter splits it at 400: the point at 350 reaches Back, the
  // one at 450 hits this widget.
  Widget("Filtered", {300, 400, 200, 100})->AddComponent<LeftHalfFilter>();
  struct Case {
    Vector2 point;
    const char* top;
  };
  const Case cases[] = {
      {{120, 120}, "Panel"},      {{160, 160}, "Child"}, {{260, 260}, "Later"},
      {{10, 10}, "Back"},         {{510, 10}, "Back"},   {{610, 10}, "Back"},
      {{710, 510}, "Overlay"},    {{350, 450}, "Back"},  {{450, 450}, "Filtered"},
      {{799.5f, 599.5f}, "Back"}, {{900, 10}, "none"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Top(c.point), c.top) << c.point.x << "," << c.point.y;
  }
  // The parent is the second canvas; switching it off takes its widgets out of the cast.
  overlay->transform()->parent()->gameObject()->SetActive(false);
  EXPECT_EQ(Top({710, 510}), "Back");
  back->GetComponent<Image>()->set_raycastTarget(false);
  EXPECT_EQ(Top({10, 10}), "none");
}

// Each change of the scene's shape must show in the very next cast, after casts that have
// seen the scene before it.
TEST_F(EventSystemTest, CastsSeeTheSceneAsItIsNow) {
  SceneObject* a = Widget("A", {0, 0, 200, 200});
  SceneObject* b = Widget("B", {100, 100, 200, 200});
  SceneObject* c = Widget("C", {0, 0, 50, 50});
  Transform* second = NewCanvas("Second");
  struct Step {
    const char* change;
    std::function<void()> apply;
    Vector2 point;
    const char* top;
  };
  // The steps work on one scene, so each result rests on the changes before it. Index 5 is beyond
  // the three siblings and puts A last. When B is filtered, A has no image any more, so (150, 150)
  // gives "none". C goes with the second canvas, so the last step finds A at (10, 10).
  const Step steps[] = {
      {"as built", [] {}, {150, 150}, "B"},
      {"A moved last among siblings", [&] { a->transform()->SetSiblingIndex(5); }, {150, 150}, "A"},
      {"C under the second canvas",
       [&] { c->transform()->SetParent(second, true); },
       {10, 10},
       "C"},
      {"A's image destroyed",
       [&] { engine.DestroyImmediate(a->GetComponent<Image>()); },
       {150, 150},
       "B"},
      {"B filtered", [&] { b->AddComponent<LeftHalfFilter>(); }, {150, 150}, "none"},
      {"a new widget",
       [&] {
         // A has no image here and B's filter refuses the point, so nothing but D can answer.
         Widget("D", {120, 120, 10, 10});
       },
       {125, 125},
       "D"},
      {"the second canvas destroyed",
       [&] { engine.DestroyImmediate(second->gameObject()); },
       {10, 10},
       "none"},
      {"A gets an image again", [&] { a->AddComponent<Image>(); }, {10, 10}, "A"},
  };
  for (const Step& step : steps) {
    step.apply();
    EXPECT_EQ(Top(step.point), step.top) << step.change;
  }
}

TEST_F(EventSystemTest, ClickNeedsPressAndReleaseOnTheSameObject) {
  SceneObject* a = Widget("A", {0, 0, 100, 100});
  Widget("B", {200, 0, 100, 100});
  Record(a);
  struct Case {
    const char* name;
    std::vector<std::pair<PointerAction, Vector2>> steps;
    Log expected;
  };
  using P = PointerAction;
  // A move by (5, 5) is about 7.1 pixels and stays below the threshold of 10; a move by 20 starts
  // a drag, and the same frame sends both BeginDrag and Drag. A drag does not cancel the click if
  // the release is still over A, and Click comes before EndDrag. Released over B, A still gets Up
  // and EndDrag but no Click. B has no recorder and so leaves no lines.
  const Case cases[] = {
      {"still", {{P::Press, {50, 50}}, {P::Release, {50, 50}}}, {"A:Down", "A:Up", "A:Click"}},
      {"moved below the threshold",
       {{P::Press, {50, 50}}, {P::Move, {55, 55}}, {P::Release, {55, 55}}},
       {"A:Down", "A:Up", "A:Click"}},
      {"dragged",
       {{P::Press, {50, 50}}, {P::Move, {70, 50}}, {P::Move, {80, 50}}, {P::Release, {80, 50}}},
       {"A:Down", "A:BeginDrag", "A:Drag", "A:Drag", "A:Up", "A:Click", "A:EndDrag"}},
      {"released elsewhere",
       {{P::Press, {50, 50}}, {P::Move, {250, 50}}, {P::Release, {250, 50}}},
       {"A:Down", "A:Exit", "A:BeginDrag", "A:Drag", "A:Up", "A:EndDrag"}},
  };
  for (const Case& c : cases) {
    // Brings the pointer back over A, since the case before may have left it elsewhere; the log is
    // cleared afterwards to drop the events of this move.
    MoveTo({50, 50});
    log.clear();
    for (const auto& [action, point] : c.steps) {
      Frame(action, point);
    }
    // Entering is not what these cases are about, so it is left out of the comparison.
    std::erase(log, "A:Enter");
    EXPECT_EQ(log, c.expected) << c.name;
  }
}

TEST_F(EventSystemTest, EventsGoUpToTheFirstParentWithAHandler) {
  SceneObject* parent = Widget("Parent", {0, 0, 400, 400});
  Widget("Child", {100, 100, 100, 100}, parent->transform());
  // Only the parent records. The child is the object hit, but it has no handler, so the events are
  // noted under the parent's name.
  Record(parent);
  Press({150, 150});
  Release({150, 150});
  EXPECT_EQ(log, (Log{"Parent:Enter", "Parent:Down", "Parent:Up", "Parent:Click"}));
}

TEST_F(EventSystemTest, EnterAndExitFollowThePointerAcrossNestedWidgets) {
  SceneObject* outer = Widget("Outer", {0, 0, 400, 400});
  SceneObject* inner = Widget("Inner", {100, 100, 100, 100}, outer->transform());
  Record(outer);
  Record(inner);
  // The four moves go onto Outer, onto Inner within it, back to Outer alone, and off both.
  MoveTo({50, 50});
  MoveTo({150, 150});
  MoveTo({300, 300});
  MoveTo({500, 500});
  // Moving onto a child does not leave its parent, so there is no Outer:Exit before the last move
  // and no second Outer:Enter on the way back.
  EXPECT_EQ(log, (Log{"Outer:Enter", "Inner:Enter", "Inner:Exit", "Outer:Exit"}));
}

TEST_F(EventSystemTest, ButtonsAndTogglesAnswerClicks) {
  auto* button = Widget("Button", {0, 0, 100, 100})->AddComponent<Button>();
  auto* toggle = Widget("Toggle", {200, 0, 100, 100})->AddComponent<Toggle>();
  int clicks = 0;
  button->onClick().AddListener([&] { ++clicks; });
  Press({50, 50});
  Release({50, 50});
  Press({250, 50});
  Release({250, 50});
  // The tap at (250, 50) belongs to the toggle and does not count for the button.
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(toggle->isOn());
  // The button still lies under the pointer, but its listeners are no longer called.
  button->set_interactable(false);
  Press({50, 50});
  Release({50, 50});
  EXPECT_EQ(clicks, 1);
}

TEST_F(EventSystemTest, WidgetsBlockTheWorldRayCast) {
  SceneObject* world = engine.CreateObject("Cube");
  Record(world);
  // Stands in for a cast into the scene: it gives the cube for any point left of 400 and null
  // elsewhere, so no camera or collider is needed.
  events.SetWorldRaycast([world](const Vector2& p) { return p.x < 400 ? world : nullptr; });
  // Covers y from 300 to 600. At (100, 400) the function above would give the cube, but the panel
  // is found first.
  Widget("Panel", {0, 300, 800, 300});
  Press({100, 100});
  Release({100, 100});
  Press({100, 400});  // over the panel
  Release({100, 400});
  Press({500, 100});  // over nothing
  Release({500, 100});
  // Exit comes when the pointer moves onto the panel. The taps there and over nothing leave no
  // other line.
  EXPECT_EQ(log, (Log{"Cube:Enter", "Cube:Down", "Cube:Up", "Cube:Click", "Cube:Exit"}));
}

TEST_F(EventSystemTest, ATapWithinOneFrameStillClicks) {
  Record(Widget("A", {0, 0, 100, 100}));
  // Both actions wait for the same frame; each must be handled in turn, or the press would be lost
  // behind the release.
  engine.input().InjectPointerDown({10, 10});
  engine.input().InjectPointerUp({10, 10});
  engine.RunFrame();
  EXPECT_EQ(log, (Log{"A:Enter", "A:Down", "A:Up", "A:Click"}));
}

TEST_F(EventSystemTest, TriggerEntriesGetTheirKindOfEvent) {
  auto* trigger = Widget("A", {0, 0, 100, 100})->AddComponent<EventTrigger>();
  std::vector<std::string> seen;
  const auto note = [&](const char* what) {
    // The returned listener copies the pointer to the literal, which stays valid after `note` has
    // returned, and refers to `seen`, which the test owns.
    return [&seen, what](PointerEventData* data) {
      seen.push_back(std::string(what) + "@" + std::to_string(static_cast<int>(data->position.x)));
    };
  };
  trigger->AddEntry(EventTriggerType::PointerClick).callback->AddListener(note("click"));
  trigger->AddEntry(EventTriggerType::PointerDown).callback->AddListener(note("down"));
  // A second entry of the same type does not replace the first: both are called, in the order they
  // were added.
  trigger->AddEntry(EventTriggerType::PointerClick).callback->AddListener(note("click2"));
  // No scroll is injected, so this listener must stay silent.
  trigger->AddEntry(EventTriggerType::Scroll).callback->AddListener(note("scroll"));
  Press({20, 20});
  // Let go at another x than the press, so the log shows that Down carries the position of the
  // press and Click that of the release.
  Release({30, 20});
  EXPECT_EQ(seen, (std::vector<std::string>{"down@20", "click@30", "click2@30"}));
}

TEST_F(EventSystemTest, RectanglesContainPointsAsTheyAreTurned) {
  SceneObject* object = Widget("A", {100, 100, 100, 100});
  const auto* rect = object->GetComponent<RectTransform>();
  EXPECT_TRUE(RectangleContainsScreenPoint(*rect, {150, 195}, nullptr));
  // Turned by 45 degrees about its lower left corner, either way: that point is left out.
  object->transform()->set_localRotation(Quaternion::Euler(0, 0, 45));
  // Relative to the corner the point is (50, 95), which in the turned rectangle's own axes is
  // about (102.5, 31.8), just beyond the width of 100. An upright box around the turned corners
  // would still contain it.
  EXPECT_FALSE(RectangleContainsScreenPoint(*rect, {150, 195}, nullptr));
  const auto c = rect->GetWorldCorners();
  // Corners 0 and 2 are opposite each other, so their midpoint is the centre however the rectangle
  // is turned.
  const Vector2 centre{(c[0].x + c[2].x) / 2, (c[0].y + c[2].y) / 2};
  EXPECT_TRUE(RectangleContainsScreenPoint(*rect, centre, nullptr));
  // Half the diagonal of a 100 by 100 square is about 70.7, so 71 above the centre is just past
  // the top corner.
  EXPECT_FALSE(RectangleContainsScreenPoint(*rect, {centre.x, centre.y + 71}, nullptr));
}

}  // namespace
}  // namespace qorvale::platform

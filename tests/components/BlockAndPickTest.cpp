/*
 * Exercises three sets of components, mostly from Lua as scripts use them: the raycast blocker
 * with its holes, the pick component on creatures, and the listener and RectTransform shortcuts.
 * The scripts record events with note(), and Seen() returns what was noted since its last call, so
 * the order of clicks and checks matters. Run() and Check() execute Lua against the widgets or the
 * objects that a fixture has made global. The pick tests also call the C++ side directly,
 * including the step that hands a loaded model to the pick component above it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "ComponentsTestSupport.h"
#include "components/PickComp.h"
#include "platform/engine/Transform.h"
#include "platform/physics/Colliders.h"
#include "resources/CreaturePick.h"
#include "script/LuaDataComp.h"

namespace qorvale {
namespace {

using ::testing::Contains;
using ::testing::Not;

class BlockTest : public testing::ComponentsFixture {
 protected:
  void SetUp() override {
    ComponentsFixture::SetUp();
    Widget("Btn", 100, 100, 100, 100, R"(, {"type": "Button"})");
    Widget("Other", 300, 100, 100, 100, R"(, {"type": "Button"})");
    Widget("Hole", 100, 100, 100, 100);  // where Btn is, under the blocker
    Widget("Blocker", 0, 0, 800, 600, R"(, {"type": "RaycastBlockComp"})");
    // Hole covers the same square as Btn and was made after it, so its image must not be a raycast
    // target or it would take the presses meant for the button. The blocker's rectangle covers all
    // the other widgets.
    Run(R"(
      Btn:GetComponent("Button").onClick:AddListener(function() note("btn") end)
      Other:GetComponent("Button").onClick:AddListener(function() note("other") end)
      UIEventListener.Get(Blocker).onClick = function() note("blocked") end
      blocker = Blocker:GetComponent("RaycastBlockComp")
      hole = Hole:GetComponent("RectTransform")
      Hole:GetComponent("Image").raycastTarget = false
    )");
  }
};

TEST_F(BlockTest, OnlyTheHolesLetPressesThrough) {
  Click(150, 150);
  Click(350, 150);
  EXPECT_EQ(Seen(), "blocked blocked");  // no holes: it takes every event
  Run("blocker:AddRect(hole)");
  // (150, 150) lies in Btn and in the hole, (350, 150) in Other, where there is no hole, and (700,
  // 500) on the blocker alone. Only the first gets through, and what lies below the hole receives
  // it.
  Click(150, 150);
  Click(350, 150);
  Click(700, 500);
  EXPECT_EQ(Seen(), "btn blocked blocked");
  Run("blocker:RemoveRect(hole)");
  Click(150, 150);
  EXPECT_EQ(Seen(), "blocked");
}

TEST_F(BlockTest, AddRectAndRemoveRectKeepTheListUnique) {
  // A second AddRect of the same rectangle is ignored, and so is removing one that isn't in the
  // list, be it Btn's or one already removed. Scripts see the list with indexes from 1.
  Check(R"(
    blocker:AddRect(hole)
    blocker:AddRect(hole)
    assert(#blocker.rectList == 1 and blocker.rectList[1] == hole)
    blocker:RemoveRect(Btn:GetComponent("RectTransform"))
    assert(#blocker.rectList == 1)
    blocker:RemoveRect(hole)
    blocker:RemoveRect(hole)
    assert(#blocker.rectList == 0)
    blocker:AddRect(hole)
    blocker:ClearRect()
    assert(#blocker.rectList == 0)
  )");
}

TEST_F(BlockTest, TheFilterAnswersForItsOwnRectangleAndHoles) {
  // True means that the blocker takes the event. (50, 50) is on the blocker and gives true, (150,
  // 150) falls in the hole, and x = 900 lies beyond its width of 800.
  Check(R"(
    blocker:AddRect(hole)
    local inside = blocker:IsRaycastLocationValid(Vector2(50, 50), nil)
    local inHole = blocker:IsRaycastLocationValid(Vector2(150, 150), nil)
    local outside = blocker:IsRaycastLocationValid(Vector2(900, 50), nil)
    assert(inside and not inHole and not outside)
  )");
  // A hole that is destroyed lets nothing through any more.
  engine().Destroy(engine().Find("Hole"));
  // Lets the frame end, so that the destroyed hole is gone before the click.
  Frame();
  Click(150, 150);
  EXPECT_EQ(Seen(), "blocked");
}

class PickTest : public testing::ComponentsFixture {
 protected:
  void SetUp() override {
    ComponentsFixture::SetUp();
    creature = engine().CreateObject("Creature");
    pick = creature->AddComponent<PickComp>();
    // The UID that AddPick is expected to take over as m_uidSelf.
    creature->AddComponent<LuaDataComp>()->UID = "uid-7";
    model = engine().CreateObject("Model", creature->transform());
    // lua_setglobal pops the value just pushed, so the Lua stack ends as it began. The scripts
    // then reach both objects by name.
    lua::Push(state().L(), creature);
    lua_setglobal(state().L(), "Creature");
    lua::Push(state().L(), model);
    lua_setglobal(state().L(), "Model");
  }
  // Puts the box on an inactive child of the model, so AddPick has to search below the model and
  // include inactive objects. A test that leaves this out has a model without a box.
  platform::BoxCollider* ModelBox() {
    platform::SceneObject* part = engine().CreateObject("Body", model->transform());
    part->SetActive(false);
    auto* box = part->AddComponent<platform::BoxCollider>();
    box->set_center({0, 1, 0});
    box->set_size({2, 3, 4});
    return box;
  }

  platform::SceneObject* creature = nullptr;
  platform::SceneObject* model = nullptr;
  PickComp* pick = nullptr;
};

TEST_F(PickTest, AddPickWithoutABoxLogsAndChangesNothing) {
  // A value set beforehand shows that the failed call leaves the UID alone instead of clearing it.
  Run(R"(Creature:GetComponent("PickComp").m_uidSelf = "before")");
  Run(R"(Creature:GetComponent("PickComp"):AddPick(Model))");
  EXPECT_THAT(console, Contains("log: AddPick 找不到点击判定框BoxCollider  name=Model"));
  EXPECT_EQ(pick->m_uidSelf, "before");
  EXPECT_EQ(creature->GetComponent<platform::BoxCollider>(), nullptr);
}

TEST_F(PickTest, AddPickCopiesTheModelsBoxAndTakesTheUid) {
  platform::BoxCollider* found = ModelBox();
  Run(R"(Creature:GetComponent("PickComp"):AddPick(Model))");
  const auto* own = creature->GetComponent<platform::BoxCollider>();
  ASSERT_NE(own, nullptr);
  // The creature gets a collider of its own with the model's centre and size, set as a trigger,
  // and the model's box is switched off, so one box answers for the creature.
  EXPECT_EQ(own->center(), (platform::Vector3{0, 1, 0}));
  EXPECT_EQ(own->size(), (platform::Vector3{2, 3, 4}));
  EXPECT_TRUE(own->isTrigger());
  EXPECT_FALSE(found->enabled());
  EXPECT_EQ(pick->m_uidSelf, "uid-7");
  Run(R"(Creature:GetComponent("PickComp"):Reset())");
  EXPECT_EQ(pick->m_uidSelf, "");
}

TEST_F(PickTest, OnClickByMessageReportsThePick) {
  ModelBox();
  pick->AddPick(model);
  Run(R"(AIModule = {OnPick = function(uid) note("pick:" .. uid) end})");
  // The message is addressed by object name and method name, and the pick component on that object
  // passes its UID on to the Lua function AIModule.OnPick.
  engine().messages().Send("Creature", "OnClick", "");
  Frame();
  EXPECT_EQ(Seen(), "pick:uid-7");
}

// What the model cache does with a creature model loaded under `parent`.
TEST_F(PickTest, LoadedCreaturesGoToThePickComponentAbove) {
  ModelBox();
  // The slot has no pick component itself, so the search has to climb to the creature.
  platform::SceneObject* slot = engine().CreateObject("Slot", creature->transform());
  resources::HandCreatureToPick(*slot, *model);
  EXPECT_EQ(pick->m_uidSelf, "uid-7");
  EXPECT_NE(creature->GetComponent<platform::BoxCollider>(), nullptr);

  platform::SceneObject* loner = engine().CreateObject("Loner");
  // This object has no box, so a call to AddPick would log a message; a console without one shows
  // that no call was made.
  platform::SceneObject* other = engine().CreateObject("Other", loner->transform());
  resources::HandCreatureToPick(*loner, *other);  // no pick component anywhere above
  EXPECT_THAT(console, Not(Contains(::testing::HasSubstr("AddPick"))));
}

class ShortcutsTest : public testing::ComponentsFixture {};

TEST_F(ShortcutsTest, TriggerListenersByEventType) {
  Widget("Pad", 0, 0, 100, 100, R"(, {"type": "EventTrigger"})");
  // Listeners for one event type share an entry: two for PointerClick and one for PointerDown give
  // two triggers, the first with two listeners. Clearing a type that has no entry neither fails
  // nor adds one.
  Check(R"(
    trigger = Pad:GetComponent("EventTrigger")
    trigger:ClearListener(EventTriggerType.Drag)
    assert(#trigger.triggers == 0)
    trigger:AddListener(EventTriggerType.PointerClick, function(data)
      note("click@" .. data.position.x .. ":" .. data.pointerPress.name) end)
    trigger:AddListener(EventTriggerType.PointerClick, function(data) note("again") end)
    trigger:AddListener(EventTriggerType.PointerDown, function(data) note("down") end)
    assert(#trigger.triggers == 2)
    assert(trigger.triggers[1].eventID == EventTriggerType.PointerClick)
    assert(trigger.triggers[1].callback.listenerCount == 2)
  )");
  // A click is a press and then a release, so "down" comes first, followed by the two click
  // listeners in the order they were added.
  Click(40, 50);
  EXPECT_EQ(Seen(), "down click@40:Pad again");
  // Clearing empties the entry but keeps it in the list, so the count stays 2, and the PointerDown
  // listener still answers.
  Check(R"(
    trigger:ClearListener(EventTriggerType.PointerClick)
    assert(#trigger.triggers == 2 and trigger.triggers[1].callback.listenerCount == 0)
  )");
  Click(40, 50);
  EXPECT_EQ(Seen(), "down");
}

TEST_F(ShortcutsTest, AddListenerExRunsTheCommonButtonFunctionAfter) {
  Widget("Ok", 0, 0, 100, 100, R"(, {"type": "Button"})");
  Run(R"(Ok:GetComponent("Button").onClick:AddListenerEx(function() note("ok") end))");
  // Drops earlier messages, so the error found below has to come from the click.
  console.clear();
  Click(50, 50);
  EXPECT_EQ(Seen(), "ok");
  EXPECT_THAT(console,
              Contains("error: Helper.GetLuaFunction 目标函数找不到 Main_ButtonCommonFunc"));
  // Defined after the listener was added and still called, so the function is looked up at each
  // click. It runs after the button's own listener and gets no arguments, hence "common0". While
  // it was missing, the click logged an error and the own listener ran all the same.
  Run(R"(function Main_ButtonCommonFunc(...) note("common" .. select("#", ...)) end)");
  Click(50, 50);
  EXPECT_EQ(Seen(), "ok common0");
}

TEST_F(ShortcutsTest, GetRectTransformOnObjectsAndComponents) {
  Widget("Box", 0, 0, 10, 10, R"(, {"type": "EventTrigger"})");
  // The shortcut gives the same RectTransform from the object, from either component on it and
  // through the plain function form, and nil for an object that has none.
  Check(R"(
    local rect = Box:GetComponent("RectTransform")
    assert(Box:GetRectTransform() == rect)
    assert(Box:GetComponent("Image"):GetRectTransform() == rect)
    assert(Box:GetComponent("EventTrigger"):GetRectTransform() == rect)
    assert(MyShortcutExtensions.GetRectTransform(Box) == rect)
    assert(SceneObject("Plain"):GetRectTransform() == nil)
  )");
}

}  // namespace
}  // namespace qorvale

/*
 * Checks how pointer, key and lifecycle events reach the Lua callbacks of EventListenerEx and
 * UIEventListener, and what scripts read from Input. Tests inject input and run frames; the
 * callbacks append notes to the global seen, and Seen joins and empties that list, so each
 * comparison covers what happened since the one before. EventListenerEx decides between click and
 * drag over the whole press, whereas UIEventListener clicks as soon as the pointer goes down.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ComponentsTestSupport.h"
#include "components/EventListenerEx.h"
#include "platform/engine/Transform.h"
#include "platform/physics/Colliders.h"

namespace qorvale {
namespace {

class ListenersTest : public testing::ComponentsFixture {
 protected:
  // The base SetUp must run first, since it defines note, which the callbacks here call.
  void SetUp() override {
    ComponentsFixture::SetUp();
    Widget("Btn", 0, 0, 100, 100);
    Run(R"(
      listener = EventListenerEx.Get(Btn, "p1")
      listener.onClick = function(go) note("click:" .. go.name) end
      listener.onClickEx = function(go, p) note("clickEx:" .. tostring(p)) end
      listener.onBeginDrag = function() note("begin") end
      listener.onDrag = function() note("drag") end
      listener.onEndDrag = function() note("end") end
    )");
  }
};

// Pointer moves while pressed, one frame each; the pointer starts at (10, 10).
TEST_F(ListenersTest, AnyMovementWhilePressedTurnsTheClickIntoADrag) {
  struct Case {
    const char* name;
    std::vector<float> moves;  // x positions, y stays
    // Frames run without injected input after the moves, the button still down.
    int stillFrames;
    const char* seen;
    bool clicking, dragging;
  };
  // In the row with 12, 15, 15, 40 the first move gives begin and drag, the repeated 15 and the
  // three still frames give nothing, and 15 and 40 give one drag each: three drags in all. The
  // 10.005 row moves by about 0.005 each way and stays a click.
  const Case cases[] = {
      {"still", {}, 0, "click:Btn clickEx:p1", true, false},
      {"held still for many frames", {}, 120, "click:Btn clickEx:p1", true, false},
      {"moved by less than 0.01 pixel", {10.005f, 10.0f}, 0, "click:Btn clickEx:p1", true, false},
      {"moved by 0.01 pixel", {10.01f}, 0, "begin drag end", false, true},
      {"moved three times", {12, 15, 15, 40}, 3, "begin drag drag drag end", false, true},
      {"dragged off the object", {500}, 0, "begin drag end", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Press(10, 10);
    for (float x : c.moves) {
      MoveTo(x, 10);
    }
    for (int i = 0; i < c.stillFrames; ++i) {
      Frame();
    }
    // Releases where the pointer already is, so that the release adds no movement of its own.
    Release(c.moves.empty() ? 10 : c.moves.back(), 10);
    EXPECT_EQ(Seen(), c.seen);
    EXPECT_EQ(Eval<bool>("listener.isClicking"), c.clicking);
    EXPECT_EQ(Eval<bool>("listener.isDraging"), c.dragging);
    // The pointer goes back to the start with the button up; a note from this move would spoil the
    // next case's text.
    MoveTo(10, 10);
  }
}

TEST_F(ListenersTest, APressAndMoveInOneFrameDragsFromThePressPosition) {
  engine().input().InjectPointerDown({10, 10});
  engine().input().InjectPointerMove({30, 10});
  // Both events fall into one frame: the 20 pixels count from the press at x 10, so begin and drag
  // are already due and the release at 30 adds just the end.
  Frame();
  Release(30, 10);
  EXPECT_EQ(Seen(), "begin drag end");
  EXPECT_TRUE(Eval<bool>("listener.lastMousePos.x == 30"));
}

TEST_F(ListenersTest, GetKeepsTheListenerAndOnlyReplacesTheParameter) {
  // The second Get swaps "p1" for the table; the last one passes no parameter and leaves the table
  // in place, as the click below still answers 42.
  Run(R"(
    again = EventListenerEx.Get(Btn, {answer = 42})
    assert(again == listener and listener.onClick ~= nil)
    listener.onClickEx = function(go, p) note("answer:" .. p.answer) end
    assert(EventListenerEx.Get(Btn) == listener)
  )");
  Click(10, 10);
  EXPECT_EQ(Seen(), "click:Btn answer:42");
  int listeners = 0;
  for (const auto& component : engine().Find("Btn")->components()) {
    listeners += dynamic_cast<EventListenerEx*>(component.get()) != nullptr ? 1 : 0;
  }
  EXPECT_EQ(listeners, 1);
}

TEST_F(ListenersTest, CallbackFieldsHoldChainsCalledInOrder) {
  // The chain is first, second, first before Remove, which takes out the last match; removing the
  // earlier one would give "second first".
  Run(R"(
    local first = function(go) note("first") end
    local chain = EventListenerEx.VoidDelegate(first)
    chain:Add(function(go) note("second") end)
    chain:Add(first)
    chain:Remove(first)
    listener.onClick = chain
    listener.onClickEx = nil
    assert(listener.onClick.count == 2 and listener.onClickEx == nil)
  )");
  Click(10, 10);
  EXPECT_EQ(Seen(), "first second");
  EXPECT_ANY_THROW(Run("listener.onClick = 5"));
}

TEST_F(ListenersTest, LifecycleAndMessagesReachTheirCallbacks) {
  Run(R"(
    listener.onEnable = function(go) note("enable") end
    listener.onDisable = function(go) note("disable") end
    listener.onDestroy = function(go) note("destroy:" .. go.name) end
    listener.onKey = function(go, key) note("key:" .. key:ToInt()) end
    listener.onStart = function(go) note("start") end
  )");
  platform::SceneObject* btn = engine().Find("Btn");
  btn->SetActive(false);
  btn->SetActive(true);
  // The key travels as text, either a number or a name: "32" gives 32 and "LeftAlt" gives 308.
  engine().messages().Send("Btn", "OnKey", "32");
  engine().messages().Send("Btn", "OnKey", "LeftAlt");
  engine().messages().Send("Btn", "OnStart", "");
  Frame();
  Run("listener:OnKey(KeyCode.UpArrow)");
  // Destroying an active object disables it first, and its name can still be read in onDestroy.
  engine().Destroy(btn);
  Frame();
  EXPECT_EQ(Seen(), "disable enable key:32 key:308 start key:273 disable destroy:Btn");
}

TEST_F(ListenersTest, UIEventListenerClicksAtThePress) {
  Widget("Icon", 200, 0, 100, 100);
  Run(R"(
    local ui = UIEventListener.Get(Icon, "p2")
    ui.onClick = function(go) note("click:" .. go.name) end
    ui.onClickEx = function(go, p) note("clickEx:" .. p) end
    assert(UIEventListener.Get(Icon, "p3") == ui)
  )");
  // Seen is read before the release, which proves that the press alone made the click. The second
  // Get had replaced p2 by p3.
  Press(250, 50);
  EXPECT_EQ(Seen(), "click:Icon clickEx:p3");
  MoveTo(600, 50);
  Release(600, 50);
  EXPECT_EQ(Seen(), "");
}

// The press begins on a 3-D object's collider, found from the main camera.
TEST_F(ListenersTest, PressesOnCollidersComeFromTheMainCamera) {
  platform::SceneObject* cameraObject = engine().CreateObject("Camera");
  cameraObject->set_tag("MainCamera");
  cameraObject->AddComponent<platform::Camera>();
  platform::SceneObject* cube = engine().CreateObject("Cube");
  cube->transform()->set_position({0, 0, 10});
  cube->AddComponent<platform::BoxCollider>();
  lua::Push(state().L(), cube);
  lua_setglobal(state().L(), "Cube");
  Run(R"(
    local l = EventListenerEx.Get(Cube)
    l.onClick = function(go) note("click:" .. go.name) end
    l.onBeginDrag = function(go) note("begin:" .. go.name) end
  )");
  Click(400, 300);  // the screen's centre looks at the cube
  Click(700, 300);  // beside it
  // A drag of 5 pixels replaces the click. onDrag and onEndDrag are unset here, so just the begin
  // is noted.
  Press(400, 300);
  MoveTo(405, 300);
  Release(405, 300);
  EXPECT_EQ(Seen(), "click:Cube begin:Cube");
}

TEST_F(ListenersTest, KeysAndPointerFromScripts) {
  auto& input = engine().input();
  for (auto key :
       {platform::KeyCode::Space, platform::KeyCode::LeftAlt, platform::KeyCode::LeftShift,
        platform::KeyCode::UpArrow, platform::KeyCode::LeftArrow}) {
    input.InjectKeyDown(key);
  }
  input.InjectPointerDown({12, 34});
  Frame();
  Check(R"(
    assert(Input.GetKeyDown(KeyCode.Space) and Input.GetKey(KeyCode.LeftAlt))
    assert(Input.GetKey(KeyCode.LeftShift) and not Input.GetKey(KeyCode.RightShift))
    assert(Input.GetAxis("Vertical") == 1 and Input.GetAxisRaw("Horizontal") == -1)
    assert(Input.GetMouseButtonDown(0) and Input.GetMouseButton(0) and Input.touchCount == 1)
    assert(Input.mousePosition.x == 12 and Input.mousePosition.y == 34)
    assert(not Input.GetMouseButton(1))
  )");
  // Space stays down, so GetKey still holds while GetKeyDown no longer does; the axis falls to 0
  // in the very frame of the key's release.
  input.InjectKeyUp(platform::KeyCode::UpArrow);
  input.InjectPointerUp({12, 34});
  Frame();
  Check(R"(
    assert(Input.GetKeyUp(KeyCode.UpArrow) and Input.GetAxis("Vertical") == 0)
    assert(not Input.GetKeyDown(KeyCode.Space) and Input.GetKey(KeyCode.Space))
    assert(Input.GetMouseButtonUp(0) and Input.touchCount == 0)
  )");
}

}  // namespace
}  // namespace qorvale

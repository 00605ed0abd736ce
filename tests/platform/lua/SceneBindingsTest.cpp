/*
 * Runs short Lua chunks against a small engine scene and compares what the script bindings give
 * with the expected text. Scenes are built through the C++ engine, by the script itself, or both,
 * so the tests show that the two sides see the same objects. Chunks passed to state.DoString leave
 * globals behind, which the expressions given to ExpectAll then read, so each setup chunk has to
 * run first. Wrong calls go through ErrorOf, and a part of the message is checked, often with the
 * member's name.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/engine/Transform.h"
#include "platform/lua/EngineBindingsSupport.h"
#include "platform/physics/Colliders.h"

namespace qorvale::lua::testing {
namespace {

using ::testing::HasSubstr;
using SceneBindingsTest = EngineBindingsTest;

TEST_F(SceneBindingsTest, ComponentsByClassOrName) {
  platform::SceneObject* root = engine.CreateObject("root");
  root->AddComponent<platform::BoxCollider>();
  platform::SceneObject* child = engine.CreateObject("child", root->transform());
  child->AddComponent<platform::SphereCollider>();
  // An inactive child with a matching collider separates the two searches:
  // GetComponentsInChildren(Collider) counts 2, and with true as second argument it counts 3.
  platform::SceneObject* hidden = engine.CreateObject("hidden", root->transform());
  hidden->AddComponent<platform::BoxCollider>();
  hidden->SetActive(false);
  // what() shows a component as "Type@object", which proves both its type and its owner in one
  // string. A nil component stays nil, since the concatenation binds tighter than "and".
  state.DoString(
      "root = SceneObject.Find('root')\n"
      "function what(c) return c and tostring(c):match('^%w+') .. '@' .. c.gameObject.name end",
      "setup");
  // A base class finds derived components, so Collider gives the BoxCollider and Component gives
  // 2, the transform and the box. An unknown type name is answered with nil here, whereas
  // AddComponent raises an error for one.
  ExpectAll({
      {"what(root:GetComponent(BoxCollider))", "BoxCollider@root"},
      {"what(root:GetComponent('BoxCollider'))", "BoxCollider@root"},
      {"what(root:GetComponent(Collider))", "BoxCollider@root"},
      {"root:GetComponent(Transform) == root.transform", "true"},
      {"root:GetComponent(SphereCollider)", "nil"},
      {"root:GetComponent('NoSuchType')", "nil"},
      {"what(root:GetComponentInChildren(SphereCollider))", "SphereCollider@child"},
      {"#root:GetComponentsInChildren(Collider)", "2"},
      {"#root:GetComponentsInChildren(Collider, true)", "3"},
      {"what(root:GetComponentsInChildren('SphereCollider')[1])", "SphereCollider@child"},
      {"#root:GetComponents(Component)", "2"},
      {"what(root.transform:GetComponent(BoxCollider))", "BoxCollider@root"},
      {"what(root:GetComponent(BoxCollider):GetComponentInChildren(SphereCollider))",
       "SphereCollider@child"},
  });
}

TEST_F(SceneBindingsTest, AddComponentGoesThroughTheComponentRegistry) {
  state.DoString(
      "go = SceneObject('made')\n"
      "box = go:AddComponent(BoxCollider)\n"
      "sphere = go:AddComponent('SphereCollider')\n"
      "sphere.radius = 2",
      "add");
  // The "and" gives the type name only if the owner matches; otherwise the expression shows false
  // and the comparison fails.
  ExpectAll({{"box.gameObject == go and tostring(box):match('^%w+')", "BoxCollider"},
             {"go:GetComponent(SphereCollider).radius", "2"},
             {"box.size", "(1, 1, 1)"}});
  EXPECT_THAT(ErrorOf(state, "go:AddComponent('Rocket')"),
              HasSubstr("SceneObject.AddComponent: 'Rocket' is no component type"));
  // Physics is a class scripts can name, yet not a component, so knowing the class is not enough
  // to add it.
  EXPECT_THAT(ErrorOf(state, "go:AddComponent(Physics)"),
              HasSubstr("'Physics' is no component type"));
  EXPECT_THAT(ErrorOf(state, "go:AddComponent(42)"),
              HasSubstr("component type (a class or its name) expected, got number"));
  EXPECT_THAT(ErrorOf(state, "go:GetComponent(nil)"), HasSubstr("bad argument #1"));
}

TEST_F(SceneBindingsTest, SceneObjectLayerTagAndActivity) {
  state.DoString(
      "go = SceneObject('thing')\n"
      "go.layer = 5\n"
      "go.tag = 'Player'\n"
      "go:SetActive(false)",
      "setup");
  // Find passes over the inactive object, while the reference the script already holds goes on
  // working, as go.name shows.
  ExpectAll({{"go.layer", "5"},
             {"go:CompareTag('Player')", "true"},
             {"go.activeSelf", "false"},
             {"SceneObject.Find('thing')", "nil"},
             {"go.name", "thing"}});
  // The first value past the end: a layer is a bit position in a 32-bit mask, so 31 is the last
  // one.
  EXPECT_THAT(ErrorOf(state, "go.layer = 32"), HasSubstr("outside 0 to 31"));
}

TEST_F(SceneBindingsTest, TransformGeometry) {
  // A turn of 90 degrees about y takes forward (0, 0, 1) to right (1, 0, 0). The children u and v
  // are attached in that order, so v has sibling index 1. near() allows for rounding in the
  // rotations.
  state.DoString(
      "t = SceneObject('a').transform\n"
      "t.eulerAngles = Vector3(0, 90, 0)\n"
      "u = SceneObject('b').transform\n"
      "u:SetParent(t)\n"
      "v = SceneObject('c').transform\n"
      "v:SetParent(t)\n"
      "function near(a, b) return (a - b).magnitude < 1e-4 end",
      "setup");
  ExpectAll({
      {"near(t.forward, Vector3.right)", "true"},
      {"near(t.right, Vector3.back)", "true"},
      {"near(t.up, Vector3.up)", "true"},
      {"near(t.eulerAngles, Vector3(0, 90, 0))", "true"},
      {"near(t:TransformDirection(Vector3.forward), Vector3.right)", "true"},
      {"near(t:TransformPoint(Vector3(0, 0, 2)), Vector3(2, 0, 0))", "true"},
      {"near(t:InverseTransformPoint(Vector3(2, 0, 0)), Vector3(0, 0, 2))", "true"},
      {"v:GetSiblingIndex()", "1"},
      {"u:IsChildOf(t)", "true"},
      {"t:IsChildOf(u)", "false"},
  });
  // Translate works along the object's own axes unless told otherwise. The turned t first moves
  // along world x to (1, 0, 0), then up to (1, 1, 0), and then, in world space, forward to (1, 1,
  // 1).
  state.DoString(
      "t:Translate(Vector3.forward)\n"
      "t:Translate(0, 1, 0)\n"
      "t:Translate(Vector3.forward, Space.World)\n"
      "v:SetSiblingIndex(0)\n"
      "u:LookAt(Vector3(0, 10, 0))",
      "move");
  ExpectAll({{"near(t.position, Vector3(1, 1, 1))", "true"},
             {"t:GetChild(0) == v", "true"},
             {"near(u.forward, (Vector3(0, 10, 0) - u.position).normalized)", "true"}});
  // A second quarter turn makes 180 degrees, so forward now points back. Detaching leaves u
  // without a parent.
  state.DoString("t:Rotate(0, 90, 0)\nt:DetachChildren()", "rotate");
  ExpectAll(
      {{"near(t.forward, Vector3.back)", "true"}, {"t.childCount", "0"}, {"u.parent", "nil"}});
}

TEST_F(SceneBindingsTest, CameraConvertsBetweenScreenAndWorld) {
  // The sizes give round numbers: 200 by 100 pixels is an aspect of 2, so an orthographic half
  // height of 5 means a half width of 10. The corner (200, 100) then maps to (10, 5), and the
  // centre (100, 50) to the camera's axis.
  engine.screen().SetResolution(200, 100);
  platform::SceneObject* object = engine.CreateObject("cam");
  // Camera.main in the script below relies on this tag.
  object->set_tag("MainCamera");
  object->AddComponent<platform::Camera>();
  state.DoString(
      "cam = Camera.main\n"
      "cam.orthographic = true\n"
      "cam.orthographicSize = 5\n"
      "function near(a, b) return (a - b).magnitude < 1e-4 end",
      "setup");
  ExpectAll({
      {"cam.fieldOfView", "60"},
      {"near(cam:ScreenToWorldPoint(Vector3(200, 100, 3)), Vector3(10, 5, 3))", "true"},
      {"near(cam:WorldToScreenPoint(Vector3(0, 0, 7)), Vector3(100, 50, 7))", "true"},
      {"near(cam:ScreenPointToRay(Vector3(100, 50, 0)).direction, "
       "Vector3.forward)",
       "true"},
      {"getmetatable(cam:ScreenPointToRay(Vector3.zero)) == Ray", "true"},
  });
}

TEST_F(SceneBindingsTest, PhysicsRaycastGivesWhetherItHitAndTheHit) {
  platform::SceneObject* wall = engine.CreateObject("wall");
  wall->AddComponent<platform::BoxCollider>();
  // The boxes are one unit deep, so the panel centred at z = 5 is hit at 4.5, and a ray limited to
  // 3 reaches nothing.
  wall->transform()->set_position({0, 0, 10});
  platform::SceneObject* ui = engine.CreateObject("panel");
  ui->AddComponent<platform::BoxCollider>();
  ui->transform()->set_position({0, 0, 5});
  // Puts the nearer panel outside the Default mask, so the masked ray passes it and hits the wall
  // behind.
  ui->set_layer(5);
  state.DoString(
      "ray = Ray(Vector3.zero, Vector3.forward)\n"
      "hit, info = Physics.Raycast(ray)\n"
      "hit2, info2 = Physics.Raycast(Vector3.zero, Vector3.forward, 100, "
      "LayerMask.GetMask('Default'))\n"
      "miss, none = Physics.Raycast(ray, 3)\n"
      "all = Physics.RaycastAll(ray)",
      "cast");
  // A miss gives false and nil instead of an empty hit. RaycastAll is expected to list the nearer
  // panel first and the wall second.
  ExpectAll({
      {"hit", "true"},
      {"info.collider.gameObject.name", "panel"},
      {"info.distance", "4.5"},
      {"info.point", "(0, 0, 4.5)"},
      {"info.normal", "(0, 0, -1)"},
      {"info.gameObject", "SceneObject: panel"},
      {"info2.transform.gameObject.name", "wall"},
      {"miss", "false"},
      {"none", "nil"},
      {"#all", "2"},
      {"all[2].collider.gameObject.name", "wall"},
  });
  EXPECT_THAT(ErrorOf(state, "Physics.Raycast(ray, 'far')"),
              HasSubstr("Physics.Raycast: bad argument #2"));
}

TEST_F(SceneBindingsTest, LayerMaskNames) {
  // A mask has one bit per layer: Default is layer 0 and UI layer 5, so the two give 1 + 32 = 33,
  // and Water, layer 4, gives 16. Unknown names add no bit to a mask, but NameToLayer reports them
  // as -1.
  ExpectAll({
      {"LayerMask.GetMask('Default', 'UI')", "33"},
      {"LayerMask.GetMask({'Water'})", "16"},
      {"LayerMask.GetMask('Nothing')", "0"},
      {"LayerMask.GetMask()", "0"},
      {"LayerMask.NameToLayer('UI')", "5"},
      {"LayerMask.NameToLayer('Nothing')", "-1"},
      {"LayerMask.LayerToName(4)", "Water"},
      {"LayerMask.LayerToName(20)", ""},
  });
  EXPECT_THAT(ErrorOf(state, "LayerMask.GetMask('UI', 3)"),
              HasSubstr("LayerMask.GetMask: bad argument #2 (string expected, got number)"));
}

TEST_F(SceneBindingsTest, InputKeysAndAxes) {
  engine.input().InjectKeyDown(platform::KeyCode::LeftArrow);
  engine.input().InjectKeyDown(platform::KeyCode::W);
  // The injected keys are read after a frame has run, and GetKeyDown still has to report the press
  // in that frame.
  engine.RunFrame();
  ExpectAll({
      {"Input.GetAxis('Horizontal')", "-1"},
      {"Input.GetAxisRaw('Vertical')", "1"},
      {"Input.GetKey(KeyCode.W)", "true"},
      {"Input.GetKeyDown(KeyCode.LeftArrow)", "true"},
      {"Input.GetKey(KeyCode.Space)", "false"},
      {"KeyCode.A:ToInt()", "97"},
      {"KeyCode.Alpha0:ToInt()", "48"},
      {"KeyCode.LeftShift:ToInt()", "304"},
      {"KeyCode.Backspace:ToInt()", "8"},
  });
  EXPECT_THAT(ErrorOf(state, "Input.GetAxis('Mouse X')"),
              HasSubstr("Input.GetAxis: input axis 'Mouse X' is not set up"));
}

TEST_F(SceneBindingsTest, ApplicationReportsThisPlatform) {
  // The version is checked only for being a string that is not empty, so a new version number does
  // not break the test.
  ExpectAll({{"Application.platform == RuntimePlatform.LinuxPlayer", "true"},
             {"Application.platform == RuntimePlatform.Android", "false"},
             {"Application.isEditor", "false"},
             {"type(Application.version)", "string"},
             {"#Application.version > 0", "true"}});
}

}  // namespace
}  // namespace qorvale::lua::testing

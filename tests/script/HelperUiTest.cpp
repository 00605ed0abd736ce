/*
 * Tests the helpers scripts use on UI trees: filling a Lua table from an object tree by name
 * prefix, finding Lua functions by dotted name through a cache, and turning one rectangle's place
 * into another's anchored position, plus a component that carries a UID and an ID. Build makes a
 * tree and publishes its root as a Lua global, a script calls the helper, and the checks read the
 * table, the C++ objects or the captured console. Globals stay between the Run and Eval calls of a
 * test, so script order matters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "net/NetHost.h"
#include "platform/ui/RectTransform.h"
#include "script/HelperUi.h"
#include "script/LuaDataComp.h"

namespace qorvale {
namespace {

using ::testing::Contains;

class HelperUiTest : public testing::UiScriptFixture {};

// One object per prefix, with and without its widget, and the Dir_ cases.
constexpr const char* kTree = R"({"name": "Root", "children": [
  {"name": "Dir_Top", "children": [
    {"name": "Txt_Title", "components": [{"type": "Text"}]},
    {"name": "Dir_Inner", "children": [{"name": "Btn_Deep", "components": [{"type": "Button"}]}]}
  ]},
  {"name": "Panel", "children": [{"name": "Btn_Ok", "components": [{"type": "Button"}]}]},
  {"name": "Img_Icon"},
  {"name": "Img_Real", "components": [{"type": "Image"}]},
  {"name": "RawImg_Bg", "components": [{"type": "RawImage"}]},
  {"name": "Sld_Bar", "components": [{"type": "Slider"}]},
  {"name": "Inp_Name", "components": [{"type": "InputField"}]},
  {"name": "Tog_A", "components": [{"type": "Toggle"}]},
  {"name": "TogGup_G", "components": [{"type": "ToggleGroup"}]},
  {"name": "Rct_Box", "components": [{"type": "RectTransform"}]},
  {"name": "txt_lower", "components": [{"type": "Text"}]},
  {"name": "Btn_Text", "components": [{"type": "Text"}]},
  {"name": "Dir_"},
  {"name": "A", "children": [{"name": "Txt_Name", "components": [{"type": "Text",
     "fields": {"text": "first"}}]}]},
  {"name": "B", "children": [{"name": "Txt_Name", "components": [{"type": "Text",
     "fields": {"text": "second"}}]}]}
]})";

// Dir_ does two things: Dir_Top is stored as an object under its full name, and its children go
// into a new table under the rest of the name. Btn_Deep, two such levels down, therefore ends at
// t.Top.Inner.Btn_Deep, and its nil row shows that it is not in t as well.
TEST_F(HelperUiTest, FillLuaCompsStoresByPrefix) {
  Build("root", kTree);
  Run("t = {} Helper.FillLuaComps(root.transform, t)");
  const struct {
    const char* path;
    const char* shown;  // tostring of the stored value
  } cases[] = {
      {"t.Dir_Top", "SceneObject: Dir_Top"},
      {"t.Top.Txt_Title", "Text: "},
      {"t.Top.Dir_Inner", "SceneObject: Dir_Inner"},
      {"t.Top.Inner.Btn_Deep", "Button: "},
      {"t.Panel", "SceneObject: Panel"},
      {"t.Btn_Ok", "Button: "},                 // no Dir_: the subtree fills the same table
      {"t.Img_Icon", "SceneObject: Img_Icon"},  // no image: the object
      {"t.Img_Real", "Image: "},
      {"t.RawImg_Bg", "RawImage: "},
      {"t.Sld_Bar", "Slider: "},
      {"t.Inp_Name", "InputField: "},
      {"t.Tog_A", "Toggle: "},
      {"t.TogGup_G", "ToggleGroup: "},
      {"t.Rct_Box", "RectTransform: "},
      {"t.txt_lower", "SceneObject: txt_lower"},  // prefixes are case-sensitive
      {"t.Btn_Text", "SceneObject: Btn_Text"},    // the prefix's widget only
      {"t.Dir_", "SceneObject: Dir_"},
      {"type(t[''])", "table"},       // exactly "Dir_": the sub-table under ""
      {"t.Txt_Name.text", "second"},  // names repeat: the last visited wins
      {"tostring(t.Txt_Title)", "nil"},
      {"tostring(t.Btn_Deep)", "nil"},
      {"tostring(t.Root)", "nil"},  // the root itself is not stored
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Eval<std::string>("tostring(" + std::string(c.path) + ")"), c.shown) << c.path;
  }
}

// The outer table is reused, but a second fill replaces its sub-tables. The old one stays alive
// through first, so a script that keeps a sub-table from an earlier fill does not see later ones.
TEST_F(HelperUiTest, FillLuaCompsAgainGivesFreshSubTables) {
  Build("root", kTree);
  Run("t = {} Helper.FillLuaComps(root.transform, t) first = t.Top first.mine = 1 "
      "Helper.FillLuaComps(root.transform, t)");
  EXPECT_TRUE(Eval<bool>("t.Top ~= first and t.Top.mine == nil and t.Top.Txt_Title ~= nil"));
}

TEST_F(HelperUiTest, FillLuaCompsWarnsOnMissingArguments) {
  Build("root", kTree);
  for (const char* call :
       {"Helper.FillLuaComps(nil, {})", "Helper.FillLuaComps(root.transform, nil)",
        "Helper.FillLuaComps(nil, nil)"}) {
    // Without this the warning of the first call would satisfy the check for the later two.
    console.clear();
    Run(call);
    EXPECT_THAT(console, Contains("warning: FillLuaComps param==null")) << call;
  }
}

// The helper's writes run metamethods. The proxy itself stays empty, so every store goes through
// __newindex; the table meant for Lost is refused there, reading it back through kept finds
// nothing, and the helper logs an error and goes on to After.
TEST_F(HelperUiTest, FillLuaCompsHonoursTableMetamethods) {
  Build("root", R"({"name": "Root", "children": [
    {"name": "Dir_Lost", "children": [{"name": "Txt_Inside"}]},
    {"name": "After"}]})");
  // A proxy that keeps only scene objects: the Dir_ sub-table is dropped.
  Run(R"(
    kept = {}
    proxy = setmetatable({}, {__newindex = function(_, k, v)
      if type(v) ~= "table" then kept[k] = v end end, __index = kept})
    Helper.FillLuaComps(root.transform, proxy)
  )");
  EXPECT_THAT(console, Contains("error: FillLuaComps 创建table失败"));
  EXPECT_TRUE(Eval<bool>("kept.Dir_Lost ~= nil and kept.After ~= nil and kept.Txt_Inside == nil"))
      << "the subtree is skipped, the next sibling is not";
  Run("bad = setmetatable({}, {__newindex = function() error('no writes') end})");
  // An error raised inside __newindex leaves the helper as a LuaError, and that early way out must
  // still leave the Lua stack empty.
  EXPECT_THROW(Run("Helper.FillLuaComps(root.transform, bad)"), lua::LuaError);
  EXPECT_EQ(state().Top(), 0);
}

// Storing First adds Late as a second child in the middle of the walk. A count of 1 taken before
// the loop would end it after index 0; reading the count again reaches index 1 and stores Late.
TEST_F(HelperUiTest, FillLuaCompsReadsTheChildCountAgainEachStep) {
  Build("root", R"({"name": "Root", "children": [{"name": "First"}]})");
  auto* root = engine().Find("Root");
  // A table that adds a sibling when the first child is stored.
  Run(R"(
    t = setmetatable({}, {__newindex = function(tab, k, v)
      rawset(tab, k, v)
      if k == "First" then SceneObject("Late").transform:SetParent(root.transform) end
    end})
    Helper.FillLuaComps(root.transform, t)
  )");
  EXPECT_EQ(root->transform()->childCount(), 2);
  EXPECT_TRUE(Eval<bool>("rawget(t, 'Late') ~= nil"));
}

TEST_F(HelperUiTest, GetLuaFunctionCachesAndLooksAgainWhenMissing) {
  console.clear();
  EXPECT_FALSE(HelperUi::GetLuaFunction(std::nullopt));
  EXPECT_FALSE(HelperUi::GetLuaFunction("Later.Fn"));
  EXPECT_THAT(console, Contains("error: Helper.GetLuaFunction 目标函数找不到 Later.Fn"));
  EXPECT_FALSE(HelperUi::m_dictLuaFunc().contains("Later.Fn")) << "a miss is not cached";
  Run("Later = {Fn = function() return 1 end}");
  const lua::FunctionRef found = HelperUi::GetLuaFunction("Later.Fn");
  ASSERT_TRUE(found);
  Run("Later.Fn = function() return 2 end");
  EXPECT_EQ(HelperUi::GetLuaFunction("Later.Fn").Invoke<int>(), 1) << "the cached handle";
  EXPECT_FALSE(Eval<bool>("Helper.GetLuaFunction('Nope') ~= nil"));
}

// The cache outlives the Lua state, so an entry may belong to a closed one and must not be
// invoked. After Create the name is resolved in the new state and gives 2; after Destroy the
// cached entry no longer counts.
TEST_F(HelperUiTest, GetLuaFunctionReplacesHandlesOfAClosedState) {
  Run("function Fn() return 1 end");
  ASSERT_TRUE(HelperUi::GetLuaFunction("Fn"));
  ASSERT_TRUE(LuaManager::Instance().Create());  // closes the old state
  Run("function Fn() return 2 end");
  EXPECT_EQ(HelperUi::GetLuaFunction("Fn").Invoke<int>(), 2);
  LuaManager::Instance().Destroy();
  console.clear();
  EXPECT_FALSE(HelperUi::GetLuaFunction("Fn")) << "no state: nothing to find";
  EXPECT_THAT(console, Contains("error: Helper.GetLuaFunction 目标函数找不到 Fn"));
}

TEST_F(HelperUiTest, GetLuaFunctionReplacesAReleasedHandle) {
  Run("function Fn() return 1 end");
  HelperUi::GetLuaFunction("Fn");
  // This releases the handle held in the cache itself. A live entry would go on returning 1, but a
  // released one is looked up again and gives 3.
  HelperUi::m_dictLuaFunc()["Fn"].Release();
  Run("function Fn() return 3 end");
  EXPECT_EQ(HelperUi::GetLuaFunction("Fn").Invoke<int>(), 3);
}

// The result, given to `to` as its anchored position, puts the centres on each other.
TEST_F(HelperUiTest, UISwitchToRectTransformCentresOnTheSource) {
  // The pivots have to cancel out. With corner pivots, the 60 by 20 source has its centre 30 right
  // and 10 up of its pivot, and the 30 by 50 target has its pivot 15 right and 25 up of its
  // centre, so the target pivot belongs (45, 35) away from the source pivot.
  const struct {
    const char* what;
    platform::Vector2 fromPivot, toPivot, toAnchor;
    bool toUnderPanel;  // else a child of the canvas
  } cases[] = {
      {"centred pivots", {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, false},
      {"corner pivots", {0, 0}, {1, 1}, {0.5f, 0.5f}, false},
      {"anchored at the lower left", {0.5f, 1}, {0, 0.5f}, {0, 0}, false},
      {"under a moved panel", {0.2f, 0.7f}, {0.5f, 0}, {1, 1}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Build("canvas", R"({"name": "Canvas", "components": [{"type": "Canvas"}], "children": [
      {"name": "From", "position": [-120, 40, 0], "components": [{"type": "RectTransform",
         "fields": {"sizeDelta": [60, 20]}}]},
      {"name": "Panel", "position": [90, -70, 0], "components": [{"type": "RectTransform"}],
       "children": [{"name": "To", "components": [{"type": "RectTransform",
         "fields": {"sizeDelta": [30, 50]}}]}]},
      {"name": "To", "components": [{"type": "RectTransform", "fields": {"sizeDelta": [30, 50]}}]}
    ]})");
    auto* canvas = engine().Find("Canvas")->transform();
    auto* from = canvas->Find("From")->gameObject()->GetComponent<platform::RectTransform>();
    auto* to = canvas->Find(c.toUnderPanel ? "Panel/To" : "To")
                   ->gameObject()
                   ->GetComponent<platform::RectTransform>();
    from->set_pivot(c.fromPivot);
    to->set_pivot(c.toPivot);
    to->set_anchorMin(c.toAnchor);
    to->set_anchorMax(c.toAnchor);
    lua::Push(state().L(), from);
    lua_setglobal(state().L(), "from");
    lua::Push(state().L(), to);
    lua_setglobal(state().L(), "to");
    Run("to.anchoredPosition = Helper.UISwitchToRectTransform(from, to)");
    // The middle of two opposite corners does not depend on pivot or anchors, so the check does
    // not repeat the arithmetic under test.
    const auto centre = [](const platform::RectTransform* r) {
      const auto corners = r->GetWorldCorners();
      return platform::Vector2{(corners[0].x + corners[2].x) / 2,
                               (corners[0].y + corners[2].y) / 2};
    };
    EXPECT_NEAR(centre(to).x, centre(from).x, 1e-3);
    EXPECT_NEAR(centre(to).y, centre(from).y, 1e-3);
    // The next pass finds Canvas by name again and must not meet this one.
    engine().DestroyImmediate(engine().Find("Canvas"));
  }
}

TEST_F(HelperUiTest, LuaDataCompFromTemplatesAndScripts) {
  Build("root", R"({"name": "Root", "components": [{"type": "LuaDataComp",
    "fields": {"UID": "npc-7", "ID": 7}}]})");
  auto* data = engine().Find("Root")->GetComponent<LuaDataComp>();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->UID, "npc-7");
  // The script gets the same object, not a copy, so its writes show in data afterwards.
  lua::Push(state().L(), data);
  lua_setglobal(state().L(), "data");
  Run("assert(data.UID == 'npc-7' and data.ID == 7) data.UID = 'hero' data.ID = -2");
  EXPECT_EQ(data->UID, "hero");
  EXPECT_EQ(data->ID, -2);
  EXPECT_ANY_THROW(Run("data.ID = 'x'"));
}

}  // namespace
}  // namespace qorvale

/*
 * Tests the UI widgets as scripts see them. SetUp builds one canvas with a widget of each tested
 * kind and collects them in the Lua table w, keyed by object name. Most checks are Lua asserts run
 * through Check, which turns a script error into a test failure; user actions such as a click or
 * the end of an edit are raised from C++ on the same widgets, and their effects are read back
 * through Lua globals.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "platform/ui/Widgets.h"

namespace qorvale {
namespace {

using ::testing::HasSubstr;

class UiWidgetsScriptTest : public testing::UiScriptFixture {
 protected:
  // The base SetUp comes first because Build needs the Lua state it creates.
  void SetUp() override {
    UiScriptFixture::SetUp();
    Build("ui", R"({"name": "Ui", "components": [{"type": "Canvas"}], "children": [
      {"name": "Txt_Label", "components": [{"type": "Text", "fields": {
         "text": "Hi", "fontSize": 20, "alignment": "MiddleCenter", "font": "Noto"}}]},
      {"name": "Img_Icon", "components": [{"type": "Image", "fields": {
         "sprite": "icon", "fillAmount": 0.5, "type": "Filled"}}]},
      {"name": "RawImg_Bg", "components": [{"type": "RawImage", "fields": {
         "texture": "bg", "uvRect": [0, 0, 0.5, 0.5]}}]},
      {"name": "Sld_Bar", "components": [{"type": "Slider", "fields": {
         "minValue": 0, "maxValue": 10, "value": 4, "wholeNumbers": true}}]},
      {"name": "Btn_Ok", "components": [{"type": "Button"}]},
      {"name": "TogGup_Tabs", "components": [{"type": "ToggleGroup"}]},
      {"name": "Tog_A", "components": [{"type": "Toggle", "fields": {
         "group": {"ref": "TogGup_Tabs"}, "isOn": true}}]},
      {"name": "Tog_B", "components": [{"type": "Toggle", "fields": {
         "group": {"ref": "TogGup_Tabs"}}}]},
      {"name": "Inp_Name", "components": [{"type": "InputField", "fields": {
         "characterLimit": 4}}]}
    ]})");
    // No name starts with Dir_, so the widgets all land directly in w, without sub-tables.
    Run("w = {} Helper.FillLuaComps(ui.transform, w)");
  }
};

TEST_F(UiWidgetsScriptTest, TemplateFieldsReachScripts) {
  Check(R"(
    assert(w.Txt_Label.text == "Hi" and w.Txt_Label.fontSize == 20)
    assert(w.Txt_Label.alignment == TextAnchor.MiddleCenter and w.Txt_Label.font == "Noto")
    assert(w.Img_Icon.sprite == "icon" and w.Img_Icon.fillAmount == 0.5)
    assert(w.Img_Icon.type == Image.Type.Filled)
    assert(w.RawImg_Bg.texture == "bg" and w.RawImg_Bg.uvRect == Rect(0, 0, 0.5, 0.5))
    assert(w.Sld_Bar.value == 4 and w.Sld_Bar.maxValue == 10 and w.Sld_Bar.wholeNumbers)
    assert(w.Tog_A.isOn and not w.Tog_B.isOn and w.Tog_A.group == w.TogGup_Tabs)
    assert(w.Inp_Name.characterLimit == 4)
  )");
}

TEST_F(UiWidgetsScriptTest, PreferredWidthMeasuresTheLaidOutTextWithoutTags) {
  // The long brackets take the text as it is, so tags, quotes and real line breaks need no
  // escaping. The width is read after each assignment, so it has to follow the new text.
  const auto width = [this](const std::string& text) {
    Run("w.Txt_Label.text = [[" + text + "]]");
    return Eval<double>("w.Txt_Label.preferredWidth");
  };
  EXPECT_EQ(width(""), 0);
  EXPECT_NEAR(width("确定"), 40, 4) << "wide characters: about the font size each";
  // Each text measures as the one beside it.
  const struct {
    const char* text;
    const char* sameAs;
  } cases[] = {
      {"<color=#FF0000>ab</color><b>c</b>", "abc"},  // tags take no room (bold aside)
      {"ab\nabcdef", "abcdef"},                      // the widest line
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(width(c.text), width(c.sameAs), 2) << c.text;
  }
  EXPECT_GT(width("a<nope>"), width("a") + 20) << "not a tag: measured";
  EXPECT_GT(width("abcd"), width("ab") * 1.5);
}

// One function may be added twice and is then called twice, in the order of adding: a, b, a gives
// "aba". RemoveListener(a) takes out both entries, so the next Invoke adds only "b".
TEST_F(UiWidgetsScriptTest, ButtonListenersAddRemoveAndInvoke) {
  Check(R"(
    local calls = {}
    local function a() calls[#calls + 1] = "a" end
    local function b() calls[#calls + 1] = "b" end
    local click = w.Btn_Ok.onClick
    click:AddListener(a)
    click:AddListener(b)
    click:AddListener(a)
    click:Invoke()
    assert(table.concat(calls) == "aba", table.concat(calls))
    click:RemoveListener(a)
    click:Invoke()
    assert(table.concat(calls) == "abab", table.concat(calls))
    click:RemoveListener(function() end)  -- never added: nothing happens
    assert(click.listenerCount == 1)
    click:RemoveAllListeners()
    click:Invoke()
    assert(#calls == 4)
  )");
}

// The failing listener is added first, so ran reaches 1 only if the event goes on after the error.
// Click does not throw into C++; the error is counted and logged instead.
TEST_F(UiWidgetsScriptTest, AThrowingListenerIsAScriptErrorAndTheOthersRun) {
  Run(R"(
    ran = 0
    w.Btn_Ok.onClick:AddListener(function() error("boom") end)
    w.Btn_Ok.onClick:AddListener(function() ran = ran + 1 end)
  )");
  auto* button = engine().Find("Btn_Ok")->GetComponent<platform::Button>();
  button->Click();
  EXPECT_EQ(Eval<int>("ran"), 1);
  EXPECT_EQ(LuaManager::Instance().scriptErrorCount(), 1);
  bool logged = false;
  for (const auto& line : console) {
    logged = logged || line.find("boom") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

// The interactable flag is checked in Click, not in the event, so Invoke still reaches the
// listeners of a disabled button.
TEST_F(UiWidgetsScriptTest, ANonInteractableButtonIgnoresPresses) {
  Run("clicks = 0 w.Btn_Ok.onClick:AddListener(function() clicks = clicks + 1 end)");
  auto* button = engine().Find("Btn_Ok")->GetComponent<platform::Button>();
  button->Click();
  Run("w.Btn_Ok.interactable = false");
  button->Click();
  EXPECT_EQ(Eval<int>("clicks"), 1);
  Run("w.Btn_Ok.onClick:Invoke()");  // a script may still raise the event itself
  EXPECT_EQ(Eval<int>("clicks"), 2);
}

// The value starts at 4 in the range 0 to 10. Lowering maxValue to 8 pulls 10 down and reports it
// like an assignment, while SetValueWithoutNotify(2) stays silent. The normalized value is then (2
// - 0) / (8 - 0) = 0.25.
TEST_F(UiWidgetsScriptTest, SliderClampsRoundsAndReportsChanges) {
  Check(R"(
    local seen = {}
    w.Sld_Bar.onValueChanged:AddListener(function(v) seen[#seen + 1] = v end)
    w.Sld_Bar.value = 6.6      -- whole numbers: 7
    w.Sld_Bar.value = 7        -- no change, no report
    w.Sld_Bar.value = 25       -- clamped to 10
    w.Sld_Bar.maxValue = 8     -- the value follows the bound
    w.Sld_Bar:SetValueWithoutNotify(2)
    assert(table.concat(seen, ",") == "7,10,8", table.concat(seen, ","))
    assert(w.Sld_Bar.value == 2 and w.Sld_Bar.normalizedValue == 0.25)
  )");
}

// Turning b on first turns a off, and the listeners hear of it in that order. While allowSwitchOff
// is false, the group refuses to let its last active toggle go off.
TEST_F(UiWidgetsScriptTest, ToggleGroupKeepsOneOn) {
  Check(R"(
    local a, b, group = w.Tog_A, w.Tog_B, w.TogGup_Tabs
    local seen = {}
    a.onValueChanged:AddListener(function(on) seen[#seen + 1] = "a" .. tostring(on) end)
    b.onValueChanged:AddListener(function(on) seen[#seen + 1] = "b" .. tostring(on) end)
    b.isOn = true
    assert(b.isOn and not a.isOn)
    assert(table.concat(seen, " ") == "afalse btrue", table.concat(seen, " "))
    b.isOn = false             -- the one on cannot switch itself off
    assert(b.isOn and group:AnyTogglesOn())
    group.allowSwitchOff = true
    b.isOn = false
    assert(not b.isOn and not group:AnyTogglesOn())
    a.isOn = true
    group:SetAllTogglesOff()
    assert(not a.isOn)
    a.group = nil              -- alone again: no group decides for it
    a.isOn = true
    b.isOn = true
    assert(a.isOn and b.isOn)
  )");
}

TEST_F(UiWidgetsScriptTest, InputFieldLimitsFiltersAndReports) {
  // A limit of 0 means no limit, as the five characters of "-1235" show. Integer filtering keeps a
  // minus only in front, decimal filtering only the first point. Changing contentType filters the
  // present text too, which explains the empty entry between the two bars. The tables changed and
  // ended are globals because a later chunk still reads ended.
  Check(R"(
    local inp = w.Inp_Name
    changed, ended = {}, {}
    inp.onValueChanged:AddListener(function(t) changed[#changed + 1] = t end)
    inp.onEndEdit:AddListener(function(t) ended[#ended + 1] = t end)
    inp.text = "确定取消了"            -- four characters kept, not four bytes
    assert(inp.text == "确定取消", inp.text)
    inp.characterLimit = 0
    inp.contentType = InputField.ContentType.IntegerNumber
    assert(inp.text == "", inp.text)  -- nothing of it is a number
    inp.text = "-12a-3.5"
    assert(inp.text == "-1235", inp.text)
    inp.contentType = InputField.ContentType.DecimalNumber
    inp.text = "1.2.3"
    assert(inp.text == "1.23", inp.text)
    inp:SetTextWithoutNotify("9")
    assert(table.concat(changed, "|") == "确定取消||-1235|1.23", table.concat(changed, "|"))
    assert(#ended == 0)
  )");
  // Ending the edit reports the current text, even though "9" was set without notice.
  engine().Find("Inp_Name")->GetComponent<platform::InputField>()->EndEdit();
  EXPECT_EQ(Eval<std::string>("table.concat(ended)"), "9");
}

// A script can keep the event object longer than its button. Using it then has to raise a Lua
// error that says so, not reach into the destroyed widget.
TEST_F(UiWidgetsScriptTest, EventsOfADestroyedWidgetRaiseErrors) {
  Run("click = w.Btn_Ok.onClick");
  engine().DestroyImmediate(engine().Find("Btn_Ok"));
  try {
    Run("click:AddListener(function() end)");
    ADD_FAILURE() << "no error";
  } catch (const lua::LuaError& error) {
    EXPECT_THAT(error.message(), HasSubstr("destroyed"));
  }
}

}  // namespace
}  // namespace qorvale

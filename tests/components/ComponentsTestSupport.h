#pragma once

#include <string>

#include "platform/engine/Engine.h"
#include "platform/engine/Transform.h"
#include "platform/ui/EventSystem.h"
#include "platform/ui/RectTransform.h"
#include "script/UiTestSupport.h"

namespace qorvale::testing {

// A script state with a screen-space canvas; the pointer is driven frame by frame and the
// scripts write what their callbacks saw into the global list `seen`.
class ComponentsFixture : public UiScriptFixture {
 protected:
  void SetUp() override {
    UiScriptFixture::SetUp();
    Run("seen = {}  function note(text) seen[#seen + 1] = text end");
  }

  // A widget with an image spanning [x, x + w] × [y, y + h] on the screen, published as a
  // global of its name under a canvas of its own (drawn over the canvases made before).
  platform::SceneObject* Widget(const std::string& name, float x, float y, float w, float h,
                                const std::string& components = "") {
    platform::SceneObject* canvas = Build("__canvas", R"({"name": "Canvas", "components": [
      {"type": "Canvas"}], "children": [{"name": ")" + name +
                                                          R"(", "components": [
        {"type": "RectTransform"}, {"type": "Image"})" + components +
                                                          "]}]}");
    platform::SceneObject* widget = canvas->transform()->GetChild(0)->gameObject();
    auto* rect = widget->GetComponent<platform::RectTransform>();
    rect->set_anchorMin({0, 0});
    rect->set_anchorMax({0, 0});
    rect->set_pivot({0, 0});
    rect->set_sizeDelta({w, h});
    rect->set_anchoredPosition({x, y});
    lua::Push(state().L(), widget);
    lua_setglobal(state().L(), name.c_str());
    return widget;
  }

  void Frame() { engine().RunFrame(); }
  void Press(float x, float y) {
    engine().input().InjectPointerDown({x, y});
    Frame();
  }
  void MoveTo(float x, float y) {
    engine().input().InjectPointerMove({x, y});
    Frame();
  }
  void Release(float x, float y) {
    engine().input().InjectPointerUp({x, y});
    Frame();
  }
  void Click(float x, float y) {
    Press(x, y);
    Release(x, y);
  }

  // What the callbacks noted since the last call, joined by spaces.
  std::string Seen() {
    const auto text = Eval<std::string>("table.concat(seen, ' ')");
    Run("seen = {}");
    return text;
  }
};

}  // namespace qorvale::testing

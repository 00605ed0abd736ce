#include "platform/ui/WidgetComponents.h"

#include "platform/ui/Widgets.h"

namespace qorvale::platform::ui {

void Register(ComponentRegistry& registry) {
  registry.Register<Text>("Text")
      .Field("text", [](Text& c, const FieldValue& v) { c.set_text(v.AsString()); })
      .Field("color", [](Text& c, const FieldValue& v) { c.set_color(v.AsColor()); });
  registry.Register<Image>("Image").Field(
      "color", [](Image& c, const FieldValue& v) { c.set_color(v.AsColor()); });
  registry.Register<RawImage>("RawImage").Field("texture", [](RawImage& c, const FieldValue& v) {
    c.set_texture(v.AsString());
  });
  registry.Register<Slider>("Slider").Field(
      "value", [](Slider& c, const FieldValue& v) { c.set_value(v.AsFloat()); });
  registry.Register<Button>("Button");
}

}  // namespace qorvale::platform::ui

/*
 * Makes the UI components known to a ComponentRegistry by name, each with the named fields that
 * data may set. A field is a small function that converts a FieldValue and hands the result to the
 * component's own setter, so effects such as the relayout in RectTransform happen as they do for
 * calls from code. Register is the way in and runs the layout part, then the widgets. The
 * conversion helpers are shared by both parts, and a bad enumeration value ends in an AssetError.
 */
#include "platform/ui/WidgetComponents.h"

#include <array>
#include <string_view>
#include <utility>

#include "platform/registry/Json.h"
#include "platform/ui/EventTrigger.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Widgets.h"

namespace qorvale::platform::ui {

namespace {

Vector2 AsVector2(const FieldValue& v) {
  const auto n = json_input::Numbers(v.json(), 2, "the value");
  return {n[0], n[1]};
}

Rect AsRect(const FieldValue& v) {
  const auto n = json_input::Numbers(v.json(), 4, "the value");
  // The four numbers are x, y, width and height, in that order.
  return {n[0], n[1], n[2], n[3]};
}

// An enumeration value given by its name or its number.
template <class E, std::size_t N>
E AsEnum(const FieldValue& v, const std::array<std::string_view, N>& names) {
  // A string must match a name exactly, case included, and its index becomes the enumeration
  // value: "Sliced" is at index 1 of kImageTypes and gives ImageType 1. Each table must therefore
  // list its enumerators in order, from 0 and without gaps.
  if (v.json().is_string()) {
    const std::string name = v.AsString();
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == name) {
        return static_cast<E>(i);
      }
    }
    throw AssetError("'" + name + "' is no value of the enumeration");
  }
  const int number = v.AsInt();
  // The table's length sets the range: with the four names of kImageTypes, 3 is accepted and 4
  // throws.
  if (number < 0 || static_cast<std::size_t>(number) >= N) {
    throw AssetError("the value must be from 0 to " + std::to_string(N - 1));
  }
  return static_cast<E>(number);
}

// The index is row * 3 + column, so "MiddleRight" is 1 * 3 + 2 = 5.
constexpr std::array<std::string_view, 9> kTextAnchors{"UpperLeft",  "UpperCenter",  "UpperRight",
                                                       "MiddleLeft", "MiddleCenter", "MiddleRight",
                                                       "LowerLeft",  "LowerCenter",  "LowerRight"};
constexpr std::array<std::string_view, 4> kImageTypes{"Simple", "Sliced", "Tiled", "Filled"};
// Data may hold the number instead of the name, so a name inserted before others would change what
// stored numbers mean.
constexpr std::array<std::string_view, 10> kContentTypes{
    "Standard", "Autocorrected", "IntegerNumber", "DecimalNumber", "Alphanumeric",
    "Name",     "EmailAddress",  "Password",      "Pin",           "Custom"};

void RegisterLayout(ComponentRegistry& registry) {
  // Anchors and pivot keep the anchored position, so the field order does not matter.
  registry.Register<RectTransform>("RectTransform")
      .Field("anchorMin",
             [](RectTransform& c, const FieldValue& v) { c.set_anchorMin(AsVector2(v)); })
      .Field("anchorMax",
             [](RectTransform& c, const FieldValue& v) { c.set_anchorMax(AsVector2(v)); })
      .Field("pivot", [](RectTransform& c, const FieldValue& v) { c.set_pivot(AsVector2(v)); })
      .Field("sizeDelta",
             [](RectTransform& c, const FieldValue& v) { c.set_sizeDelta(AsVector2(v)); })
      .Field("anchoredPosition",
             [](RectTransform& c, const FieldValue& v) { c.set_anchoredPosition(AsVector2(v)); });
  // There are no fields here because FitScreen sets the anchors, pivot, size and position of the
  // RectTransform beside it, replacing what they held before.
  registry.Register<Canvas>("Canvas");
}

// Adds the field shared by the widgets that can be switched off, and returns the registration so
// that a caller can chain its own fields. T must have set_interactable.
template <class T>
ComponentRegistry::Registration<T>& Interactable(ComponentRegistry::Registration<T>& type) {
  return type.Field("interactable",
                    [](T& c, const FieldValue& v) { c.set_interactable(v.AsBool()); });
}

// The same for graphics, with set_raycastTarget. A graphic with this off is passed over by the
// pointer's search, so what lies beneath it can be hit.
template <class T>
ComponentRegistry::Registration<T>& RaycastTarget(ComponentRegistry::Registration<T>& type) {
  return type.Field("raycastTarget",
                    [](T& c, const FieldValue& v) { c.set_raycastTarget(v.AsBool()); });
}

void RegisterWidgets(ComponentRegistry& registry) {
  // The registration is held in a local that RaycastTarget takes by non-const reference; the chain
  // goes on from the reference it returns.
  auto text = registry.Register<Text>("Text");
  RaycastTarget(text)
      .Field("text", [](Text& c, const FieldValue& v) { c.set_text(v.AsString()); })
      .Field("color", [](Text& c, const FieldValue& v) { c.set_color(v.AsColor()); })
      .Field("font", [](Text& c, const FieldValue& v) { c.set_font(v.AsString()); })
      .Field("fontSize", [](Text& c, const FieldValue& v) { c.set_fontSize(v.AsInt()); })
      .Field("alignment", [](Text& c, const FieldValue& v) {
        // The enumeration is named because it appears only in the return type of AsEnum; the table
        // supplies the length.
        c.set_alignment(AsEnum<TextAnchor>(v, kTextAnchors));
      });
  auto image = registry.Register<Image>("Image");
  RaycastTarget(image)
      .Field("sprite", [](Image& c, const FieldValue& v) { c.set_sprite(v.AsString()); })
      .Field("color", [](Image& c, const FieldValue& v) { c.set_color(v.AsColor()); })
      .Field("fillAmount", [](Image& c, const FieldValue& v) { c.set_fillAmount(v.AsFloat()); })
      .Field("type",
             [](Image& c, const FieldValue& v) { c.set_type(AsEnum<ImageType>(v, kImageTypes)); });
  auto rawImage = registry.Register<RawImage>("RawImage");
  RaycastTarget(rawImage)
      .Field("texture", [](RawImage& c, const FieldValue& v) { c.set_texture(v.AsString()); })
      .Field("color", [](RawImage& c, const FieldValue& v) { c.set_color(v.AsColor()); })
      .Field("uvRect", [](RawImage& c, const FieldValue& v) { c.set_uvRect(AsRect(v)); });
  // Templates apply fields in name order: the bounds come before the value they clamp.
  auto slider = registry.Register<Slider>("Slider");
  // The order of these calls does not decide the order of setting. By name it is interactable,
  // maxValue, minValue, value, wholeNumbers, so the value arrives before wholeNumbers does.
  Interactable(slider)
      .Field("maxValue", [](Slider& c, const FieldValue& v) { c.set_maxValue(v.AsFloat()); })
      .Field("minValue", [](Slider& c, const FieldValue& v) { c.set_minValue(v.AsFloat()); })
      .Field("wholeNumbers", [](Slider& c, const FieldValue& v) { c.set_wholeNumbers(v.AsBool()); })
      .Field("value", [](Slider& c, const FieldValue& v) { c.set_value(v.AsFloat()); });
  auto button = registry.Register<Button>("Button");
  Interactable(button);
  auto toggle = registry.Register<Toggle>("Toggle");
  // By name, group comes before isOn, so a template puts the toggle in its group before switching
  // it on or off.
  Interactable(toggle)
      .Field("isOn", [](Toggle& c, const FieldValue& v) { c.set_isOn(v.AsBool()); })
      .Field("group",
             [](Toggle& c, const FieldValue& v) { c.set_group(v.AsComponent<ToggleGroup>()); });
  // No fields: entries are added in code through AddEntry.
  registry.Register<EventTrigger>("EventTrigger");
  registry.Register<ToggleGroup>("ToggleGroup")
      .Field("allowSwitchOff",
             [](ToggleGroup& c, const FieldValue& v) { c.set_allowSwitchOff(v.AsBool()); });
  auto input = registry.Register<InputField>("InputField");
  // By name, characterLimit and contentType come before text, so a template's text is set with
  // both already in place.
  Interactable(input)
      .Field("text", [](InputField& c, const FieldValue& v) { c.set_text(v.AsString()); })
      .Field("characterLimit",
             [](InputField& c, const FieldValue& v) { c.set_characterLimit(v.AsInt()); })
      .Field("contentType", [](InputField& c, const FieldValue& v) {
        c.set_contentType(AsEnum<ContentType>(v, kContentTypes));
      });
}

}  // namespace

// The one function here with external linkage; a new UI component gets its name and fields in one
// of these two helpers.
void Register(ComponentRegistry& registry) {
  RegisterLayout(registry);
  RegisterWidgets(registry);
}

}  // namespace qorvale::platform::ui

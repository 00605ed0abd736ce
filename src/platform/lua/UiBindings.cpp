/*
 * Registers the UI classes, events and enums with a Lua state, so that scripts can read and change
 * widgets and listen to them. Register runs the groups for layout, pictures and controls in turn.
 * RegisterEvent is instantiated once for each argument list; a script function arrives as a
 * ScriptListener, whose handle the event's callback keeps and calls, while its key lets
 * RemoveListener find it. The Convert specializations carry listeners into C++ and corner arrays
 * out to scripts. Widget properties forward to the C++ getters and setters, and the event
 * properties hand out the widget's own event object.
 */
#include "platform/lua/UiBindings.h"

#include <array>
#include <string>

#include "platform/engine/Transform.h"
#include "platform/lua/AssetBindings.h"
#include "platform/ui/EventData.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Widgets.h"

namespace qorvale::platform::ui {

namespace {

// A script function given as a listener, with its identity, by which RemoveListener
// finds it again.
struct ScriptListener {
  // The callback made in AddListener holds a copy, which keeps the function alive for as long as
  // that callback exists.
  lua::FunctionRef function;
  // The address of the Lua function value. Two closures made from the same source text differ, so
  // a script must keep the function it added and pass that one to RemoveListener.
  const void* key = nullptr;
};

using Corners = std::array<Vector3, 4>;

}  // namespace

}  // namespace qorvale::platform::ui

namespace qorvale::lua {

// Has Get but no Push: listeners go from scripts into C++ only. The type test is strict, so nil or
// a table with a __call metamethod is refused.
template <>
struct Convert<platform::ui::ScriptListener> {
  static constexpr const char* kScriptType = "function";
  static platform::ui::ScriptListener Get(lua_State* L, int index) {
    if (!Is(L, index)) detail::ThrowExpected(L, index, "function");
    // Handle and key come from the same stack slot. While the handle lives the function cannot be
    // collected, so no other value can take over the address used as key.
    return {FunctionRef::FromStack(L, index), lua_topointer(L, index)};
  }
  static bool Is(lua_State* L, int index) { return lua_type(L, index) == LUA_TFUNCTION; }
};

// Four corners as the array scripts index from 1.
template <>
struct Convert<platform::ui::Corners> {
  static constexpr const char* kScriptType = "Vector3[]";
  // Leaves one new table on the stack; the corner at C++ index 0 becomes element 1 and the one at
  // index 3 element 4.
  static void Push(lua_State* L, const platform::ui::Corners& corners) {
    lua_createtable(L, 4, 0);
    for (int i = 0; i < 4; ++i) {
      Converter<platform::Vector3>::Push(L, corners[static_cast<std::size_t>(i)]);
      lua_rawseti(L, -2, i + 1);
    }
  }
};

}  // namespace qorvale::lua

namespace qorvale::platform::ui {

namespace {

// Args sets both the listener's parameters and those of Invoke: for UiEventFloat a script calls
// Invoke with one number, and a listener is called with one. Every argument list is a C++ type of
// its own and so needs its own name.
template <class... Args>
void RegisterEvent(lua::State& state, const char* name) {
  using Event = UiEvent<Args...>;
  state.template Class<Event>(name)
      .template Base<Object>()
      .Method("AddListener",
              [](Event& e, const ScriptListener& listener) {
                e.AddListener(
                    [function = listener.function](Args... args) {
                      // A handle tests as none once its state is closed, so an event that outlives
                      // the state skips its script listeners instead of calling into a closed
                      // state.
                      if (function) {
                        function.Call(args...);
                      }
                    },
                    listener.key);
              })
      .Method("RemoveListener",
              [](Event& e, const ScriptListener& listener) { e.RemoveListener(listener.key); })
      .Method("RemoveAllListeners", [](Event& e) { e.RemoveAllListeners(); })
      .Method("Invoke", [](Event& e, Args... args) { e.Invoke(args...); })
      .Property("listenerCount", [](Event& e) { return e.listenerCount(); });
}

// position, localPosition and localScale act on r.transform(), the other setters on the
// RectTransform itself. rect and the corner methods are registered without a way to write.
void RegisterLayout(lua::State& state) {
  using R = RectTransform;
  state.Class<R>("RectTransform")
      .Base<Component>()
      .Property("anchorMin", &R::anchorMin, [](R& r, const Vector2& v) { r.set_anchorMin(v); })
      .Property("anchorMax", &R::anchorMax, [](R& r, const Vector2& v) { r.set_anchorMax(v); })
      .Property("pivot", &R::pivot, [](R& r, const Vector2& v) { r.set_pivot(v); })
      .Property("sizeDelta", &R::sizeDelta, [](R& r, const Vector2& v) { r.set_sizeDelta(v); })
      .Property("anchoredPosition", &R::anchoredPosition,
                [](R& r, const Vector2& v) { r.set_anchoredPosition(v); })
      .Property("offsetMin", &R::offsetMin, [](R& r, const Vector2& v) { r.set_offsetMin(v); })
      .Property("offsetMax", &R::offsetMax, [](R& r, const Vector2& v) { r.set_offsetMax(v); })
      .Property("rect", &R::rect)
      // The transform's pose, as on a transform, since scripts move UI objects through it.
      .Property(
          "position", [](R& r) { return r.transform()->position(); },
          [](R& r, const Vector3& p) { r.transform()->set_position(p); })
      .Property(
          "localPosition", [](R& r) { return r.transform()->localPosition(); },
          [](R& r, const Vector3& p) { r.transform()->set_localPosition(p); })
      .Property(
          "localScale", [](R& r) { return r.transform()->localScale(); },
          [](R& r, const Vector3& s) { r.transform()->set_localScale(s); })
      .Method("SetSizeWithCurrentAnchors",
              [](R& r, R::Axis axis, float size) { r.SetSizeWithCurrentAnchors(axis, size); })
      .Method("GetLocalCorners", [](R& r) { return r.GetLocalCorners(); })
      .Method("GetWorldCorners", [](R& r) { return r.GetWorldCorners(); });
  state.Enum<R::Axis>("RectTransform.Axis")
      .Value("Horizontal", R::Axis::Horizontal)
      .Value("Vertical", R::Axis::Vertical);
  // Adds nothing of its own, so scripts see a Canvas with the members of Component.
  state.Class<Canvas>("Canvas").Base<Component>();
}

void RegisterPictures(lua::State& state) {
  // Shared by Text, Image and RawImage through Base; color is not part of it, so each of the three
  // registers its own.
  state.Class<Graphic>("Graphic").Base<Component>().Property(
      "raycastTarget", &Graphic::raycastTarget,
      [](Graphic& g, bool target) { g.set_raycastTarget(target); });
  state.Class<Text>("Text")
      .Base<Graphic>()
      .Property("text", &Text::text, [](Text& t, const std::string& s) { t.set_text(s); })
      .Property("color", &Text::color, [](Text& t, const Color& c) { t.set_color(c); })
      .Property("font", &Text::font, [](Text& t, const std::string& f) { t.set_font(f); })
      .Property("fontSize", &Text::fontSize, [](Text& t, int size) { t.set_fontSize(size); })
      .Property("alignment", &Text::alignment, [](Text& t, TextAnchor a) { t.set_alignment(a); })
      .Property("preferredWidth", &Text::preferredWidth)
      .Property("preferredHeight", &Text::preferredHeight);
  // Scripts see only the names listed, so a new enumerator must be added here as well; the same
  // holds for the other enums.
  state.Enum<TextAnchor>("TextAnchor")
      .Value("UpperLeft", TextAnchor::UpperLeft)
      .Value("UpperCenter", TextAnchor::UpperCenter)
      .Value("UpperRight", TextAnchor::UpperRight)
      .Value("MiddleLeft", TextAnchor::MiddleLeft)
      .Value("MiddleCenter", TextAnchor::MiddleCenter)
      .Value("MiddleRight", TextAnchor::MiddleRight)
      .Value("LowerLeft", TextAnchor::LowerLeft)
      .Value("LowerCenter", TextAnchor::LowerCenter)
      .Value("LowerRight", TextAnchor::LowerRight);

  // Reading and writing sprite differ in type: the setter takes an AssetName and passes on just
  // its name, so after a Sprite is assigned the property still reads as a name.
  state.Class<Image>("Image")
      .Base<Graphic>()
      .Property("sprite", &Image::sprite,
                [](Image& i, const AssetName& s) { i.set_sprite(s.name); })
      .Doc("the sprite's name; a Sprite may be assigned")
      .Property("color", &Image::color, [](Image& i, const Color& c) { i.set_color(c); })
      .Property("fillAmount", &Image::fillAmount, [](Image& i, float a) { i.set_fillAmount(a); })
      .Property("type", &Image::type, [](Image& i, ImageType t) { i.set_type(t); });
  state.Enum<ImageType>("Image.Type")
      .Value("Simple", ImageType::Simple)
      .Value("Sliced", ImageType::Sliced)
      .Value("Tiled", ImageType::Tiled)
      .Value("Filled", ImageType::Filled);

  state.Class<RawImage>("RawImage")
      .Base<Graphic>()
      .Property("texture", &RawImage::texture,
                [](RawImage& i, const AssetName& t) { i.set_texture(t.name); })
      .Doc("the texture's name; a Texture may be assigned")
      .Property("color", &RawImage::color, [](RawImage& i, const Color& c) { i.set_color(c); })
      .Property("uvRect", &RawImage::uvRect, [](RawImage& i, const Rect& r) { i.set_uvRect(r); });
}

void RegisterControls(lua::State& state) {
  RegisterEvent<>(state, "UiEvent");
  RegisterEvent<float>(state, "UiEventFloat");
  RegisterEvent<bool>(state, "UiEventBool");
  RegisterEvent<std::string>(state, "UiEventString");
  RegisterEvent<PointerEventData*>(state, "EventTrigger.TriggerEvent");

  state.Class<Selectable>("Selectable")
      .Base<Component>()
      .Property("interactable", &Selectable::interactable,
                [](Selectable& s, bool on) { s.set_interactable(on); })
      .Method("IsInteractable", &Selectable::IsInteractable);

  // onValueChanged returns the address of the slider's own event, so AddListener acts on the
  // widget and not on a copy; the event properties of the other controls work alike.
  state.Class<Slider>("Slider")
      .Base<Selectable>()
      .Property("value", &Slider::value, [](Slider& s, float v) { s.set_value(v); })
      .Property("minValue", &Slider::minValue, [](Slider& s, float v) { s.set_minValue(v); })
      .Property("maxValue", &Slider::maxValue, [](Slider& s, float v) { s.set_maxValue(v); })
      .Property("wholeNumbers", &Slider::wholeNumbers,
                [](Slider& s, bool whole) { s.set_wholeNumbers(whole); })
      .Property("normalizedValue", &Slider::normalizedValue)
      .Property("onValueChanged", [](Slider& s) { return &s.onValueChanged(); })
      .Method("SetValueWithoutNotify", [](Slider& s, float v) { s.SetValueWithoutNotify(v); });

  state.Class<Button>("Button").Base<Selectable>().Property("onClick",
                                                            [](Button& b) { return &b.onClick(); });

  state.Class<Toggle>("Toggle")
      .Base<Selectable>()
      .Property("isOn", &Toggle::isOn, [](Toggle& t, bool on) { t.set_isOn(on); })
      .Property("group", &Toggle::group, [](Toggle& t, ToggleGroup* g) { t.set_group(g); })
      .Property("onValueChanged", [](Toggle& t) { return &t.onValueChanged(); })
      .Method("SetIsOnWithoutNotify", [](Toggle& t, bool on) { t.SetIsOnWithoutNotify(on); });

  state.Class<ToggleGroup>("ToggleGroup")
      .Base<Component>()
      .Property("allowSwitchOff", &ToggleGroup::allowSwitchOff,
                [](ToggleGroup& g, bool allow) { g.set_allowSwitchOff(allow); })
      .Method("AnyTogglesOn", &ToggleGroup::AnyTogglesOn)
      .Method("SetAllTogglesOff", [](ToggleGroup& g) { g.SetAllTogglesOff(); })
      .Method("NotifyToggleOn", [](ToggleGroup& g, Toggle* t) {
        // The argument arrives as a pointer, but ToggleGroup takes a reference; a null one is
        // ignored, since dereferencing it would be undefined behavior.
        if (t != nullptr) {
          g.NotifyToggleOn(*t);
        }
      });

  using I = InputField;
  state.Class<I>("InputField")
      .Base<Selectable>()
      .Property("text", &I::text, [](I& i, const std::string& t) { i.set_text(t); })
      .Property("characterLimit", &I::characterLimit,
                [](I& i, int limit) { i.set_characterLimit(limit); })
      .Property("contentType", &I::contentType, [](I& i, ContentType t) { i.set_contentType(t); })
      .Property("onValueChanged", [](I& i) { return &i.onValueChanged(); })
      .Property("onEndEdit", [](I& i) { return &i.onEndEdit(); })
      .Method("SetTextWithoutNotify",
              [](I& i, const std::string& t) { i.SetTextWithoutNotify(t); });
  state.Enum<ContentType>("InputField.ContentType")
      .Value("Standard", ContentType::Standard)
      .Value("Autocorrected", ContentType::Autocorrected)
      .Value("IntegerNumber", ContentType::IntegerNumber)
      .Value("DecimalNumber", ContentType::DecimalNumber)
      .Value("Alphanumeric", ContentType::Alphanumeric)
      .Value("Name", ContentType::Name)
      .Value("EmailAddress", ContentType::EmailAddress)
      .Value("Password", ContentType::Password)
      .Value("Pin", ContentType::Pin)
      .Value("Custom", ContentType::Custom);
}

}  // namespace

// Throws std::logic_error on a disposed state, since Class and Enum go through State::registry().
// Graphic is registered before the classes that name it as base, and so is Selectable.
void Register(lua::State& state) {
  RegisterLayout(state);
  RegisterPictures(state);
  RegisterControls(state);
}

}  // namespace qorvale::platform::ui

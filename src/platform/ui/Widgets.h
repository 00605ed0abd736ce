#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/Component.h"
#include "platform/engine/Math.h"
#include "platform/engine/Object.h"
#include "platform/ui/EventData.h"
#include "platform/ui/UiEvent.h"

namespace qorvale::platform {

// The widgets of the headless UI: components holding what a renderer would draw. Pictures
// are named by the asset they come from (a sprite or texture name).

enum class TextAnchor {
  UpperLeft = 0,
  UpperCenter = 1,
  UpperRight = 2,
  MiddleLeft = 3,
  MiddleCenter = 4,
  MiddleRight = 5,
  LowerLeft = 6,
  LowerCenter = 7,
  LowerRight = 8,
};

// A picture of the UI. The event system's ray casts see it while raycastTarget is set.
class Graphic : public Component {
 public:
  bool raycastTarget() const { return raycastTarget_; }
  void set_raycastTarget(bool target) { raycastTarget_ = target; }
  const char* TypeName() const override { return "Graphic"; }

 private:
  bool raycastTarget_ = true;
};

// A line of text; rich-text tags ("<color=#RRGGBB>...</color>", <b>, <i>, <size=N>) are kept
// in the text and interpreted by whoever shows it.
class Text : public Graphic {
 public:
  const std::string& text() const { return text_; }
  void set_text(std::string text) { text_ = std::move(text); }
  const Color& color() const { return color_; }
  void set_color(const Color& color) { color_ = color; }
  const std::string& font() const { return font_; }
  void set_font(std::string font) { font_ = std::move(font); }
  int fontSize() const { return fontSize_; }
  // Sizes below 1 are taken as 1.
  void set_fontSize(int size) { fontSize_ = size < 1 ? 1 : size; }
  TextAnchor alignment() const { return alignment_; }
  void set_alignment(TextAnchor alignment) { alignment_ = alignment; }

  // Width and height the text needs on one line per line break, without its rich-text
  // tags: from the engine's text measurer when one is set (the renderer's layout), else with
  // a fixed advance: half the font size per character, the whole font size for wide (CJK,
  // full-width) characters; a line is the font size high.
  float preferredWidth() const;
  float preferredHeight() const;

  const char* TypeName() const override { return "Text"; }

 private:
  std::string text_;
  std::string font_;
  Color color_{1, 1, 1, 1};
  int fontSize_ = 14;
  TextAnchor alignment_ = TextAnchor::UpperLeft;
};

// Measures text the way it is drawn. Lives in ui so that widgets can measure without
// knowing who draws them; the renderer sets one per engine.
class TextMeasurer {
 public:
  virtual Vector2 Measure(const Text& text) const = 0;

 protected:
  ~TextMeasurer() = default;
};

// The engine's text measurer (Engine::Extension); none until a renderer sets it.
struct TextMeasurement {
  explicit TextMeasurement(Engine& /*engine*/) {}
  const TextMeasurer* measurer = nullptr;
};

enum class ImageType { Simple = 0, Sliced = 1, Tiled = 2, Filled = 3 };

// A tinted sprite; fillAmount (0 to 1) is how much of a Filled image shows.
class Image : public Graphic {
 public:
  const std::string& sprite() const { return sprite_; }
  void set_sprite(std::string sprite) { sprite_ = std::move(sprite); }
  const Color& color() const { return color_; }
  void set_color(const Color& color) { color_ = color; }
  float fillAmount() const { return fillAmount_; }
  void set_fillAmount(float amount);
  ImageType type() const { return type_; }
  void set_type(ImageType type) { type_ = type; }
  const char* TypeName() const override { return "Image"; }

 private:
  std::string sprite_;
  Color color_{1, 1, 1, 1};
  float fillAmount_ = 1;
  ImageType type_ = ImageType::Simple;
};

// An image showing a texture given by name (the texture asset it was loaded from); uvRect
// is the part of the texture shown, in texture coordinates.
class RawImage : public Graphic {
 public:
  const std::string& texture() const { return texture_; }
  void set_texture(std::string texture) { texture_ = std::move(texture); }
  const Color& color() const { return color_; }
  void set_color(const Color& color) { color_ = color; }
  const Rect& uvRect() const { return uvRect_; }
  void set_uvRect(const Rect& rect) { uvRect_ = rect; }
  const char* TypeName() const override { return "RawImage"; }

 private:
  std::string texture_;
  Color color_{1, 1, 1, 1};
  Rect uvRect_{0, 0, 1, 1};
};

// What a user can operate; a widget that is not interactable ignores presses.
class Selectable : public Component {
 public:
  bool interactable() const { return interactable_; }
  void set_interactable(bool interactable) { interactable_ = interactable; }
  bool IsInteractable() const { return interactable_ && isActiveAndEnabled(); }
  const char* TypeName() const override { return "Selectable"; }

 private:
  bool interactable_ = true;
};

// A bar with a value between its minimum and maximum (0 and 1 by default). Every change of
// the value, through the setter or the bounds, is reported to onValueChanged.
class Slider : public Selectable {
 public:
  float value() const { return value_; }
  void set_value(float value) { Set(value, true); }
  void SetValueWithoutNotify(float value) { Set(value, false); }
  float minValue() const { return min_; }
  void set_minValue(float value);
  float maxValue() const { return max_; }
  void set_maxValue(float value);
  bool wholeNumbers() const { return wholeNumbers_; }
  void set_wholeNumbers(bool whole);
  // The value from 0 at the minimum to 1 at the maximum.
  float normalizedValue() const;
  UiEvent<float>& onValueChanged() { return *onValueChanged_; }
  const char* TypeName() const override { return "Slider"; }

 private:
  void Set(float value, bool notify);

  float value_ = 0;
  float min_ = 0;
  float max_ = 1;
  bool wholeNumbers_ = false;
  std::shared_ptr<UiEvent<float>> onValueChanged_ = std::make_shared<UiEvent<float>>(*this);
};

// A button; Click() is what a press does (a pointer click, the terminal front end, tests).
class Button : public Selectable, public IPointerClickHandler {
 public:
  void OnPointerClick(PointerEventData&) override { Click(); }
  UiEvent<>& onClick() { return *onClick_; }
  void Click() {
    if (IsInteractable()) {
      onClick_->Invoke();
    }
  }
  const char* TypeName() const override { return "Button"; }

 private:
  std::shared_ptr<UiEvent<>> onClick_ = std::make_shared<UiEvent<>>(*this);
};

class ToggleGroup;

// An on/off switch, maybe one of a group of which at most one is on.
class Toggle : public Selectable, public IPointerClickHandler {
 public:
  void OnPointerClick(PointerEventData&) override { Click(); }
  bool isOn() const { return isOn_; }
  void set_isOn(bool on) { Set(on, true); }
  void SetIsOnWithoutNotify(bool on) { Set(on, false); }
  ToggleGroup* group() const { return group_.Get(); }
  // Joins the group (leaving the one before); a toggle that is on turns the others off.
  void set_group(ToggleGroup* group);
  // What a press does: flips the switch.
  void Click() {
    if (IsInteractable()) {
      set_isOn(!isOn_);
    }
  }
  UiEvent<bool>& onValueChanged() { return *onValueChanged_; }
  const char* TypeName() const override { return "Toggle"; }

 protected:
  void OnDestroy() override { set_group(nullptr); }

 private:
  void Set(bool on, bool notify);

  bool isOn_ = false;
  Ref<ToggleGroup> group_;
  std::shared_ptr<UiEvent<bool>> onValueChanged_ = std::make_shared<UiEvent<bool>>(*this);
};

// Keeps at most one of its toggles on; without allowSwitchOff the one that is on cannot be
// switched off by itself.
class ToggleGroup : public Component {
 public:
  bool allowSwitchOff() const { return allowSwitchOff_; }
  void set_allowSwitchOff(bool allow) { allowSwitchOff_ = allow; }
  bool AnyTogglesOn() const;
  std::vector<Toggle*> ActiveToggles() const;
  // Switches every toggle of the group off, whatever allowSwitchOff says.
  void SetAllTogglesOff();
  // Turns every other toggle of the group off.
  void NotifyToggleOn(Toggle& toggle);
  const char* TypeName() const override { return "ToggleGroup"; }

 private:
  friend class Toggle;
  void Add(Toggle& toggle);
  void Remove(Toggle& toggle);

  bool allowSwitchOff_ = false;
  std::vector<Ref<Toggle>> toggles_;
};

enum class ContentType {
  Standard = 0,
  Autocorrected = 1,
  IntegerNumber = 2,
  DecimalNumber = 3,
  Alphanumeric = 4,
  Name = 5,
  EmailAddress = 6,
  Password = 7,
  Pin = 8,
  Custom = 9,
};

// A one-line text entry. Text is cut to characterLimit characters (0: no limit) and, for
// the number, alphanumeric and pin types, stripped of characters the type does not take.
class InputField : public Selectable {
 public:
  const std::string& text() const { return text_; }
  void set_text(const std::string& text) { Set(text, true); }
  void SetTextWithoutNotify(const std::string& text) { Set(text, false); }
  int characterLimit() const { return characterLimit_; }
  void set_characterLimit(int limit);
  ContentType contentType() const { return contentType_; }
  void set_contentType(ContentType type);
  // What finishing an entry does (enter, leaving the field): reports the text.
  void EndEdit() { onEndEdit_->Invoke(text_); }
  UiEvent<std::string>& onValueChanged() { return *onValueChanged_; }
  UiEvent<std::string>& onEndEdit() { return *onEndEdit_; }
  const char* TypeName() const override { return "InputField"; }

 private:
  void Set(const std::string& text, bool notify);

  std::string text_;
  int characterLimit_ = 0;
  ContentType contentType_ = ContentType::Standard;
  std::shared_ptr<UiEvent<std::string>> onValueChanged_ =
      std::make_shared<UiEvent<std::string>>(*this);
  std::shared_ptr<UiEvent<std::string>> onEndEdit_ = std::make_shared<UiEvent<std::string>>(*this);
};

}  // namespace qorvale::platform

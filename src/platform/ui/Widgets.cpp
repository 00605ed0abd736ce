/*
 * Turns what callers set on the widgets into consistent state: text is measured, slider values are
 * kept in bounds, toggles exclude each other within a group, and input text is filtered. Slider,
 * Toggle and InputField each route their setters through one private Set, which works out the
 * value to store, stops if nothing changed, stores it and only then invokes the listeners. Toggle
 * and ToggleGroup call into each other: a toggle that goes on notifies its group, which switches
 * the others off through their own setters. Text measurement and input filtering share one UTF-8
 * decoder.
 */
#include "platform/ui/Widgets.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "platform/engine/Engine.h"

namespace qorvale::platform {

namespace {

// The code point starting at `i`, advancing `i`; a broken sequence reads as one byte.
char32_t NextCodePoint(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  const int length = lead < 0x80           ? 1
                     : (lead >> 5) == 0x6  ? 2
                     : (lead >> 4) == 0xE  ? 3
                     : (lead >> 3) == 0x1E ? 4
                                           : 1;
  // A sequence cut off by the end of the text takes this path too. The index moves by at least one
  // byte on every path, which the callers' loops need in order to end.
  if (length == 1 || i + length > text.size()) {
    ++i;
    return lead;
  }
  // The mask keeps the payload bits of the lead byte and each later byte adds six more: E2 82 AC
  // starts as 2, becomes 0x82, then 0x20AC.
  char32_t point = lead & (0xFF >> (length + 1));
  for (int k = 1; k < length; ++k) {
    point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  }
  i += length;
  return point;
}

bool IsWide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// Length of a rich-text tag at `i`, or 0 when none starts there.
std::size_t TagLength(std::string_view text, std::size_t i) {
  static constexpr std::string_view kTags[] = {"color=", "/color", "b",     "/b",
                                               "i",      "/i",     "size=", "/size"};
  if (text[i] != '<') {
    return 0;
  }
  const std::size_t close = text.find('>', i);
  if (close == std::string_view::npos) {
    return 0;
  }
  const std::string_view inside = text.substr(i + 1, close - i - 1);
  for (std::string_view tag : kTags) {
    const bool open = tag.back() == '=';
    // A tag with '=' needs a value and the others must match exactly, so "<color=#FF0000>" gives
    // 15, while "<color=>" and "<b >" give 0 and are measured as plain text.
    if (open ? inside.starts_with(tag) && inside.size() > tag.size() : inside == tag) {
      return close - i + 1;
    }
  }
  return 0;
}

// `sofar` holds only the characters already kept, so the rules for '-' and '.' look at the result,
// not the raw input: as a DecimalNumber, "1-2.3.4" becomes "12.34".
bool Accepts(ContentType type, char32_t c, const std::string& sofar) {
  const bool digit = c >= '0' && c <= '9';
  switch (type) {
    case ContentType::IntegerNumber:
      return digit || (c == '-' && sofar.empty());
    case ContentType::DecimalNumber:
      return digit || (c == '-' && sofar.empty()) ||
             (c == '.' && sofar.find('.') == std::string::npos);
    case ContentType::Pin:
      return digit;
    case ContentType::Alphanumeric:
      return digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    default:
      return true;
  }
}

const TextMeasurer* Measurer(const Component& component) {
  return component.engine().Extension<TextMeasurement>().measurer;
}

}  // namespace

float Text::preferredWidth() const {
  if (const TextMeasurer* measurer = Measurer(*this)) {
    return measurer->Measure(*this).x;
  }
  const std::string_view text = text_;
  float widest = 0;
  float line = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t tag = TagLength(text, i)) {
      i += tag;
      continue;
    }
    const char32_t c = NextCodePoint(text, i);
    if (c == '\n') {
      widest = std::max(widest, line);
      line = 0;
    } else {
      line += static_cast<float>(fontSize_) * (IsWide(c) ? 1.0f : 0.5f);
    }
  }
  // The last line has no line break to close it, so it is compared here. At font size 14, "abc"
  // and one wide character on the next line give 21 and 14, hence 21.
  return std::max(widest, line);
}

float Text::preferredHeight() const {
  if (const TextMeasurer* measurer = Measurer(*this)) {
    return measurer->Measure(*this).y;
  }
  if (text_.empty()) {
    return 0;
  }
  // A trailing line break counts as a further line: "a\n" at font size 14 is 28 high.
  const auto lines = 1 + std::count(text_.begin(), text_.end(), '\n');
  return static_cast<float>(lines) * static_cast<float>(fontSize_);
}

void Image::set_fillAmount(float amount) {
  fillAmount_ = std::clamp(amount, 0.0f, 1.0f);
}

void Slider::Set(float value, bool notify) {
  value = std::clamp(value, min_, max_);
  if (wholeNumbers_) {
    value = std::round(value);
  }
  // Comparing after clamping and rounding keeps a request that ends at the current value silent.
  if (value == value_) {
    return;
  }
  value_ = value;
  if (notify) {
    onValueChanged_->Invoke(value_);
  }
}

void Slider::set_minValue(float value) {
  min_ = value;
  // Pushes the other bound along, because std::clamp in Set needs min <= max. With a range of 0 to
  // 1, a minimum of 5 makes both bounds and the value 5.
  max_ = std::max(max_, min_);
  Set(value_, true);
}

void Slider::set_maxValue(float value) {
  max_ = value;
  min_ = std::min(min_, max_);
  Set(value_, true);
}

void Slider::set_wholeNumbers(bool whole) {
  wholeNumbers_ = whole;
  Set(value_, true);
}

float Slider::normalizedValue() const {
  // Equal bounds would divide by zero, so an empty range reads as 0.
  return max_ > min_ ? (value_ - min_) / (max_ - min_) : 0;
}

void Toggle::Set(bool on, bool notify) {
  if (on == isOn_) {
    return;
  }
  ToggleGroup* group = group_.Get();
  if (!on && group != nullptr && !group->allowSwitchOff()) {
    return;  // the one toggle that is on stays on
  }
  isOn_ = on;
  // The state is already stored when the group is told, and the others' listeners run before this
  // toggle's own. `notify` mutes this toggle only; the others still report going off.
  if (on && group != nullptr) {
    group->NotifyToggleOn(*this);
  }
  if (notify) {
    onValueChanged_->Invoke(isOn_);
  }
}

void Toggle::set_group(ToggleGroup* group) {
  // Leaving first means that joining the same group again does not list the toggle twice.
  if (ToggleGroup* old = group_.Get(); old != nullptr) {
    old->Remove(*this);
  }
  group_ = group;
  if (group != nullptr) {
    group->Add(*this);
    if (isOn_) {
      group->NotifyToggleOn(*this);
    }
  }
}

void ToggleGroup::Add(Toggle& toggle) {
  toggles_.emplace_back(&toggle);
}

void ToggleGroup::Remove(Toggle& toggle) {
  // Empty references are dropped along with the toggle.
  std::erase_if(toggles_, [&toggle](const Ref<Toggle>& t) { return !t || t.Get() == &toggle; });
}

bool ToggleGroup::AnyTogglesOn() const {
  return std::any_of(toggles_.begin(), toggles_.end(),
                     [](const Ref<Toggle>& t) { return t && t->isOn(); });
}

std::vector<Toggle*> ToggleGroup::ActiveToggles() const {
  std::vector<Toggle*> on;
  for (const auto& toggle : toggles_) {
    if (toggle && toggle->isOn()) {
      on.push_back(toggle.Get());
    }
  }
  return on;
}

void ToggleGroup::NotifyToggleOn(Toggle& toggle) {
  const auto toggles = toggles_;  // a listener may regroup toggles
  // Toggle::Set refuses to switch off while the group disallows it, so the flag is raised for the
  // loop and put back afterwards.
  const bool allow = std::exchange(allowSwitchOff_, true);
  for (const auto& other : toggles) {
    if (other && other.Get() != &toggle) {
      other->set_isOn(false);
    }
  }
  allowSwitchOff_ = allow;
}

void ToggleGroup::SetAllTogglesOff() {
  const auto toggles = toggles_;
  const bool allow = std::exchange(allowSwitchOff_, true);
  for (const auto& toggle : toggles) {
    if (toggle) {
      toggle->set_isOn(false);
    }
  }
  allowSwitchOff_ = allow;
}

void InputField::set_characterLimit(int limit) {
  characterLimit_ = std::max(limit, 0);
  Set(text_, true);
}

void InputField::set_contentType(ContentType type) {
  contentType_ = type;
  Set(text_, true);
}

void InputField::Set(const std::string& text, bool notify) {
  // `text` may be text_ itself, as when the limit or type changes, so the result is built apart
  // and moved in at the end.
  std::string kept;
  std::size_t count = 0;
  const std::string_view view = text;
  for (std::size_t i = 0; i < view.size();) {
    // The limit counts kept code points, not bytes or refused characters: with a limit of 3,
    // "1a2b34" as an IntegerNumber gives "123".
    if (characterLimit_ > 0 && count == static_cast<std::size_t>(characterLimit_)) {
      break;
    }
    const std::size_t start = i;
    const char32_t c = NextCodePoint(view, i);
    if (Accepts(contentType_, c, kept)) {
      kept.append(view.substr(start, i - start));
      ++count;
    }
  }
  if (kept == text_) {
    return;
  }
  text_ = std::move(kept);
  if (notify) {
    onValueChanged_->Invoke(text_);
  }
}

}  // namespace qorvale::platform

#pragma once

#include <string>

#include "platform/engine/Component.h"
#include "platform/engine/Math.h"
#include "platform/engine/Signal.h"

namespace qorvale::platform {

// The widgets of the headless UI: components holding what a renderer would draw.

// A line of text; rich-text colour tags ("<color=#RRGGBB>...</color>") are kept in the
// text and interpreted by whoever shows it.
class Text : public Component {
 public:
  const std::string& text() const { return text_; }
  void set_text(std::string text) { text_ = std::move(text); }
  const Color& color() const { return color_; }
  void set_color(const Color& color) { color_ = color; }
  const char* TypeName() const override { return "Text"; }

 private:
  std::string text_;
  Color color_{1, 1, 1, 1};
};

// A tinted image.
class Image : public Component {
 public:
  const Color& color() const { return color_; }
  void set_color(const Color& color) { color_ = color; }
  const char* TypeName() const override { return "Image"; }

 private:
  Color color_{1, 1, 1, 1};
};

// An image showing a texture given by name (the texture asset it was loaded from).
class RawImage : public Component {
 public:
  const std::string& texture() const { return texture_; }
  void set_texture(std::string texture) { texture_ = std::move(texture); }
  const char* TypeName() const override { return "RawImage"; }

 private:
  std::string texture_;
};

// A bar with a value between its minimum and maximum (0 and 1 by default).
class Slider : public Component {
 public:
  float value() const { return value_; }
  void set_value(float value) { value_ = value < min_ ? min_ : (value > max_ ? max_ : value); }
  const char* TypeName() const override { return "Slider"; }

 private:
  float value_ = 0;
  float min_ = 0;
  float max_ = 1;
};

// A button; Click() is what a press does (the terminal front end and tests call it).
class Button : public Component {
 public:
  Signal<>& onClick() { return onClick_; }
  void Click() {
    if (isActiveAndEnabled()) {
      onClick_.Emit();
    }
  }
  const char* TypeName() const override { return "Button"; }

 private:
  Signal<> onClick_;
};

}  // namespace qorvale::platform

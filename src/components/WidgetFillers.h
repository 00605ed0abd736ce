#pragma once

#include <memory>
#include <string>

#include "platform/assets/Assets.h"
#include "platform/engine/Component.h"

namespace qorvale {

// Components that fill a widget on their object once, from a name a designer gave them.

// Puts the image `imageName` of the resource manager on the raw image of its object.
class RawImageAssist : public platform::Component {
 public:
  std::string imageName;

  const char* TypeName() const override { return "RawImageAssist"; }

 protected:
  void Start() override;
};

// Puts an image file of the built-in folder on the raw image of its object. Blocks the frame
// while it reads: it serves small local pictures.
class RawHotTexture : public platform::Component {
 public:
  std::string texture_name;

  // The picture read, kept for as long as the component lives; null until it was read.
  const std::shared_ptr<const platform::Texture2D>& texture() const { return texture_; }

  const char* TypeName() const override { return "RawHotTexture"; }

 protected:
  void Start() override;

 private:
  std::shared_ptr<const platform::Texture2D> texture_;
};

// Gives the text widget of its object the font "Font/" + `fontName` of the general resources.
class TextAssist : public platform::Component {
 public:
  std::string fontName;

  // What the start does, again: a widget that has a font by now keeps it.
  void Reflush();

  const char* TypeName() const override { return "TextAssist"; }

 protected:
  void Start() override { Reflush(); }
};

}  // namespace qorvale

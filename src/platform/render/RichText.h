#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/Math.h"

namespace qorvale::platform::render {

// A run of the text without its tags, in bytes of `StyledText::plain`.
struct TextSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::optional<Color> color;  // none: the widget's colour
  bool bold = false;
  bool italic = false;
  std::optional<float> size;  // pixels; none: the widget's size
};

struct StyledText {
  std::string plain;
  std::vector<TextSpan> spans;  // in order, covering what has a style of its own
};

// Splits rich text into its plain text and styled runs. Colour tags come in two forms, the
// engine's "<color=#RRGGBB[AA]>...</color>" (also a colour name such as "red") and the short
// "[RRGGBB[AA]]...[-]" the loading screen's texts use; "<b>", "<i>" and "<size=N>" nest the
// same way. A tag that is never closed lasts to the end; a closing tag without an opening
// one and anything that is not a tag stay as text, as they do on the device.
StyledText ParseRichText(std::string_view text);

}  // namespace qorvale::platform::render

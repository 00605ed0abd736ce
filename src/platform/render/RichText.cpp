/*
 * Strips colour, bold, italic and size tags from a text and returns the bare text with styled
 * spans over it. ParseRichText goes through the text once, asking ParseTag at each position
 * whether a tag starts there; a recognised tag ends the current run and then changes the TagStack,
 * whose combined state styles the next run. Whatever is not a complete, known tag stays in the
 * text as ordinary characters, so malformed markup is not an error.
 */
#include "platform/render/RichText.h"

#include <array>
#include <charconv>
#include <utility>

namespace qorvale::platform::render {

namespace {

struct NamedColor {
  std::string_view name;
  Color color;
};

constexpr std::array kColorNames{
    NamedColor{"black", {0, 0, 0, 1}},         NamedColor{"white", {1, 1, 1, 1}},
    NamedColor{"red", {1, 0, 0, 1}},           NamedColor{"green", {0, 0.5f, 0, 1}},
    NamedColor{"lime", {0, 1, 0, 1}},          NamedColor{"blue", {0, 0, 1, 1}},
    NamedColor{"yellow", {1, 1, 0, 1}},        NamedColor{"cyan", {0, 1, 1, 1}},
    NamedColor{"magenta", {1, 0, 1, 1}},       NamedColor{"grey", {0.5f, 0.5f, 0.5f, 1}},
    NamedColor{"gray", {0.5f, 0.5f, 0.5f, 1}}, NamedColor{"orange", {1, 0.65f, 0, 1}},
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

std::optional<Color> ParseHexColor(std::string_view digits) {
  if (digits.size() != 6 && digits.size() != 8) {
    return std::nullopt;
  }
  std::array<float, 4> channels{0, 0, 0, 1};
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int high = HexDigit(digits[i]);
    const int low = HexDigit(digits[i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    channels[i / 2] = static_cast<float>(high * 16 + low) / 255.0f;
  }
  return Color{channels[0], channels[1], channels[2], channels[3]};
}

std::optional<Color> ParseColorValue(std::string_view value) {
  // The length check keeps a lone quote from counting as both ends.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  if (!value.empty() && value.front() == '#') {
    return ParseHexColor(value.substr(1));
  }
  for (const NamedColor& named : kColorNames) {
    if (named.name == value) {
      return named.color;
    }
  }
  return std::nullopt;
}

enum class TagKind { Color, Bold, Italic, Size };

// `length` counts the brackets too, so adding it to the tag's position steps past the tag. Colour
// and size carry a value only in opening tags.
struct Tag {
  TagKind kind;
  bool closing = false;
  std::size_t length = 0;
  std::optional<Color> color;
  float size = 0;
};

std::optional<Tag> ParseBracketTag(std::string_view text, std::size_t at) {
  // Eight digits and two brackets, which bounds the search after each opening bracket.
  constexpr std::size_t kLongestTag = 10;
  const std::size_t close = text.substr(at, kLongestTag + 1).find(']');
  if (close == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view inner = text.substr(at + 1, close - 1);
  if (inner == "-") {
    return Tag{TagKind::Color, true, close + 1, {}, 0};
  }
  if (auto color = ParseHexColor(inner)) {
    return Tag{TagKind::Color, false, close + 1, color, 0};
  }
  return std::nullopt;
}

std::optional<Tag> ParseAngleTag(std::string_view text, std::size_t at) {
  constexpr std::size_t kLongestTag = 32;
  const std::size_t close = text.find('>', at);
  if (close == std::string_view::npos || close - at > kLongestTag) {
    return std::nullopt;
  }
  const std::string_view inner = text.substr(at + 1, close - at - 1);
  const std::size_t length = close - at + 1;
  const bool closing = inner.starts_with('/');
  const std::string_view name = closing ? inner.substr(1) : inner;
  if (name == "b" || name == "i") {
    return Tag{name == "b" ? TagKind::Bold : TagKind::Italic, closing, length, {}, 0};
  }
  if (closing && (name == "color" || name == "size")) {
    return Tag{name == "color" ? TagKind::Color : TagKind::Size, true, length, {}, 0};
  }
  if (name.starts_with("color=")) {
    if (auto color = ParseColorValue(name.substr(6))) {
      return Tag{TagKind::Color, false, length, color, 0};
    }
  }
  if (name.starts_with("size=")) {
    const std::string_view digits = name.substr(5);
    int size = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
    // The number must fill the whole value and be positive: "size=12px" and "size=0" stay as text.
    if (error == std::errc() && end == digits.data() + digits.size() && size > 0) {
      return Tag{TagKind::Size, false, length, {}, static_cast<float>(size)};
    }
  }
  return std::nullopt;
}

std::optional<Tag> ParseTag(std::string_view text, std::size_t at) {
  if (text[at] == '[') {
    return ParseBracketTag(text, at);
  }
  if (text[at] == '<') {
    return ParseAngleTag(text, at);
  }
  return std::nullopt;
}

// The open tags, innermost last; the style of the text at a point is all of them applied.
class TagStack {
 public:
  // A closing tag takes away the innermost open tag of its kind, even from between others: after
  // "<b><i>x</b>" the text is still italic. False means nothing of that kind was open, and the
  // caller then keeps the tag as text.
  bool Apply(const Tag& tag) {
    if (!tag.closing) {
      open_.push_back(tag);
      return true;
    }
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
      if (it->kind == tag.kind) {
        // The base of a reverse iterator lies one element further on, hence the step before taking
        // it.
        open_.erase(std::next(it).base());
        return true;
      }
    }
    return false;
  }

  bool empty() const { return open_.empty(); }

  TextSpan Style(std::size_t begin, std::size_t end) const {
    TextSpan span{begin, end, {}, false, false, {}};
    // Goes from outermost to innermost, so an inner colour or size replaces the outer one.
    for (const Tag& tag : open_) {
      switch (tag.kind) {
        case TagKind::Color:
          span.color = tag.color;
          break;
        case TagKind::Bold:
          span.bold = true;
          break;
        case TagKind::Italic:
          span.italic = true;
          break;
        case TagKind::Size:
          span.size = tag.size;
          break;
      }
    }
    return span;
  }

 private:
  std::vector<Tag> open_;
};

}  // namespace

StyledText ParseRichText(std::string_view text) {
  StyledText styled;
  styled.plain.reserve(text.size());
  TagStack stack;
  std::size_t runStart = 0;
  // Unstyled and empty runs give no span. "a<b>bc</b>d" becomes "abcd" with one bold span from 1
  // to 3, counted in the plain text.
  const auto closeRun = [&] {
    if (!stack.empty() && styled.plain.size() > runStart) {
      styled.spans.push_back(stack.Style(runStart, styled.plain.size()));
    }
    runStart = styled.plain.size();
  };
  for (std::size_t i = 0; i < text.size();) {
    if (const std::optional<Tag> tag = ParseTag(text, i)) {
      // Must come before the stack changes, or the text already collected would get the new tag's
      // style.
      closeRun();
      if (stack.Apply(*tag)) {
        i += tag->length;
        continue;
      }
    }
    styled.plain.push_back(text[i]);
    ++i;
  }
  closeRun();
  return styled;
}

}  // namespace qorvale::platform::render

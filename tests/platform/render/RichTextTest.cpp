/*
 * Checks ParseRichText from both sides: markup it knows disappears from the plain text and becomes
 * styled spans, and anything else stays in the text letter for letter. Spans only hold offsets, so
 * a helper cuts out the text they cover, and the tables can state the expected pieces as words
 * with their styles.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/render/RichText.h"

namespace qorvale::platform::render {
namespace {

struct StyledRun {
  // The defaults let a table row name just the styles it needs; an empty colour or size means that
  // the span sets none.
  StyledRun(std::string t, std::optional<Color> c, bool b = false, bool i = false,
            std::optional<float> s = std::nullopt)
      : text(std::move(t)), color(c), bold(b), italic(i), size(s) {}

  std::string text;
  std::optional<Color> color;
  bool bold;
  bool italic;
  std::optional<float> size;
};

std::vector<StyledRun> Runs(const StyledText& styled) {
  std::vector<StyledRun> runs;
  for (const TextSpan& span : styled.spans) {
    // Offsets are half-open and count bytes of the plain text, not characters: in "确定取消" the red
    // part runs from 6 to 12, at 3 bytes a character in UTF-8.
    runs.push_back({styled.plain.substr(span.begin, span.end - span.begin), span.color, span.bold,
                    span.italic, span.size});
  }
  return runs;
}

constexpr Color kRed{1, 0, 0, 1};
constexpr Color kGreen{0, 1, 0, 1};

TEST(RichTextTest, TagsBecomeStyledRunsOfThePlainText) {
  // Text outside all tags gets no span, and an unclosed tag runs to the end. Colours nest: in
  // "[FF0000]a[00FF00]b[-]c[-]d" the first close returns to red for "c", the second to no style
  // for "d".
  const struct {
    const char* text;
    const char* plain;
    std::vector<StyledRun> runs;
  } cases[] = {
      {"no tags", "no tags", {}},
      {"[FF0000]red[-] rest", "red rest", {{"red", kRed}}},
      {"[FF0000]to the end", "to the end", {{"to the end", kRed}}},
      {"<color=#00FF00>g</color>", "g", {{"g", kGreen}}},
      {"<color=red>r</color>", "r", {{"r", kRed}}},
      {"[FF000080]half", "half", {{"half", Color{1, 0, 0, 128.0f / 255}}}},
      {"[FF0000]a[00FF00]b[-]c[-]d", "abcd", {{"a", kRed}, {"b", kGreen}, {"c", kRed}}},
      {"<b>B<i>BI</i></b>", "BBI", {{"B", {}, true}, {"BI", {}, true, true}}},
      {"<size=30>big</size>", "big", {{"big", {}, false, false, 30.0f}}},
      {"确定[FF0000]取消[-]", "确定取消", {{"取消", kRed}}},
  };
  for (const auto& c : cases) {
    const StyledText styled = ParseRichText(c.text);
    EXPECT_EQ(styled.plain, c.plain) << c.text;
    const std::vector<StyledRun> runs = Runs(styled);
    // Stops the test on a mismatch, because the loop indexes both lists with the same i.
    ASSERT_EQ(runs.size(), c.runs.size()) << c.text;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].text, c.runs[i].text) << c.text;
      EXPECT_EQ(runs[i].color.has_value(), c.runs[i].color.has_value()) << c.text;
      if (runs[i].color && c.runs[i].color) {
        // The alpha of 80 in hexadecimal is 128 / 255, a rounded fraction, so it is compared with
        // a tolerance; the red and green values here are exactly 0 or 1.
        EXPECT_NEAR(runs[i].color->a, c.runs[i].color->a, 1e-6) << c.text;
        EXPECT_EQ(runs[i].color->r, c.runs[i].color->r) << c.text;
        EXPECT_EQ(runs[i].color->g, c.runs[i].color->g) << c.text;
      }
      EXPECT_EQ(runs[i].bold, c.runs[i].bold) << c.text;
      EXPECT_EQ(runs[i].italic, c.runs[i].italic) << c.text;
      EXPECT_EQ(runs[i].size, c.runs[i].size) << c.text;
    }
  }
}

TEST(RichTextTest, WhatIsNoTagStaysText) {
  const char* kept[] = {
      "[-]",           // a close with nothing open
      "</color>x",     // the same for the long form
      "[12345]",       // five digits
      "[GGGGGG]",      // not hexadecimal
      "<color=nope>",  // no such colour
      "<size=0>",      // no size
      "<nope>",        // no such tag
      "a[",            // cut off
  };
  for (const char* text : kept) {
    const StyledText styled = ParseRichText(text);
    // The whole input must come back unchanged, brackets included, so a player still sees what
    // could not be read as a tag.
    EXPECT_EQ(styled.plain, text);
    EXPECT_TRUE(styled.spans.empty()) << text;
  }
}

}  // namespace
}  // namespace qorvale::platform::render

/*
 * Checks the key-based scrambling of bytes and text, and the UTF-8 and UTF-16 conversions.
 * Descrambling subtracts the key byte by byte and scrambling adds it back, so the tests go both
 * ways and expect the input again. Text is refused where a round trip could not restore it.
 */
#include <gtest/gtest.h>

#include "core/Scramble.h"
#include "core/Utf.h"

namespace qorvale {
namespace {

// Eleven distinct bytes, so a body of twelve is just long enough to show the key starting over.
const std::vector<std::uint8_t> kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

TEST(ScrambleTest, BytesShiftByKeyAndKeyRestartsEveryKeyLength) {
  std::vector<std::uint8_t> body(12, 0x00);
  scramble::DescrambleBytes(body, kKey);
  EXPECT_EQ(body[0], 0xFF);   // 0x00 - 1 wraps
  EXPECT_EQ(body[10], 0xF5);  // 0x00 - 11
  EXPECT_EQ(body[11], 0xFF);  // the key's first byte again
  scramble::ScrambleBytes(body, kKey);
  EXPECT_EQ(body, std::vector<std::uint8_t>(12, 0x00));
}

TEST(ScrambleTest, TextRoundTripsThroughUtf16Units) {
  // The explicit length 9 keeps the embedded zero; without it the string would end after "zero".
  const std::string texts[] = {"", "plain ascii", "中文提示：开始运行游戏", "emoji 😀 pair",
                               std::string("zero\0byte", 9)};
  for (const auto& text : texts) {
    const auto scrambled = scramble::ScrambleText(text, kKey);
    ASSERT_TRUE(scrambled.has_value()) << text;
    EXPECT_EQ(scramble::DescrambleText(*scrambled, kKey), text);
  }
}

TEST(ScrambleTest, TextThatCannotSurviveIsRefused) {
  // U+D7FF + 1 lands on a lone surrogate; invalid UTF-8 would be changed by decoding.
  EXPECT_FALSE(scramble::ScrambleText("\xED\x9F\xBF", kKey).has_value());
  EXPECT_FALSE(scramble::ScrambleText("\xFF", kKey).has_value());
}

TEST(ScrambleTest, EmptyKeyIsAnError) {
  std::vector<std::uint8_t> body(3, 1);
  EXPECT_THROW(scramble::DescrambleBytes(body, {}), std::invalid_argument);
}

// The number of replacements matters: E4 B8 is a valid beginning and gives one, while in ED A0 80
// the second byte cannot follow ED, so each byte gives its own.
TEST(UtfTest, InvalidSequencesBecomeReplacementCharacters) {
  const struct {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"a", u"a"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xE4\xB8", u"\uFFFD"},                  // cut short
      {"\xE4\xB8"
       "a",
       u"\uFFFDa"},                                       // the next character survives
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
  }
  EXPECT_EQ(Utf16ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx");
}

}  // namespace
}  // namespace qorvale

#include <gtest/gtest.h>

#include <string>

#include "platform/files/SafeName.h"

namespace qorvale::platform {
namespace {

using namespace std::string_literals;

TEST(SafeNameTest, NamesStayInsideTheirFolder) {
  const struct {
    std::string name;
    std::optional<NameFault> fault;
  } cases[] = {
      {"a", std::nullopt},
      {"a/b/c.png", std::nullopt},
      {"a..b.png", std::nullopt},
      {"..a", std::nullopt},
      {"a..", std::nullopt},
      {"...", std::nullopt},
      {".hidden", std::nullopt},
      {"a/.b/c", std::nullopt},
      {"ui_login", std::nullopt},
      {"\xE4\xB8\xAD\xE6\x96\x87/a b", std::nullopt},
      {"", NameFault::Empty},
      {"/etc/passwd", NameFault::Absolute},
      {"/", NameFault::Absolute},
      {"a\\b", NameFault::Backslash},
      {"..\\a", NameFault::Backslash},
      {"a\0b"s, NameFault::Nul},
      {"\0"s, NameFault::Nul},
      {"a//b", NameFault::EmptyPart},
      {"a/", NameFault::EmptyPart},
      {"a/b/", NameFault::EmptyPart},
      {".", NameFault::DotPart},
      {"./", NameFault::DotPart},
      {"./a", NameFault::DotPart},
      {"a/./b", NameFault::DotPart},
      {"a/.", NameFault::DotPart},
      {"..", NameFault::DotDotPart},
      {"../a", NameFault::DotDotPart},
      {"a/..", NameFault::DotDotPart},
      {"a/../b", NameFault::DotDotPart},
      {"x/../../y", NameFault::DotDotPart},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckRelativeName(c.name), c.fault) << '"' << c.name << '"';
  }
}

TEST(SafeNameTest, Utf8IsCheckedSequenceBySequence) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA9", true},               // é
      {"\xE4\xB8\xAD", true},           // 中
      {"\xF0\x9F\x98\x80", true},       // an emoji, four bytes
      {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF, the last code point
      {"\xEF\xBF\xBF", true},           // U+FFFF is a code point like others
      {"\x80", false},                  // a continuation byte alone
      {"\xC3", false},                  // cut short
      {"a\xE4\xB8", false},             // cut short at the end
      {"\xC3\x28", false},              // second byte not a continuation
      {"\xC0\xAF", false},              // overlong '/'
      {"\xE0\x80\xAF", false},          // overlong '/' in three bytes
      {"\xF0\x82\x82\xAC", false},      // overlong in four bytes
      {"\xED\xA0\x80", false},          // a surrogate half
      {"\xF4\x90\x80\x80", false},      // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", false},  // five-byte form
      {"\xFF", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.text), c.valid) << testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace qorvale::platform

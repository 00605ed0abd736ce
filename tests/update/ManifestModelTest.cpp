/*
 * Checks the manifest model in both directions: a Manifest is written to XML, parsed and read back
 * to an equal value, and hand-written XML with bad numbers shows which fields stay unset. Both
 * tests get their root node from Parse and hand it to the Read functions.
 */
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "update/ManifestModel.h"

namespace qorvale::manifest {
namespace {

// The returned node is a handle into doc, which the caller owns, so doc must outlive its use. That
// is why the tests declare it themselves.
pugi::xml_node Parse(pugi::xml_document& doc, const std::string& text) {
  EXPECT_TRUE(doc.load_string(text.c_str()));
  return doc.child(xml::kRoot);
}

TEST(ManifestModelTest, WhatIsWrittenReadsBackTheSame) {
  Manifest written;
  // Chosen to strain the text form: the ampersand and quotes in one address need escaping, unset
  // fields sit between set ones, and 1 << 40 does not fit in 32 bits.
  written.root = {7,
                  "http://a/",
                  std::nullopt,
                  "http://c/?x=1&y=\"2\"",
                  std::nullopt,
                  0.5,
                  std::int64_t{1} << 40,
                  3};
  written.package = PackageEntry{"qorvale", 12, "http://pkg/q.apk"};
  FileEntry full{"ui/a & b",
                 "ui",
                 1,
                 2,
                 "0123456789abcdef0123456789abcdef",
                 10,
                 "fedcba9876543210fedcba9876543210",
                 4,
                 3,
                 5,
                 std::string(64, 'a'),
                 std::string(64, 'b')};
  FileEntry bare;
  bare.name = "登录.lua";
  written.files = {full, bare};

  pugi::xml_document doc;
  const pugi::xml_node root = Parse(doc, WriteManifest(written));
  EXPECT_EQ(ReadRootAttributes(root), written.root);
  const pugi::xml_node package = root.first_child();
  EXPECT_TRUE(IsPackageEntry(package));
  EXPECT_STREQ(package.attribute(attr::kName).value(), "qorvale");
  EXPECT_STREQ(package.attribute(attr::kUrl).value(), "http://pkg/q.apk");
  // The package entry is written ahead of the files, so what follows it is the first file.
  const pugi::xml_node first = package.next_sibling();
  EXPECT_FALSE(IsPackageEntry(first));
  EXPECT_EQ(ReadFileEntry(first), full);
  EXPECT_EQ(ReadFileEntry(first.next_sibling()), bare) << "unset attributes are not written";
  // An unreadable number also reads as unset, so comparing the structs cannot prove that the
  // attribute is absent; this does.
  EXPECT_FALSE(first.next_sibling().attribute(attr::kVer));
}

TEST(ManifestModelTest, UnreadableNumbersReadAsUnset) {
  const struct {
    const char* entry;
    FileEntry expected;
  } cases[] = {
      {R"(<file name="a" ver="x" pack="" zip="1.5" size="-3" lday="99999999999"/>)",
       {"a", std::nullopt, std::nullopt, std::nullopt, std::nullopt, -3, std::nullopt, std::nullopt,
        std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {R"(<file type="" md5="" zipsize=" 12 "/>)",
       {"", "", std::nullopt, std::nullopt, "", std::nullopt, std::nullopt, 12, std::nullopt,
        std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    pugi::xml_document doc;
    const pugi::xml_node root = Parse(doc, std::string("<root>") + c.entry + "</root>");
    EXPECT_EQ(ReadFileEntry(root.first_child()), c.expected);
  }
  pugi::xml_document doc;
  // 2147483648 is one above the largest signed 32-bit value, and an infinite factor counts as
  // unreadable too.
  const RootAttributes root =
      ReadRootAttributes(Parse(doc, R"(<root ver="2147483648" downshowsize="inf"/>)"));
  EXPECT_EQ(root.ver, std::nullopt);
  EXPECT_EQ(root.downshowsize, std::nullopt);
  EXPECT_EQ(root.url, std::nullopt);
}

}  // namespace
}  // namespace qorvale::manifest

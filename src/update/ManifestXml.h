#pragma once

#include <cstdint>
#include <pugixml.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qorvale::manifest {

// An entry taken out of a manifest: which attribute held a reference to NUL, and the entry's
// name as written ("a&#0;b").
struct NulEntry {
  std::string attribute;
  std::string writtenName;
};

// Parses a downloaded manifest. The parser decodes a character reference to NUL ("&#0;",
// "&#x00;") into a NUL that ends the value early, so "a&#0;b" would read as the name "a";
// every child of `root` with such a reference in an attribute is removed from `doc` and
// listed in `removed` instead. Other documents parse exactly as load_buffer parses them.
pugi::xml_parse_result LoadManifest(pugi::xml_document& doc, std::span<const std::uint8_t> bytes,
                                    std::vector<NulEntry>& removed);

// Whether the undecoded attribute text `written` holds a character reference that the parser
// decodes to NUL.
bool HoldsNulReference(std::string_view written);

}  // namespace qorvale::manifest

#include "update/ManifestXml.h"

#include "update/ManifestModel.h"

namespace qorvale::manifest {

namespace {

// A cheap test that lets almost every manifest skip the second parse: "&#" anywhere, with
// zero bytes between the two allowed so that UTF-16 text is caught as well.
bool MayHoldCharacterReference(std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '&') {
      continue;
    }
    std::size_t next = i + 1;
    while (next < bytes.size() && bytes[next] == 0) {
      ++next;
    }
    if (next < bytes.size() && bytes[next] == '#') {
      return true;
    }
  }
  return false;
}

int DigitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (hex && c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (hex && c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// The first attribute of the entry that holds a reference to NUL; empty when none does.
std::string NulAttribute(const pugi::xml_node& written) {
  for (const pugi::xml_attribute& attribute : written.attributes()) {
    if (HoldsNulReference(attribute.value())) {
      return attribute.name();
    }
  }
  return {};
}

}  // namespace

// The parser's own reading: "&#" then digits, or "x" and hexadecimal digits, then ";". The
// value wraps at 32 bits, so "&#4294967296;" is NUL as well.
bool HoldsNulReference(std::string_view written) {
  for (std::size_t at = written.find("&#"); at != std::string_view::npos;
       at = written.find("&#", at + 1)) {
    std::size_t i = at + 2;
    const bool hex = i < written.size() && written[i] == 'x';
    i += hex ? 1 : 0;
    std::uint32_t value = 0;
    std::size_t digits = 0;
    while (i < written.size() && DigitValue(written[i], hex) >= 0) {
      value = value * (hex ? 16u : 10u) + static_cast<std::uint32_t>(DigitValue(written[i], hex));
      ++digits;
      ++i;
    }
    if (digits > 0 && i < written.size() && written[i] == ';' && value == 0) {
      return true;
    }
  }
  return false;
}

pugi::xml_parse_result LoadManifest(pugi::xml_document& doc, std::span<const std::uint8_t> bytes,
                                    std::vector<NulEntry>& removed) {
  const pugi::xml_parse_result parsed = doc.load_buffer(bytes.data(), bytes.size());
  if (!parsed || !MayHoldCharacterReference(bytes)) {
    return parsed;
  }
  // The same document with references left as written: the same nodes in the same order.
  pugi::xml_document written;
  if (!written.load_buffer(bytes.data(), bytes.size(),
                           pugi::parse_default & ~pugi::parse_escapes)) {
    return parsed;
  }
  pugi::xml_node entry = doc.child(xml::kRoot).first_child();
  pugi::xml_node writtenEntry = written.child(xml::kRoot).first_child();
  while (entry && writtenEntry) {
    const pugi::xml_node next = entry.next_sibling();
    if (std::string attribute = NulAttribute(writtenEntry); !attribute.empty()) {
      removed.push_back({std::move(attribute), writtenEntry.attribute(attr::kName).value()});
      doc.child(xml::kRoot).remove_child(entry);
    }
    entry = next;
    writtenEntry = writtenEntry.next_sibling();
  }
  return parsed;
}

}  // namespace qorvale::manifest

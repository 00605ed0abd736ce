#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qorvale {

// A digest as the manifests write it: 32 hexadecimal digits, held inline. A manifest brings
// one or two per file for tens of thousands of files, and a heap string for each costs more
// than reading the manifest. Holds any text of up to 32 characters; longer text is refused.
class DigestText {
 public:
  static constexpr std::size_t kCapacity = 32;

  DigestText() = default;
  // Implicit like a string's; throws std::length_error for text longer than kCapacity.
  DigestText(std::string_view text) { Assign(text); }  // NOLINT(google-explicit-constructor)
  DigestText(const char* text)                         // NOLINT(google-explicit-constructor)
      : DigestText(std::string_view(text)) {}
  DigestText(const std::string& text)  // NOLINT(google-explicit-constructor)
      : DigestText(std::string_view(text)) {}

  std::string_view view() const { return {chars_.data(), size_}; }
  std::string str() const { return std::string(view()); }
  bool empty() const { return size_ == 0; }

  friend bool operator==(const DigestText& a, std::string_view b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, const DigestText& d) {
    return out << d.view();
  }

 private:
  void Assign(std::string_view text) {
    if (text.size() > kCapacity) {
      throw std::length_error("digest text longer than 32 characters");
    }
    text.copy(chars_.data(), text.size());
    size_ = static_cast<std::uint8_t>(text.size());
  }

  std::array<char, kCapacity> chars_{};
  std::uint8_t size_ = 0;
};

}  // namespace qorvale

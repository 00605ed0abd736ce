#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/Object.h"

namespace qorvale::platform {

// Form fields that scripts build for a web request. A form of text fields only is sent
// application/x-www-form-urlencoded (in the query string for GET and HEAD); once it holds
// binary data it is sent as multipart/form-data, which only POST and PUT can carry.
// Main thread only.
class WebForm : public Object {
 public:
  struct Part {
    std::string name;
    std::vector<std::uint8_t> value;
    bool binary = false;
    std::string fileName;  // binary parts only
    std::string mimeType;  // binary parts only
  };

  void AddField(std::string name, std::string value);
  // A file part; servers tell it from a text field by its file name.
  void AddBinaryData(std::string name, std::vector<std::uint8_t> contents,
                     std::optional<std::string> fileName = std::nullopt,
                     std::optional<std::string> mimeType = std::nullopt);

  const std::vector<Part>& parts() const { return parts_; }
  bool multipart() const;

  // The multipart body with `boundary`, which no part may contain.
  std::vector<std::uint8_t> MultipartBody(const std::string& boundary) const;
  // A boundary found in no part.
  std::string NewBoundary() const;

  const char* TypeName() const override { return "WebForm"; }

 private:
  std::vector<Part> parts_;
};

}  // namespace qorvale::platform

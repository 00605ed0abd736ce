/*
 * Collects form parts in the order they were added and turns them into a multipart body. The add
 * methods append to one list, which the other methods only read. A sender checks for binary parts
 * to pick the format, draws a boundary from the finished list and passes it to the body builder; a
 * part added after the draw has not been checked against that boundary.
 */
#include "platform/web/WebForm.h"

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string_view>

namespace qorvale::platform {

namespace {

constexpr std::string_view kDefaultFileName = "file.dat";
constexpr std::string_view kDefaultMimeType = "application/octet-stream";

// Quotes, CR and LF would end the quoted name of a Content-Disposition line; browsers
// percent-encode them, and so do we.
std::string QuotedName(std::string_view name) {
  std::string quoted = "\"";
  for (const char c : name) {
    switch (c) {
      case '"':
        quoted += "%22";
        break;
      case '\r':
        quoted += "%0D";
        break;
      case '\n':
        quoted += "%0A";
        break;
      default:
        quoted += c;
    }
  }
  return quoted + '"';
}

void Append(std::vector<std::uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

bool Contains(const std::vector<std::uint8_t>& bytes, std::string_view text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

}  // namespace

void WebForm::AddField(std::string name, std::string value) {
  // Text is held as raw bytes too, so one loop can write both kinds of part; the file name and
  // type stay empty.
  parts_.push_back({std::move(name), {value.begin(), value.end()}, false, {}, {}});
}

void WebForm::AddBinaryData(std::string name, std::vector<std::uint8_t> contents,
                            std::optional<std::string> fileName,
                            std::optional<std::string> mimeType) {
  std::string type = mimeType.value_or(std::string(kDefaultMimeType));
  // The type goes into its header line unescaped, so a CR or LF would start a new line. The
  // explicit length 3 puts the NUL into the search set; without it the literal would end there.
  if (type.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    throw std::invalid_argument("invalid mime type for form field \"" + name + "\"");
  }
  parts_.push_back({std::move(name), std::move(contents), true,
                    fileName.value_or(std::string(kDefaultFileName)), std::move(type)});
}

bool WebForm::multipart() const {
  return std::any_of(parts_.begin(), parts_.end(), [](const Part& part) { return part.binary; });
}

std::vector<std::uint8_t> WebForm::MultipartBody(const std::string& boundary) const {
  std::vector<std::uint8_t> body;
  for (const Part& part : parts_) {
    // Field a with value 1 and boundary B gives --B, the disposition line with name="a", the type
    // line, an empty line, 1, and finally --B--. A form without parts yields just the closing
    // line.
    Append(body,
           "--" + boundary + "\r\nContent-Disposition: form-data; name=" + QuotedName(part.name));
    if (part.binary) {
      Append(body,
             "; filename=" + QuotedName(part.fileName) + "\r\nContent-Type: " + part.mimeType);
    } else {
      Append(body, "\r\nContent-Type: text/plain; charset=utf-8");
    }
    Append(body, "\r\n\r\n");
    body.insert(body.end(), part.value.begin(), part.value.end());
    Append(body, "\r\n");
  }
  Append(body, "--" + boundary + "--\r\n");
  return body;
}

std::string WebForm::NewBoundary() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (;;) {
    std::string boundary = "qorvale-form-";
    for (int i = 0; i < 32; ++i) {
      boundary += kHex[random() & 0xF];
    }
    // A receiver would take the boundary inside a value for the end of the part, so a clash draws
    // 32 new digits.
    const bool clashes = std::any_of(parts_.begin(), parts_.end(), [&](const Part& part) {
      return Contains(part.value, boundary) || part.name.find(boundary) != std::string::npos ||
             part.fileName.find(boundary) != std::string::npos;
    });
    if (!clashes) {
      return boundary;
    }
  }
}

}  // namespace qorvale::platform

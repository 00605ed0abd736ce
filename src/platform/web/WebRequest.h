#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qorvale::platform {

// A web or built-in file request as its caller sees it once it has completed: an
// error text (empty on success) and the response body.
class WebRequest {
 public:
  WebRequest() = default;
  WebRequest(std::vector<std::uint8_t> body, std::string error)
      : body_(std::move(body)), error_(std::move(error)) {}

  const std::string& error() const { return error_; }
  void set_error(std::string error) { error_ = std::move(error); }

  std::vector<std::uint8_t>& bytes() { return body_; }
  const std::vector<std::uint8_t>& bytes() const { return body_; }
  std::string text() const { return {body_.begin(), body_.end()}; }

 private:
  std::vector<std::uint8_t> body_;
  std::string error_;
};

}  // namespace qorvale::platform

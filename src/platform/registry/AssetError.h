#pragma once

#include <stdexcept>

namespace qorvale::platform {

// Base of every error of the asset layer: a bundle that cannot be opened or read, an asset
// whose data cannot be decoded, a template that cannot be instantiated. The message names
// what failed and why.
class AssetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace qorvale::platform

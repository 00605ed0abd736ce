#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "update/ManifestSignature.h"

// The Ed25519 key pairs that sign server manifests, in PEM files as OpenSSL writes them.
namespace qorvale::app {

class SigningKeyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct GeneratedKey {
  std::filesystem::path privateFile;
  std::filesystem::path publicFile;
  manifest::PublicKeyBytes publicKey{};
};

// Makes a new pair: `privateFile` (PKCS#8 PEM, mode 0600) and `privateFile` + ".pub" (the
// public key's PEM). Neither file may exist yet; each is written whole under a temporary name
// and linked into place, so an existing file is never replaced and a crash leaves no torn
// key. Throws SigningKeyError.
GeneratedKey GenerateKeyFiles(const std::filesystem::path& privateFile);

// The private key of a pair; throws SigningKeyError when the file cannot be read or holds
// anything but an Ed25519 private key.
std::shared_ptr<EVP_PKEY> LoadSigningKey(const std::filesystem::path& privateFile);

}  // namespace qorvale::app

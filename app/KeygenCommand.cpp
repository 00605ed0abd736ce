/*
 * Creates a signing key pair through GenerateKeyFiles() and prints what is needed to trust it,
 * turning a std::exception into one error line and a failure code.
 */
#include "app/KeygenCommand.h"

#include <fmt/format.h>

#include "app/SigningKey.h"

namespace qorvale::app {

int RunKeygen(const std::filesystem::path& privateFile, std::ostream& out, std::ostream& err) {
  try {
    const GeneratedKey key = GenerateKeyFiles(privateFile);
    // For the private key only the file's path is printed, not its contents.
    out << fmt::format(
        "key id      {}\n"
        "private key {} (signs manifests: keep it off the servers and out of builds)\n"
        "public key  {}\n"
        "To trust it, add this entry to [update] trusted_keys of the build settings:\n"
        "trusted_keys = [\"{}\"]\n",
        manifest::KeyId(key.publicKey), key.privateFile.string(), key.publicFile.string(),
        manifest::TrustedKeyEntry(key.publicKey));
    return kKeygenOk;
  } catch (const std::exception& error) {
    err << "qorvale keygen: " << error.what() << '\n';
    return kKeygenFailed;
  }
}

}  // namespace qorvale::app

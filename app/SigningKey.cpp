/*
 * Makes Ed25519 key pairs as PEM files and reads the private half back for signing. Generation
 * refuses existing paths, creates the key and encodes both halves in memory, then places the
 * private file and after it the public one, taking the private one back if the second step fails.
 * Placement goes through a temporary file that is written, synced and hard-linked to its final
 * name. Loading parses the PEM text without ever prompting and accepts no other key type. Failures
 * are thrown as SigningKeyError, with OpenSSL's or the system's reason where there is one.
 */
#include "app/SigningKey.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace qorvale::app {

namespace {

namespace fs = std::filesystem;

std::string Quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

// Reports the oldest queued error, usually the root cause, and empties the queue so that a later
// failure cannot pick up a stale entry.
std::string OpenSslError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) {
    return "unknown error";
  }
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// `write` gets a memory BIO and must return 1 on success, as the PEM_write_bio functions do.
template <class Write>
std::string Pem(Write&& write) {
  const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (bio == nullptr || write(bio.get()) != 1) {
    throw SigningKeyError("cannot write the key: " + OpenSslError());
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  // The bytes belong to the BIO, so they are copied out before it is freed on return.
  return std::string(data, static_cast<std::size_t>(size));
}

// write() may take only part of the text: if 60 of 100 bytes go out, the next round starts at
// offset 60 with 40 left. A result of 0 sets no errno and is reported as a full disk instead of
// looping forever.
void WriteAll(int fd, const std::string& text, const fs::path& target) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      throw SigningKeyError("cannot write " + Quoted(target) + ": " +
                            std::strerror(n < 0 ? errno : ENOSPC));
    }
    done += static_cast<std::size_t>(n);
  }
}

// Writes `text` beside `target` with `mode` and links it into place: link() fails when the
// target exists, so nothing is ever replaced, and the target appears only complete.
void PlaceNew(const fs::path& target, const std::string& text, mode_t mode) {
  std::random_device random;
  // The temporary file sits in the target's own folder because a hard link cannot cross file
  // systems. O_EXCL makes a clash of random names fail instead of writing into another file.
  const fs::path temp = fs::path(target).concat(fmt::format(".keygen-{:08x}", random()));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    throw SigningKeyError("cannot create " + Quoted(target) + ": " + std::strerror(errno));
  }
  try {
    // The mode given to open() passes through the umask; fchmod sets exactly the one asked.
    if (::fchmod(fd, mode) != 0) {
      throw SigningKeyError("cannot set the mode of " + Quoted(target) + ": " +
                            std::strerror(errno));
    }
    WriteAll(fd, text, target);
    if (::fsync(fd) != 0) {
      throw SigningKeyError("cannot write " + Quoted(target) + ": " + std::strerror(errno));
    }
  } catch (const SigningKeyError&) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  // close() can still report a delayed write error, so it is checked before the link. errno is
  // saved first because unlink() may change it.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw SigningKeyError("cannot write " + Quoted(target) + ": " + std::strerror(error));
  }
  if (::link(temp.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw SigningKeyError(error == EEXIST
                              ? Quoted(target) + " already exists; not replaced"
                              : "cannot create " + Quoted(target) + ": " + std::strerror(error));
  }
  ::unlink(temp.c_str());
  // Syncing the folder makes the new name itself durable. This is best effort: the key is already
  // in place, so a failure here is ignored.
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// symlink_status does not follow links, so even a dangling symlink counts as existing. This is an
// early check only; link() in PlaceNew still decides if a file appears in between.
void RefuseExisting(const fs::path& file) {
  std::error_code ec;
  if (fs::symlink_status(file, ec).type() != fs::file_type::not_found) {
    throw SigningKeyError(Quoted(file) + " already exists; not replaced");
  }
}

}  // namespace

GeneratedKey GenerateKeyFiles(const fs::path& privateFile) {
  GeneratedKey generated{privateFile, fs::path(privateFile).concat(".pub"), {}};
  RefuseExisting(generated.privateFile);
  RefuseExisting(generated.publicFile);

  const manifest::KeyHandle key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (key == nullptr) {
    throw SigningKeyError("cannot make an Ed25519 key: " + OpenSslError());
  }
  generated.publicKey = manifest::PublicKeyOf(key.get());
  const std::string privatePem = Pem([&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  const std::string publicPem = Pem([&](BIO* bio) { return PEM_write_bio_PUBKEY(bio, key.get()); });

  // Both texts are ready by now, so an encoding failure leaves nothing on disk.
  PlaceNew(generated.privateFile, privatePem, 0600);
  try {
    PlaceNew(generated.publicFile, publicPem, 0644);
  } catch (const SigningKeyError&) {
    // Half a pair is no use, and this run made the private half.
    ::unlink(generated.privateFile.c_str());
    throw;
  }
  return generated;
}

std::shared_ptr<EVP_PKEY> LoadSigningKey(const fs::path& privateFile) {
  std::ifstream in(privateFile, std::ios::binary);
  if (!in) {
    throw SigningKeyError("cannot read signing key " + Quoted(privateFile) + ": " +
                          std::strerror(errno));
  }
  std::ostringstream text;
  text << in.rdbuf();
  const std::string pem = text.str();
  // The BIO reads straight from `pem`, which is declared earlier and therefore outlives it.
  const std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  // No passphrase prompt: OpenSSL's default one would wait on the terminal.
  pem_password_cb* noPassphrase = [](char*, int, int, void*) { return 0; };
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr);
  ERR_clear_error();
  if (key == nullptr) {
    throw SigningKeyError("signing key " + Quoted(privateFile) +
                          " holds no private key in PEM form (make one with `qorvale keygen`)");
  }
  // Ownership is taken before the type check so that the throw below frees the key. The check is
  // needed because the PEM reader also accepts other types, such as RSA.
  std::shared_ptr<EVP_PKEY> owned(key, &EVP_PKEY_free);
  if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
    throw SigningKeyError("signing key " + Quoted(privateFile) + " is not an Ed25519 key");
  }
  return owned;
}

}  // namespace qorvale::app

#include "app/pack/ContentPacker.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <pugixml.hpp>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <thread>
#include <utility>

#include "app/pack/BundleBuilder.h"
#include "codec/LzmaArchive.h"
#include "core/GameGlobal.h"
#include "core/Scramble.h"
#include "core/Utf.h"
#include "platform/files/AtomicFile.h"
#include "update/ManifestText.h"
#include "update/ShellFiles.h"

namespace qorvale::app::pack {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kChunkSize = 1u << 20;
constexpr std::uint64_t kMaxManifestSize = std::numeric_limits<std::int32_t>::max();
constexpr const char* kTableName = "abcode.txt";

std::string ErrnoText(int error) {
  return error == ENOSPC || error == EDQUOT ? "disk full" : std::strerror(error);
}

std::string Quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

class Md5 {
 public:
  Md5() : context_(EVP_MD_CTX_new()) {
    if (context_ == nullptr || EVP_DigestInit_ex(context_.get(), EVP_md5(), nullptr) != 1) {
      throw PackError("cannot start an MD5 digest");
    }
  }
  void Update(std::span<const std::uint8_t> bytes) {
    EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
  }
  // 32 lower-case hexadecimal digits, as the manifests hold them.
  std::string Hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context_.get(), digest, &size);
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
      hex += fmt::format("{:02x}", digest[i]);
    }
    return hex;
  }

 private:
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> context_;
};

std::string Md5Of(std::string_view text) {
  Md5 md5;
  md5.Update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return md5.Hex();
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  int get() const { return fd_; }
  // Flushes to the device and closes; a file renamed into place afterwards is complete.
  void SyncAndClose(const fs::path& path) {
    const int fd = std::exchange(fd_, -1);
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
      throw PackError("cannot write " + Quoted(path) + ": " + ErrnoText(errno));
    }
  }

 private:
  int fd_;
};

bool Cancelled(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load();
}

[[noreturn]] void ThrowCancelled() {
  throw PackError("interrupted; nothing was replaced");
}

// An output under a temporary name beside its target. Commit renames it into place; otherwise
// the temporary file is removed.
class StagedFile {
 public:
  explicit StagedFile(fs::path target) : target_(std::move(target)) {
    fs::create_directories(target_.parent_path());
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
      temp_ = target_;
      temp_ += fmt::format(".pack-{:08x}{:08x}", random(), random());
      const int fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd >= 0) {
        ::close(fd);
        return;
      }
      if (errno != EEXIST || attempt == 3) {
        const int error = errno;
        temp_.clear();
        throw PackError("cannot create " + Quoted(target_) + ": " + ErrnoText(error));
      }
    }
  }
  StagedFile(StagedFile&& other) noexcept
      : target_(std::move(other.target_)), temp_(std::exchange(other.temp_, {})) {}
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  ~StagedFile() {
    if (!temp_.empty()) {
      ::unlink(temp_.c_str());
    }
  }

  const fs::path& temp() const { return temp_; }
  const fs::path& target() const { return target_; }

  // The rename is flushed to the device too: the manifests go last, and must not outlive
  // the files they name after a power loss.
  void Commit() {
    const auto failure = platform::CommitFile(temp_, target_);
    if (!failure || failure->step == platform::FileFailure::Step::FlushFolder) {
      temp_.clear();  // renamed
    }
    if (failure) {
      throw PackError("cannot replace " + Quoted(target_) + ": " + failure->error.message());
    }
  }

 private:
  fs::path target_;
  fs::path temp_;
};

void WriteAll(const Fd& fd, std::span<const std::uint8_t> bytes, const fs::path& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      throw PackError("cannot write " + Quoted(path) + ": " + ErrnoText(n < 0 ? errno : ENOSPC));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
}

Fd OpenForWriting(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (fd.get() < 0) {
    throw PackError("cannot write " + Quoted(path) + ": " + ErrnoText(errno));
  }
  return fd;
}

void WriteText(const StagedFile& staged, std::string_view text) {
  Fd fd = OpenForWriting(staged.temp());
  WriteAll(fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
           staged.target());
  fd.SyncAndClose(staged.target());
}

struct Copied {
  std::string md5;  // of the bytes read
  std::uint64_t bytes = 0;
};

// Copies `from` into the staged file, scrambling with `key` unless it is empty. The chunks are a
// whole number of key lengths long, so every chunk starts at the key's first byte.
Copied CopyInto(const fs::path& from, const StagedFile& to, std::span<const std::uint8_t> key,
                const std::atomic<bool>* cancel) {
  const Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) {
    throw PackError("cannot read " + Quoted(from) + ": " + ErrnoText(errno));
  }
  Fd out = OpenForWriting(to.temp());
  const std::size_t chunk = key.empty() ? kChunkSize : kChunkSize / key.size() * key.size();
  std::vector<std::uint8_t> buffer(chunk);
  Md5 md5;
  Copied copied;
  for (;;) {
    if (Cancelled(cancel)) {
      ThrowCancelled();
    }
    std::size_t filled = 0;
    while (filled < chunk) {
      const ssize_t n = ::read(in.get(), buffer.data() + filled, chunk - filled);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        throw PackError("cannot read " + Quoted(from) + ": " + ErrnoText(errno));
      }
      if (n == 0) {
        break;
      }
      filled += static_cast<std::size_t>(n);
    }
    const std::span<std::uint8_t> bytes(buffer.data(), filled);
    md5.Update(bytes);
    if (!key.empty()) {
      scramble::ScrambleBytes(bytes, key);
    }
    WriteAll(out, bytes, to.target());
    copied.bytes += filled;
    if (filled < chunk) {
      break;
    }
  }
  out.SyncAndClose(to.target());
  copied.md5 = md5.Hex();
  return copied;
}

Copied HashFile(const fs::path& path) {
  const Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) {
    throw PackError("cannot read " + Quoted(path) + ": " + ErrnoText(errno));
  }
  std::vector<std::uint8_t> buffer(kChunkSize);
  Md5 md5;
  Copied hashed;
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      throw PackError("cannot read " + Quoted(path) + ": " + ErrnoText(errno));
    }
    if (n == 0) {
      break;
    }
    md5.Update(std::span(buffer.data(), static_cast<std::size_t>(n)));
    hashed.bytes += static_cast<std::uint64_t>(n);
  }
  hashed.md5 = md5.Hex();
  return hashed;
}

// A file to ship: its catalogue name, the rule it falls under and the file holding its bytes.
struct ShippedFile {
  std::string name;
  const FileRule* rule = nullptr;
  fs::path file;
  std::uint64_t size = 0;
  std::string what;  // "the file "ui/login"", "the bundle "ui_login"": for messages
};

// Names become manifest attributes, table lines ("name,coded") and file names on the device.
std::optional<std::string> BadNameReason(const std::string& name) {
  if (auto reason = manifest::UnsafeNameReason(name)) {
    return reason;
  }
  if (update::NamesShellFile(name)) {
    return "names a file that the shell keeps for itself on the device";
  }
  if (Utf16ToUtf8(Utf8ToUtf16(name)) != name) {
    return "not valid UTF-8";
  }
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return "control character in name";
    }
    if (c == ',') {
      return "comma in name (the bundle-name table separates names with commas)";
    }
  }
  return std::nullopt;
}

std::string ShownName(const std::string& name) {
  std::string shown;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      shown += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
    } else {
      shown += c;
    }
  }
  return "\"" + shown + "\"";
}

bool Inside(const fs::path& inner, const fs::path& outer) {
  const auto [end, ignored] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return end == outer.end();
}

fs::path Canonical(const fs::path& path) {
  auto canonical = fs::weakly_canonical(fs::absolute(path));
  if (canonical.filename().empty()) {
    canonical = canonical.parent_path();
  }
  return canonical;
}

// The files of the source folder that the rules ship, sorted by name; the folder `skip` (the
// bundle source tree) is left out.
std::vector<ShippedFile> ListSourceFiles(const fs::path& source, const PackRules& rules,
                                         const fs::path& skip) {
  std::vector<ShippedFile> files;
  for (auto it = fs::recursive_directory_iterator(source); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::directory_entry& entry = *it;
    const std::string name = entry.path().lexically_relative(source).generic_string();
    if (entry.path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    if (rules.Excluded(name)) {
      if (entry.is_directory() && !entry.is_symlink()) {
        it.disable_recursion_pending();
      }
      continue;
    }
    if (entry.is_directory()) {
      if (entry.is_symlink()) {
        throw PackError(ShownName(name) +
                        " is a link to a folder; links to folders are not followed (exclude it "
                        "or copy the folder)");
      }
      continue;
    }
    if (const auto reason = BadNameReason(name)) {
      throw PackError("refused file name " + ShownName(name) + ": " + *reason);
    }
    if (!entry.is_regular_file()) {
      throw PackError(ShownName(name) + " is not a regular file");
    }
    const FileRule* rule = rules.RuleFor(name);
    if (rule == nullptr) {
      throw PackError("no [[files]] rule matches " + ShownName(name) +
                      " (add a rule or a [source] exclude pattern)");
    }
    const std::uint64_t size = entry.file_size();
    if (size > kMaxManifestSize) {
      throw PackError(ShownName(name) + " is " + std::to_string(size) +
                      " bytes; manifest sizes end at 2147483647");
    }
    files.push_back({name, rule, entry.path(), size, "the file " + ShownName(name)});
  }
  return files;
}

// Plans the bundles of the source tree and checks their names and rules before anything is
// built, then builds them.
BuiltBundles BuildSourceBundles(const PackRequest& request, std::vector<ShippedFile>& files) {
  const PackRules& rules = request.rules;
  const std::vector<PlannedBundle> plans = PlanBundles(*rules.bundleSource, rules.exclude);
  std::vector<const FileRule*> bundleRules;
  for (const PlannedBundle& plan : plans) {
    const std::string from =
        plan.assets.empty() ? "" : " (built from " + Quoted(plan.assets.front().file) + ")";
    if (const auto reason = BadNameReason(plan.name)) {
      throw PackError("refused bundle name " + ShownName(plan.name) + from + ": " + *reason);
    }
    const FileRule* rule = rules.RuleFor(plan.name);
    if (rule == nullptr) {
      throw PackError("no [[files]] rule matches the bundle " + ShownName(plan.name) + from +
                      " (add a rule for it)");
    }
    bundleRules.push_back(rule);
  }
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::function<void(std::size_t, std::size_t)> progress = [&](std::size_t done,
                                                                     std::size_t total) {
    if (request.progress) {
      PackProgress state;
      state.stage = PackProgress::Stage::Bundles;
      state.bundlesDone = done;
      state.bundlesTotal = total;
      request.progress(state);
    }
  };
  BuiltBundles built =
      BuildBundles(plans, request.threads > 0 ? request.threads : cores, progress, request.cancel);
  for (std::size_t i = 0; i < built.bundles.size(); ++i) {
    const BuiltBundles::Bundle& bundle = built.bundles[i];
    if (bundle.size > kMaxManifestSize) {
      throw PackError("the bundle " + ShownName(bundle.name) + " is " +
                      std::to_string(bundle.size) + " bytes; manifest sizes end at 2147483647");
    }
    files.push_back({bundle.name, bundleRules[i], bundle.file, bundle.size,
                     "the bundle " + ShownName(bundle.name)});
  }
  return built;
}

// Every name the server set writes must be distinct, and none may be the folder of another.
void CheckServerNames(const std::vector<ShippedFile>& files) {
  std::map<std::string, std::string> outputs{{GameGlobal::versionFileName, "the manifest"}};
  const auto add = [&](const std::string& output, const std::string& what) {
    const auto [it, added] = outputs.emplace(output, what);
    if (!added) {
      throw PackError("server file " + ShownName(output) + " would be both " + it->second +
                      " and " + what);
    }
  };
  for (const ShippedFile& file : files) {
    add(file.name, file.what);
    if (file.rule->zip > 0) {
      add(file.name + ".zip", "the archive of " + file.what);
    }
  }
  for (const auto& [output, what] : outputs) {
    for (std::size_t slash = output.find('/'); slash != std::string::npos;
         slash = output.find('/', slash + 1)) {
      if (const auto it = outputs.find(output.substr(0, slash)); it != outputs.end()) {
        throw PackError("server file " + ShownName(it->first) + " (" + it->second +
                        ") would also be the folder of " + what);
      }
    }
  }
}

struct PreviousEntry {
  std::int32_t ver = 0;
  std::string md5;
  std::int32_t zip = 0;
  std::string md5zip;
  std::int64_t zipsize = 0;
};

struct PreviousManifest {
  std::optional<std::int32_t> ver;
  std::map<std::string, PreviousEntry> entries;
};

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

PreviousManifest ReadPrevious(const fs::path& file) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_file(file.c_str());
  if (!parsed) {
    throw PackError("previous manifest " + Quoted(file) + " does not parse: " +
                    parsed.description() + " at byte " + std::to_string(parsed.offset));
  }
  const pugi::xml_node root = doc.child("root");
  if (!root) {
    throw PackError("previous manifest " + Quoted(file) + " has no root element");
  }
  PreviousManifest previous;
  previous.ver = manifest::ParseInt32(root.attribute("ver").value());
  for (const pugi::xml_node& entry : root.children()) {
    if (entry.type() != pugi::node_element ||
        std::string_view(entry.attribute("type").value()) == "channel") {
      continue;
    }
    const std::string name = entry.attribute("name").value();
    const auto ver = manifest::ParseInt32(entry.attribute("ver").value());
    if (!ver) {
      throw PackError("previous manifest " + Quoted(file) + ": entry " + ShownName(name) +
                      " has no integral ver; its version cannot be carried on");
    }
    PreviousEntry& e = previous.entries[name];
    e.ver = *ver;
    e.md5 = Lower(entry.attribute("md5").value());
    e.zip = manifest::ParseInt32(entry.attribute("zip").value()).value_or(0);
    e.md5zip = Lower(entry.attribute("md5zip").value());
    e.zipsize = manifest::ParseInt64(entry.attribute("zipsize").value()).value_or(-1);
  }
  return previous;
}

// Serialises progress reports from the workers.
class ProgressMeter {
 public:
  ProgressMeter(const std::function<void(const PackProgress&)>& report, std::size_t files,
                std::uint64_t bytes)
      : report_(report) {
    state_.filesTotal = files;
    state_.bytesTotal = bytes;
  }
  void Add(std::uint64_t bytes, bool fileDone) {
    const std::lock_guard lock(mutex_);
    state_.bytesDone += bytes;
    state_.filesDone += fileDone ? 1 : 0;
    if (report_) {
      report_(state_);
    }
  }

 private:
  const std::function<void(const PackProgress&)>& report_;
  std::mutex mutex_;
  PackProgress state_;
};

struct Context {
  const PackRequest& request;
  const PreviousManifest& previous;
  ProgressMeter& meter;
};

// What one file became; its staged outputs wait for the commit.
struct FileOutcome {
  Copied plain;
  Copied archive;
  bool archiveReused = false;
  std::uint64_t builtinBytes = 0;
  std::vector<StagedFile> server;
  std::vector<StagedFile> builtin;
};

// The archive written by an earlier run for the same content, if it is still there intact.
std::optional<Copied> ReusableArchive(const Context& ctx, const ShippedFile& file,
                                      const std::string& md5, const fs::path& archive) {
  const auto it = ctx.previous.entries.find(file.name);
  std::error_code ec;
  if (it == ctx.previous.entries.end() || it->second.md5 != md5 || it->second.zip <= 0 ||
      it->second.md5zip.empty() || !fs::is_regular_file(archive, ec)) {
    return std::nullopt;
  }
  Copied existing = HashFile(archive);
  if (existing.md5 != it->second.md5zip ||
      static_cast<std::int64_t>(existing.bytes) != it->second.zipsize) {
    return std::nullopt;
  }
  return existing;
}

std::string CodedName(const std::string& logical) {
  return Md5Of(logical);
}

FileOutcome PackOne(const Context& ctx, const ShippedFile& file) {
  const PackRequest& request = ctx.request;
  FileOutcome outcome;
  outcome.server.reserve(2);  // the references below stay valid
  // The server copy is what everything else is made from: the digest, the archive and the
  // built-in copy all describe the same bytes even if the source changes meanwhile.
  StagedFile& plain = outcome.server.emplace_back(request.serverFolder / file.name);
  outcome.plain = CopyInto(file.file, plain, {}, request.cancel);
  if (outcome.plain.bytes > kMaxManifestSize) {
    throw PackError("grew to " + std::to_string(outcome.plain.bytes) +
                    " bytes; manifest sizes end at 2147483647");
  }
  std::uint64_t reported = 0;
  fs::path archive;
  if (file.rule->zip > 0) {
    archive = request.serverFolder / (file.name + ".zip");
    if (auto existing = ReusableArchive(ctx, file, outcome.plain.md5, archive)) {
      outcome.archive = std::move(*existing);
      outcome.archiveReused = true;
    } else {
      StagedFile& staged = outcome.server.emplace_back(archive);
      codec::CompressFile(plain.temp(), staged.temp(),
                          [&](std::uint64_t done, std::uint64_t /*total*/) {
                            if (Cancelled(request.cancel)) {
                              ThrowCancelled();
                            }
                            const std::uint64_t step = std::min(done, file.size) - reported;
                            reported += step;
                            ctx.meter.Add(step, false);
                          });
      outcome.archive = HashFile(staged.temp());
      archive = staged.temp();
      if (outcome.archive.bytes > kMaxManifestSize) {
        throw PackError("its archive is " + std::to_string(outcome.archive.bytes) +
                        " bytes; manifest sizes end at 2147483647");
      }
    }
  }
  if (request.builtin && file.rule->builtin) {
    const BuiltinTarget& target = *request.builtin;
    const bool zipped = file.rule->zip > 0;
    const std::string logical = zipped ? file.name + ".zip" : file.name;
    StagedFile& staged = outcome.builtin.emplace_back(target.folder / CodedName(logical));
    const std::span<const std::uint8_t> key =
        target.needMix ? std::span(target.key) : std::span<const std::uint8_t>();
    outcome.builtinBytes =
        CopyInto(zipped ? archive : plain.temp(), staged, key, request.cancel).bytes;
  }
  ctx.meter.Add(file.size - std::min(reported, file.size), true);
  return outcome;
}

// Runs PackOne for every file on `threads` workers, the costliest first. The first failure
// stops the others (their files in hand are abandoned) and is rethrown here.
std::vector<FileOutcome> PackAll(const Context& ctx, const std::vector<ShippedFile>& files,
                                 unsigned threads) {
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  // Compressing runs near 2 MB/s, copying hundreds of times faster.
  const auto cost = [&](std::size_t i) {
    return files[i].size * (files[i].rule->zip > 0 ? 256 : 1) + 1;
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return cost(a) > cost(b); });

  std::vector<std::optional<FileOutcome>> outcomes(files.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex errorMutex;
  std::string error;
  const auto work = [&] {
    while (!failed.load() && !Cancelled(ctx.request.cancel)) {
      const std::size_t k = next.fetch_add(1);
      if (k >= order.size()) {
        return;
      }
      const ShippedFile& file = files[order[k]];
      try {
        outcomes[order[k]] = PackOne(ctx, file);
      } catch (const std::exception& e) {
        const std::lock_guard lock(errorMutex);
        if (!failed.exchange(true)) {
          error = Cancelled(ctx.request.cancel)
                      ? "interrupted; nothing was replaced"
                      : "cannot pack " + ShownName(file.name) + ": " + e.what();
        }
      }
    }
  };
  {
    std::vector<std::jthread> workers;
    for (unsigned t = 0; t < threads; ++t) {
      workers.emplace_back(work);
    }
  }
  if (Cancelled(ctx.request.cancel)) {
    ThrowCancelled();
  }
  if (failed) {
    throw PackError(error);
  }
  std::vector<FileOutcome> result;
  result.reserve(files.size());
  for (auto& outcome : outcomes) {
    result.push_back(std::move(*outcome));
  }
  return result;
}

std::string XmlText(const pugi::xml_document& doc) {
  std::ostringstream text;
  doc.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
  return text.str();
}

void SetAttribute(pugi::xml_node node, const char* name, const std::string& value) {
  node.append_attribute(name).set_value(value.c_str());
}

// Text files of the built-in set are scrambled as text, the way the shell reads them.
std::string BuiltinText(const BuiltinTarget& target, const std::string& text, const char* what) {
  if (!target.needMix) {
    return text;
  }
  auto scrambled = scramble::ScrambleText(text, target.key);
  if (!scrambled) {
    throw PackError(std::string("the built-in ") + what +
                    " cannot be scrambled as text: a character would become an unpaired "
                    "surrogate (rename the file whose name holds it)");
  }
  return std::move(*scrambled);
}

struct Versioned {
  std::vector<std::int32_t> ver;
  std::size_t added = 0;
  std::size_t changed = 0;
  std::size_t unchanged = 0;
  std::size_t removed = 0;
};

// A file keeps its version while its content stays the same; changed files go one up, new
// ones start at 1.
Versioned AssignVersions(const std::vector<ShippedFile>& files,
                         const std::vector<FileOutcome>& outcomes,
                         const PreviousManifest& previous) {
  Versioned v;
  std::set<std::string> names;
  for (std::size_t i = 0; i < files.size(); ++i) {
    names.insert(files[i].name);
    const auto it = previous.entries.find(files[i].name);
    if (it == previous.entries.end()) {
      v.ver.push_back(1);
      ++v.added;
    } else if (it->second.md5 == outcomes[i].plain.md5) {
      v.ver.push_back(it->second.ver);
      ++v.unchanged;
    } else {
      if (it->second.ver == std::numeric_limits<std::int32_t>::max()) {
        throw PackError(ShownName(files[i].name) + " changed but its version is already " +
                        std::to_string(it->second.ver));
      }
      v.ver.push_back(std::max(it->second.ver, 0) + 1);
      ++v.changed;
    }
  }
  for (const auto& [name, entry] : previous.entries) {
    v.removed += names.contains(name) ? 0 : 1;
  }
  return v;
}

std::int32_t ManifestVersion(const PackRules& rules, const std::optional<PreviousManifest>& prev,
                             const Versioned& v) {
  if (rules.root.ver) {
    return *rules.root.ver;
  }
  if (!prev) {
    return 1;
  }
  const std::int32_t before = std::max(prev->ver.value_or(0), 0);
  const bool changed = v.added + v.changed + v.removed > 0;
  if (changed && before == std::numeric_limits<std::int32_t>::max()) {
    throw PackError("the manifest version is already " + std::to_string(before));
  }
  return std::max(before + (changed ? 1 : 0), 1);
}

std::string ServerManifest(const PackRules& rules, std::int32_t ver,
                           const std::vector<ShippedFile>& files,
                           const std::vector<FileOutcome>& outcomes, const Versioned& versions) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("root");
  const ManifestRoot& r = rules.root;
  SetAttribute(root, "ver", std::to_string(ver));
  const std::pair<const char*, const std::optional<std::string>*> texts[] = {
      {"url", &r.url}, {"url2", &r.url2}, {"url3", &r.url3}, {"versionurl", &r.versionurl}};
  for (const auto& [name, value] : texts) {
    if (*value) {
      SetAttribute(root, name, **value);
    }
  }
  if (r.downshowsize) {
    SetAttribute(root, "downshowsize", fmt::format("{}", *r.downshowsize));
  }
  if (r.needspace) {
    SetAttribute(root, "needspace", std::to_string(*r.needspace));
  }
  if (r.needram) {
    SetAttribute(root, "needram", std::to_string(*r.needram));
  }
  if (rules.package) {
    pugi::xml_node entry = root.append_child("file");
    SetAttribute(entry, "type", "channel");
    SetAttribute(entry, "name", rules.package->name);
    SetAttribute(entry, "ver", std::to_string(rules.package->ver));
    SetAttribute(entry, "url", rules.package->url);
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileRule& rule = *files[i].rule;
    pugi::xml_node entry = root.append_child("file");
    SetAttribute(entry, "name", files[i].name);
    if (!rule.type.empty()) {
      SetAttribute(entry, "type", rule.type);
    }
    SetAttribute(entry, "pack", std::to_string(rule.pack));
    SetAttribute(entry, "zip", std::to_string(rule.zip));
    SetAttribute(entry, "md5", outcomes[i].plain.md5);
    SetAttribute(entry, "size", std::to_string(outcomes[i].plain.bytes));
    if (rule.zip > 0) {
      SetAttribute(entry, "md5zip", outcomes[i].archive.md5);
      SetAttribute(entry, "zipsize", std::to_string(outcomes[i].archive.bytes));
    }
    SetAttribute(entry, "ver", std::to_string(versions.ver[i]));
    if (rule.lday) {
      SetAttribute(entry, "lday", std::to_string(*rule.lday));
    }
  }
  return XmlText(doc);
}

std::string BuiltinManifest(const PackRules& rules, const std::vector<ShippedFile>& files,
                            const Versioned& versions) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("root");
  if (rules.package) {
    pugi::xml_node entry = root.append_child("file");
    SetAttribute(entry, "type", "channel");
    SetAttribute(entry, "name", rules.package->name);
    SetAttribute(entry, "ver", std::to_string(rules.package->ver));
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!files[i].rule->builtin) {
      continue;
    }
    pugi::xml_node entry = root.append_child("file");
    SetAttribute(entry, "name", files[i].name);
    SetAttribute(entry, "pack", std::to_string(files[i].rule->pack));
    SetAttribute(entry, "zip", std::to_string(files[i].rule->zip));
    SetAttribute(entry, "ver", std::to_string(versions.ver[i]));
  }
  return XmlText(doc);
}

// One "logical,coded" line per built-in file, the manifest included.
std::string BundleNameTable(const std::vector<ShippedFile>& files) {
  std::set<std::string> logical{GameGlobal::versionFileName};
  for (const ShippedFile& file : files) {
    if (file.rule->builtin) {
      logical.insert(file.rule->zip > 0 ? file.name + ".zip" : file.name);
    }
  }
  std::string table;
  for (const std::string& name : logical) {
    table += name + "," + CodedName(name) + "\n";
  }
  return table;
}

fs::path TablePath(const BuiltinTarget& target) {
  return target.folder / (target.needMix ? GameGlobal::abFilePath : kTableName);
}

bool IsHex(std::string_view text, std::size_t length) {
  return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The table a previous run left in the built-in folder: logical name to coded name.
std::map<std::string, std::string> ReadTable(const BuiltinTarget& target) {
  std::ifstream in(TablePath(target), std::ios::binary);
  if (!in) {
    return {};
  }
  std::ostringstream stored;
  stored << in.rdbuf();
  const std::string text =
      target.needMix ? scramble::DescrambleText(stored.str(), target.key) : stored.str();
  std::map<std::string, std::string> table;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto comma = line.find(',');
    if (comma != std::string::npos && line.find(',', comma + 1) == std::string::npos) {
      table[line.substr(0, comma)] = line.substr(comma + 1);
    }
  }
  return table;
}

// Built-in files of the previous table that the new one no longer names: the built-in folder
// ships with the application, so it holds the built-in set and nothing else. Only names this
// packer gives (32 hexadecimal digits) are touched.
std::size_t RemoveStaleBuiltin(const BuiltinTarget& target,
                               const std::map<std::string, std::string>& previousTable,
                               const std::vector<ShippedFile>& files) {
  std::set<std::string> coded{CodedName(GameGlobal::versionFileName)};
  for (const ShippedFile& file : files) {
    if (file.rule->builtin) {
      coded.insert(CodedName(file.rule->zip > 0 ? file.name + ".zip" : file.name));
    }
  }
  std::size_t removed = 0;
  for (const auto& [logical, stored] : previousTable) {
    std::error_code ec;
    if (IsHex(stored, 32) && !coded.contains(stored) && fs::remove(target.folder / stored, ec)) {
      ++removed;
    }
  }
  return removed;
}

// Temporary files of a run that was killed before it could clean up.
bool IsLeftover(std::string_view name) {
  constexpr std::string_view kPart = ".part-";
  if (name.size() > kPart.size() + 16 &&
      name.substr(name.size() - 16 - kPart.size(), kPart.size()) == kPart &&
      IsHex(name.substr(name.size() - 16), 16)) {
    name.remove_suffix(16 + kPart.size());
  }
  constexpr std::string_view kPack = ".pack-";
  return name.size() > kPack.size() + 16 &&
         name.substr(name.size() - 16 - kPack.size(), kPack.size()) == kPack &&
         IsHex(name.substr(name.size() - 16), 16);
}

std::size_t RemoveLeftovers(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    return 0;
  }
  std::vector<fs::path> leftovers;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && IsLeftover(it->path().filename().string())) {
      leftovers.push_back(it->path());
    }
  }
  std::size_t removed = 0;
  for (const fs::path& leftover : leftovers) {
    removed += fs::remove(leftover, ec) ? 1 : 0;
  }
  return removed;
}

// The outputs must not lie inside what is packed: the next run would pack them too.
void CheckOutputsOutside(const PackRequest& request, const fs::path& input, const char* what) {
  const fs::path inside = Canonical(input);
  if (Inside(Canonical(request.serverFolder), inside)) {
    throw PackUsageError("server folder " + Quoted(request.serverFolder) + " lies inside the " +
                         what + " " + Quoted(input));
  }
  if (request.builtin && Inside(Canonical(request.builtin->folder), inside)) {
    throw PackUsageError("built-in folder " + Quoted(request.builtin->folder) +
                         " lies inside the " + what + " " + Quoted(input));
  }
}

void CheckFolders(const PackRequest& request) {
  std::error_code ec;
  const std::optional<fs::path>& bundles = request.rules.bundleSource;
  if (request.source.empty() && !bundles) {
    throw PackUsageError(
        "nothing to pack: give a source folder, or a [bundles] source in the rules file");
  }
  if (!request.source.empty()) {
    if (!fs::is_directory(request.source, ec)) {
      throw PackUsageError("source folder " + Quoted(request.source) + " does not exist");
    }
    CheckOutputsOutside(request, request.source, "source folder");
  }
  if (bundles) {
    if (!fs::is_directory(*bundles, ec)) {
      throw PackUsageError("bundle source folder " + Quoted(*bundles) + " does not exist");
    }
    CheckOutputsOutside(request, *bundles, "bundle source folder");
  }
  const fs::path server = Canonical(request.serverFolder);
  if (request.builtin) {
    const fs::path builtin = Canonical(request.builtin->folder);
    if (builtin == server) {
      throw PackUsageError("the built-in and the server set cannot share the folder " +
                           Quoted(request.serverFolder));
    }
    if (request.builtin->needMix && request.builtin->key.empty()) {
      throw PackUsageError("scrambling is on but the key is empty");
    }
  }
  if (request.previousManifest && !fs::is_regular_file(*request.previousManifest, ec)) {
    throw PackUsageError("previous manifest " + Quoted(*request.previousManifest) +
                         " does not exist");
  }
}

// Writes the manifests and the table, then renames every staged output into place: each set's
// files first, its manifest last, the built-in set before the server set.
void CommitAll(const PackRequest& request, const std::vector<ShippedFile>& files,
               std::vector<FileOutcome>& outcomes, const Versioned& versions,
               std::int32_t manifestVer) {
  StagedFile serverManifest(request.serverFolder / GameGlobal::versionFileName);
  WriteText(serverManifest, ServerManifest(request.rules, manifestVer, files, outcomes, versions));
  std::optional<StagedFile> builtinManifest;
  std::optional<StagedFile> table;
  if (request.builtin) {
    const BuiltinTarget& target = *request.builtin;
    builtinManifest.emplace(target.folder / CodedName(GameGlobal::versionFileName));
    WriteText(*builtinManifest,
              BuiltinText(target, BuiltinManifest(request.rules, files, versions), "manifest"));
    table.emplace(TablePath(target));
    WriteText(*table, BuiltinText(target, BundleNameTable(files), "bundle-name table"));
  }

  // A folder where a file goes would fail the rename half-way through; refuse it first.
  const auto checkTarget = [](const StagedFile& staged) {
    std::error_code unreadable;
    if (fs::is_directory(staged.target(), unreadable)) {
      throw PackError("cannot replace " + Quoted(staged.target()) + ": it is a folder");
    }
  };
  for (const FileOutcome& outcome : outcomes) {
    std::for_each(outcome.builtin.begin(), outcome.builtin.end(), checkTarget);
    std::for_each(outcome.server.begin(), outcome.server.end(), checkTarget);
  }
  checkTarget(serverManifest);
  if (builtinManifest) {
    checkTarget(*builtinManifest);
    checkTarget(*table);
  }

  for (FileOutcome& outcome : outcomes) {
    for (StagedFile& staged : outcome.builtin) {
      staged.Commit();
    }
  }
  if (builtinManifest) {
    builtinManifest->Commit();
    table->Commit();
  }
  for (FileOutcome& outcome : outcomes) {
    for (StagedFile& staged : outcome.server) {
      staged.Commit();
    }
  }
  serverManifest.Commit();
}

}  // namespace

PackReport PackContent(const PackRequest& request) {
  const auto start = std::chrono::steady_clock::now();
  CheckFolders(request);
  // What to ship: every source file as it is, then the bundles built from the source tree
  // (their files live as long as `bundles`).
  std::vector<ShippedFile> files;
  if (!request.source.empty()) {
    try {
      files = ListSourceFiles(
          Canonical(request.source), request.rules,
          request.rules.bundleSource ? Canonical(*request.rules.bundleSource) : fs::path());
    } catch (const fs::filesystem_error& error) {
      throw PackError(std::string("cannot list the source folder: ") + error.what());
    }
  }
  std::optional<BuiltBundles> bundles;
  if (request.rules.bundleSource) {
    bundles.emplace(BuildSourceBundles(request, files));
  }
  std::sort(files.begin(), files.end(),
            [](const ShippedFile& a, const ShippedFile& b) { return a.name < b.name; });
  CheckServerNames(files);

  std::optional<PreviousManifest> previous;
  const fs::path previousFile =
      request.previousManifest.value_or(request.serverFolder / GameGlobal::versionFileName);
  std::error_code ec;
  if (fs::exists(previousFile, ec)) {
    previous = ReadPrevious(previousFile);
  }
  const PreviousManifest none;
  PackReport report;
  report.leftoversRemoved = RemoveLeftovers(request.serverFolder);
  std::map<std::string, std::string> previousTable;
  if (request.builtin) {
    report.leftoversRemoved += RemoveLeftovers(request.builtin->folder);
    previousTable = ReadTable(*request.builtin);
  }

  std::uint64_t bytes = 0;
  for (const ShippedFile& file : files) {
    bytes += file.size;
  }
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned threads = std::max<unsigned>(
      1, std::min<std::size_t>(request.threads > 0 ? request.threads : cores, files.size()));
  ProgressMeter meter(request.progress, files.size(), bytes);
  const Context ctx{request, previous ? *previous : none, meter};
  std::vector<FileOutcome> outcomes = PackAll(ctx, files, threads);

  const Versioned versions = AssignVersions(files, outcomes, ctx.previous);
  report.manifestVer = ManifestVersion(request.rules, previous, versions);
  try {
    CommitAll(request, files, outcomes, versions, report.manifestVer);
  } catch (const fs::filesystem_error& error) {
    throw PackError(error.what());
  }
  if (request.builtin) {
    report.builtinRemoved = RemoveStaleBuiltin(*request.builtin, previousTable, files);
  }

  report.bundles = bundles ? bundles->bundles.size() : 0;
  report.files = files.size();
  report.threads = threads;
  report.added = versions.added;
  report.changed = versions.changed;
  report.unchanged = versions.unchanged;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileOutcome& outcome = outcomes[i];
    report.serverBytes += outcome.plain.bytes + outcome.archive.bytes;
    if (files[i].rule->zip > 0) {
      ++report.archives;
      report.archivesReused += outcome.archiveReused ? 1 : 0;
    }
    if (request.builtin && files[i].rule->builtin) {
      ++report.builtinFiles;
      report.builtinBytes += outcome.builtinBytes;
    }
  }
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return report;
}

}  // namespace qorvale::app::pack

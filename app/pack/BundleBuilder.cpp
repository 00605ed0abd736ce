/*
 * Turns planned bundles into bundle files in a temporary folder that lives as long as the returned
 * BuiltBundles. BuildBundles sorts the plans by size and lets worker threads claim them from a
 * shared counter; the workers share one constant BundleMaker. For each plan, Make reads or
 * compiles all sources, checks them with a Checker of its own and CheckDescriptorSets, and only
 * then writes the bundle. Failures travel as exceptions up to the worker, which records the first
 * one; BuildBundles rethrows it once all threads have joined.
 */
#include "app/pack/BundleBuilder.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/pack/ContentPacker.h"
#include "platform/assets/BundleWriter.h"
#include "platform/assets/ObjectTemplate.h"
#include "platform/engine/Engine.h"
#include "platform/lua/LuaApi.h"
#include "platform/lua/pb/ProtoPool.h"
#include "platform/registry/ComponentRegistry.h"
#include "platform/runtime/PlatformComponents.h"

// POSIX leaves it to the program to declare this. It is passed on so that protoc runs with the
// environment of this process.
extern char** environ;

namespace qorvale::app::pack {

namespace {

namespace fs = std::filesystem;
using platform::AssetType;
using Bytes = std::vector<std::uint8_t>;

std::string Quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

// A null pointer means that the run cannot be cancelled.
bool Cancelled(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load();
}

Bytes ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw PackError("cannot read " + Quoted(file) + ": " + std::strerror(errno));
  }
  Bytes bytes{std::istreambuf_iterator<char>(in), {}};
  if (in.bad()) {
    throw PackError("cannot read " + Quoted(file));
  }
  return bytes;
}

// Strips only the end: "a.proto:3: error\r\n" loses its last two characters, and text made of
// nothing but these characters becomes empty.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

// protoc's descriptor set of a .proto file with every file it imports, so that a script
// loads one set and has all it needs. Its messages go to `scratch` + ".err".
Bytes CompileProto(const PlannedAsset& asset, const fs::path& scratch) {
  const fs::path errors = scratch.string() + ".err";
  // protoc matches the input against the import root as text, so both are made absolute in the
  // same way; a relative root with an absolute input would not match.
  std::string protoPath = "--proto_path=" + fs::absolute(asset.importRoot).string();
  std::string includeImports = "--include_imports";
  std::string out = "--descriptor_set_out=" + scratch.string();
  std::string input = fs::absolute(asset.file).string();
  std::string program = "protoc";
  // argv wants writable char pointers, so each argument is a named string that stays alive across
  // the spawn. No shell is involved, and paths with spaces need no quoting.
  char* argv[] = {program.data(), protoPath.data(), includeImports.data(),
                  out.data(),     input.data(),     nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With an empty standard input protoc cannot wait for a terminal. Its messages go to a file and
  // not a pipe, so the wait below cannot block on a pipe that nobody drains.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  // posix_spawnp returns the error number itself, which is why strerror gets `spawned` and not
  // errno.
  const int spawned = posix_spawnp(&pid, "protoc", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    throw PackError(Quoted(asset.file) + ": cannot run protoc: " + std::strerror(spawned) +
                    " (it comes with the protobuf compiler, Debian package protobuf-compiler)");
  }
  int status = 0;
  // A handled signal can break off the wait with EINTR. Waiting again makes sure that the output
  // is not read while protoc still writes it.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::error_code ec;
  std::string messages;
  if (std::ifstream in(errors, std::ios::binary); in) {
    messages.assign(std::istreambuf_iterator<char>(in), {});
  }
  fs::remove(errors, ec);
  // Death by a signal counts as failure too, often without a message, hence the fallback "failed".
  // Messages of a successful run are dropped.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fs::remove(scratch, ec);
    throw PackError(Quoted(asset.file) +
                    ": protoc: " + (messages.empty() ? "failed" : Trimmed(std::move(messages))));
  }
  Bytes set = ReadAll(scratch);
  fs::remove(scratch, ec);
  return set;
}

// The checks of one worker: a scratch engine to make templates and scenes in, and a Lua state
// to compile scripts with, each made on first use.
class Checker {
 public:
  // Only a reference is kept, so the registry must outlive the checker.
  explicit Checker(const platform::ComponentRegistry& registry) : registry_(registry) {}
  Checker(const Checker&) = delete;
  Checker& operator=(const Checker&) = delete;
  ~Checker() {
    if (lua_ != nullptr) {
      lua_close(lua_);
    }
  }

  void CheckAsset(const PlannedAsset& asset, const Bytes& bytes,
                  const platform::TextureLookup& textures) {
    std::shared_ptr<const platform::Asset> decoded;
    try {
      // The decoded asset serves the check alone; the bundle later gets the source bytes, not a
      // re-encoded form.
      decoded = platform::DecodeAsset(asset.type, asset.entry, bytes, textures);
    } catch (const platform::AssetError& error) {
      throw PackError(Quoted(asset.file) + ": " + platform::AssetTypeName(asset.type) + ": " +
                      error.what());
    }
    // The messages of a template that cannot be made name the template or scene themselves.
    try {
      if (asset.type == AssetType::Template) {
        // The cast relies on DecodeAsset giving an object of the class that belongs to asset.type;
        // nothing checks this at run time.
        const auto& model = static_cast<const platform::ObjectTemplate&>(*decoded);
        // Destroyed at once, so the templates of a bundle do not pile up in the engine they share.
        Engine().DestroyImmediate(model.Instantiate(Engine(), registry_));
      } else if (asset.type == AssetType::Scene) {
        static_cast<const platform::SceneAsset&>(*decoded).Instantiate(Engine(), registry_);
        // A scene can make many objects, so the whole engine is emptied. Nothing else is lost,
        // since templates never outlive their own check.
        Engine().DestroyAll();
      }
    } catch (const platform::AssetError& error) {
      throw PackError(Quoted(asset.file) + ": " + error.what());
    }
  }

  // Chunk names as the script loader gives bundle scripts, so messages read the same.
  void CompileScript(const PlannedAsset& asset, const Bytes& bytes) {
    // The assignment runs only on first use; later scripts reuse the state. No libraries are
    // opened in it, because chunks are compiled and never run.
    if (lua_ == nullptr && (lua_ = luaL_newstate()) == nullptr) {
      throw PackError("cannot start a Lua state to compile the scripts");
    }
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Only the view used for compiling drops the UTF-8 byte order mark; the bytes that go into the
    // bundle keep it.
    if (text.starts_with("\xEF\xBB\xBF")) {
      text.remove_prefix(3);
    }
    // The "@" tells Lua that the rest is a file name, so an error in entry Game.Login reads like
    // "Game.Login.lua:12: ...".
    const std::string chunk = "@" + asset.entry + ".lua";
    if (luaL_loadbuffer(lua_, text.data(), text.size(), chunk.c_str()) != 0) {
      const char* message = lua_tostring(lua_, -1);
      // Copied before the pop, since Lua may free the string once it has left the stack.
      std::string reason = message != nullptr ? message : "does not compile";
      lua_pop(lua_, 1);
      throw PackError(Quoted(asset.file) + ": " + reason);
    }
    // Drops the compiled function, so the stack does not grow from script to script.
    lua_pop(lua_, 1);
  }

 private:
  platform::Engine& Engine() {
    if (!engine_) {
      engine_.emplace(std::make_unique<platform::ManualClock>());
    }
    return *engine_;
  }

  const platform::ComponentRegistry& registry_;
  std::optional<platform::Engine> engine_;
  lua_State* lua_ = nullptr;
};

// Every descriptor set of the bundle into one pool. A set may import files of another, so the
// sets are loaded in rounds until no more will load; what is left does not build.
void CheckDescriptorSets(const std::vector<PlannedAsset>& assets, const std::vector<Bytes>& bytes) {
  std::vector<std::size_t> left;
  for (std::size_t i = 0; i < assets.size(); ++i) {
    if (assets[i].source == AssetSource::DescriptorSet ||
        assets[i].source == AssetSource::ProtoFile) {
      left.push_back(i);
    }
  }
  lua::pb::ProtoPool pool;
  // Say A imports B and comes first: round one fails A and loads B, round two loads A, and the
  // loop ends. Each round that goes on leaves fewer sets, so there are at most as many rounds as
  // sets.
  while (!left.empty()) {
    std::vector<std::size_t> failed;
    std::string firstError;
    for (const std::size_t i : left) {
      try {
        pool.Load(
            std::string_view(reinterpret_cast<const char*>(bytes[i].data()), bytes[i].size()));
      } catch (const std::exception& error) {
        // Empty only at the first failure of a round, so firstError belongs to failed.front(), the
        // set that the error below names.
        if (failed.empty()) {
          firstError = error.what();
        }
        failed.push_back(i);
      }
    }
    // Nothing was loaded in this round, so another one would meet the same pool and fail in the
    // same way.
    if (failed.size() == left.size()) {
      throw PackError(Quoted(assets[failed.front()].file) + ": descriptor set: " + firstError);
    }
    left = std::move(failed);
  }
}

// Makes one bundle after another; the workers share one.
class BundleMaker {
 public:
  // Fills the registry before any worker starts, which is what lets them read it without a lock.
  // The folder is held by reference and must outlive the maker.
  BundleMaker(const fs::path& folder, const std::atomic<bool>* cancel)
      : folder_(folder), cancel_(cancel) {
    platform::RegisterPlatformComponents(registry_);
  }

  // `index` is the position in the plans, not in the work order. It makes the file names unique,
  // so workers can share the folder: asset 7 of plan 3 uses the scratch file "3-7.pb", and the
  // bundle is "3.bundle".
  BuiltBundles::Bundle Make(const PlannedBundle& plan, std::size_t index) const {
    const auto& assets = plan.assets;
    std::vector<Bytes> bytes;
    bytes.reserve(assets.size());
    for (std::size_t i = 0; i < assets.size(); ++i) {
      // Cancelling takes effect between assets; a protoc already running is waited for.
      ThrowIfCancelled();
      bytes.push_back(assets[i].source == AssetSource::ProtoFile
                          ? CompileProto(assets[i], folder_ / fmt::format("{}-{}.pb", index, i))
                          : ReadAll(assets[i].file));
    }
    // Atlases name textures of their own bundle, by entry name.
    std::map<std::string, std::shared_ptr<const platform::Texture2D>, std::less<>> decoded;
    // Decodes a texture when an atlas first asks for it and keeps it for the next request; an
    // unknown name gives null. All bytes are read before the checks start, so the atlas may come
    // before its texture.
    const platform::TextureLookup textures =
        [&](const std::string& name) -> std::shared_ptr<const platform::Texture2D> {
      if (const auto it = decoded.find(name); it != decoded.end()) {
        return it->second;
      }
      for (std::size_t i = 0; i < assets.size(); ++i) {
        if (assets[i].entry == name && assets[i].type == AssetType::Texture) {
          return decoded[name] = platform::Texture2D::Decode(name, bytes[i]);
        }
      }
      return nullptr;
    };
    // One checker for each call, so no engine or Lua state is ever shared between threads.
    Checker checker(registry_);
    for (std::size_t i = 0; i < assets.size(); ++i) {
      ThrowIfCancelled();
      switch (assets[i].source) {
        case AssetSource::File:
          checker.CheckAsset(assets[i], bytes[i], textures);
          break;
        case AssetSource::Script:
          checker.CompileScript(assets[i], bytes[i]);
          break;
        // Sets can depend on each other, so they are checked together after this loop.
        case AssetSource::DescriptorSet:
        case AssetSource::ProtoFile:
          break;
      }
    }
    CheckDescriptorSets(assets, bytes);

    platform::BundleWriter writer;
    for (std::size_t i = 0; i < assets.size(); ++i) {
      writer.Add(assets[i].entry, assets[i].type, bytes[i]);
    }
    // Only the packer reads this copy, before the run ends: no need to flush it to the disk.
    const Bytes bundle = writer.Finish();
    BuiltBundles::Bundle built{plan.name, folder_ / fmt::format("{}.bundle", index), bundle.size()};
    std::ofstream out(built.file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bundle.data()),
              static_cast<std::streamsize>(bundle.size()));
    // Closed before the test, because a full disk may show only when the buffer is flushed.
    out.close();
    if (!out) {
      throw PackError("cannot write " + Quoted(built.file) + ": " + std::strerror(errno));
    }
    return built;
  }

 private:
  void ThrowIfCancelled() const {
    if (Cancelled(cancel_)) {
      throw PackError("interrupted; nothing was replaced");
    }
  }

  const fs::path& folder_;
  const std::atomic<bool>* cancel_;
  // Read by every worker, changed by none.
  platform::ComponentRegistry registry_;
};

}  // namespace

BuiltBundles::BuiltBundles() {
  // mkdtemp writes the final name over the X characters, so it needs a writable string, which then
  // holds the folder's path.
  std::string pattern = (fs::temp_directory_path() / "qorvale-bundles-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw PackError("cannot make a folder to build the bundles in (" + pattern +
                    "): " + std::strerror(errno));
  }
  folder_ = pattern;
}

// Leaves the other folder path empty, which the destructor takes as nothing to remove. A plain
// move would leave its value unspecified, and the old object might delete the folder in use.
BuiltBundles::BuiltBundles(BuiltBundles&& other) noexcept
    : bundles(std::move(other.bundles)), folder_(std::exchange(other.folder_, {})) {}

BuiltBundles::~BuiltBundles() {
  if (!folder_.empty()) {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    fs::remove_all(folder_, ec);
  }
}

BuiltBundles BuildBundles(const std::vector<PlannedBundle>& plans, unsigned threads,
                          const std::function<void(std::size_t, std::size_t)>& progress,
                          const std::atomic<bool>* cancel) {
  BuiltBundles built;
  std::vector<std::size_t> order(plans.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  // Sizes 5, 90, 5 give the order 1, 0, 2; equal sizes keep plan order. A large bundle started
  // last would keep one thread busy while the others idle.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return plans[a].sourceBytes > plans[b].sourceBytes;
  });

  const BundleMaker maker(built.folder(), cancel);
  // One slot for each plan, sized before the threads start. Each worker writes only the slots it
  // claimed, so they need no lock, and the results come out in plan order.
  std::vector<std::optional<BuiltBundles::Bundle>> results(plans.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex lock;  // the error and the progress count
  std::string error;
  std::size_t done = 0;
  const auto work = [&] {
    while (!failed.load() && !Cancelled(cancel)) {
      // Hands each position to exactly one worker. The counter may run past the end, once for each
      // worker, which the next check absorbs.
      const std::size_t k = next.fetch_add(1);
      if (k >= order.size()) {
        return;
      }
      const PlannedBundle& plan = plans[order[k]];
      try {
        results[order[k]] = maker.Make(plan, order[k]);
        // Held during the callback, so a slow `progress` holds up other workers that finish. If it
        // throws, the guard is released before the handler below locks again.
        const std::lock_guard guard(lock);
        ++done;
        if (progress) {
          progress(done, plans.size());
        }
      } catch (const std::exception& e) {
        const std::lock_guard guard(lock);
        // exchange returns the old value, so only the first failure sets the text.
        if (!failed.exchange(true)) {
          error = Cancelled(cancel) ? "interrupted; nothing was replaced"
                                    : "cannot build bundle \"" + plan.name + "\": " + e.what();
        }
      }
    }
  };
  {
    // Leaving this block joins the threads; after it, results and error can be read without the
    // lock.
    std::vector<std::jthread> workers;
    const unsigned count =
        std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(plans.size())));
    for (unsigned t = 0; t < count; ++t) {
      workers.emplace_back(work);
    }
  }
  // Tested first, so a cancelled run throws even when every bundle was finished. Unwinding
  // destroys `built` and its folder.
  if (Cancelled(cancel)) {
    throw PackError("interrupted; nothing was replaced");
  }
  if (failed) {
    throw PackError(error);
  }
  for (auto& result : results) {
    // Without a failure or a cancel every position was claimed and built, so each optional holds a
    // value.
    built.bundles.push_back(std::move(*result));
  }
  return built;
}

}  // namespace qorvale::app::pack

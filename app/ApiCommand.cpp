/*
 * Builds a script state against a throwaway runtime, renders its registry as text in memory, and
 * then writes that text to the given stream or file. RunApi turns down an unknown format before
 * anything is built, so a bad command line creates no folder and no runtime. The scratch folder,
 * the runtime and the script state live inside Reference and are gone by the time it returns the
 * text.
 */
#include "app/ApiCommand.h"

#include <unistd.h>

#include <cstdint>
#include <ostream>
#include <span>
#include <sstream>
#include <system_error>

#include "app/RunCommand.h"
#include "boot/ScriptRegistration.h"
#include "platform/files/AtomicFile.h"
#include "platform/lua/Reference.h"
#include "platform/lua/State.h"
#include "platform/runtime/Runtime.h"

namespace qorvale::app {

namespace {

// A folder of its own for the throwaway runtime's device data, removed afterwards, so that
// listing the surface leaves nothing behind.
class ScratchFolder {
 public:
  // create_directory gives false, without an error, when a folder of that name is already there,
  // so the loop tries the next number: for process 42, qorvale-api-42-0 and then qorvale-api-42-1.
  // Other failures throw, which also ends the loop.
  ScratchFolder() {
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0;; ++attempt) {
      path_ = base / ("qorvale-api-" + std::to_string(::getpid()) + "-" + std::to_string(attempt));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string Reference(lua::ReferenceFormat format) {
  const ScratchFolder scratch;
  platform::Config config;
  config.persistentDataPath = scratch.path() / "persistent";
  config.builtinPath = scratch.path() / "builtin";
  std::ostringstream text;
  {
    // The inner block destroys the script state before the runtime it was registered with, and
    // both before the scratch folder is removed.
    Runtime runtime(config, std::make_unique<platform::ManualClock>());
    lua::State state;
    RegisterScriptApi(state, runtime);
    lua::WriteReference(state.registry(), format, text);
  }
  return std::move(text).str();
}

}  // namespace

int RunApi(const ApiOptions& options, std::ostream& out, std::ostream& err) {
  const auto format = lua::ParseReferenceFormat(options.format);
  if (!format) {
    err << "qorvale api: unknown format '" << options.format << "' (text, markdown or luals)\n";
    return kExitUsage;
  }
  const std::string text = Reference(*format);
  if (!options.output) {
    out << text;
    // Flushing here lets a late write error, such as a full disk, show in the stream state that
    // decides the exit code.
    out.flush();
    return out ? 0 : 1;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  if (auto failure = platform::WriteFileAtomically(*options.output, {bytes, text.size()})) {
    err << "qorvale api: " << failure->Describe() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace qorvale::app

/*
 * Writes a starter game folder from text templates. RunNew() checks the server address and the
 * target folder, renders every file in memory, and only then writes them one by one, stopping at
 * the first failure. The templates and the closing message are filled from the same options and
 * GameGlobal::manifestFolder, so they agree on the update host and the manifest's place on it.
 */
#include "app/NewCommand.h"

#include <fmt/format.h>

#include <cstdint>
#include <span>
#include <system_error>
#include <vector>

#include "core/GameGlobal.h"
#include "platform/files/AtomicFile.h"

namespace qorvale::app {

namespace {

namespace fs = std::filesystem;

// `name` is relative to the new game's folder and may hold subfolders, which RunNew() creates.
struct NewFile {
  fs::path name;
  std::string text;
};

// A host is a name or address with an optional port: nothing that would change the URL.
bool IsHost(const std::string& host) {
  if (host.empty()) {
    return false;
  }
  for (const char c : host) {
    // This set also keeps the value inside the quoted TOML strings it is pasted into, as quotes
    // and backslashes are refused. Brackets and colons admit an IPv6 address such as [::1]:8080.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    if (!plain) {
      return false;
    }
  }
  return true;
}

// fmt::format reads braces as placeholders, so a literal brace added to this template must be
// doubled. The same holds for Rules() and Readme().
std::string Configuration(const NewOptions& options) {
  return fmt::format(
      R"(# Development configuration, written by `qorvale new`. `qorvale run --config qorvale.toml`.

[folders]
persistent = "data"      # stored settings, downloads and Log.html of this desktop "device"
builtin = "builtin"      # what `qorvale pack --config qorvale.toml` builds in

[engine]
fade_logo = false        # no 4.5 s logo while developing

[update]
hot_update = true
servers = ["{}"]
step_report = false
decode_workers = "auto"

[run]
dev = true               # scripts from the tree below, made anew when a file changes
scripts = "bundles/lua"
)",
      options.server);
}

std::string Rules(const NewOptions& options) {
  // {0} is the manifest folder and {1} the server. Nothing separates them or precedes version.xml,
  // so the folder has to bring its own leading and trailing slash.
  return fmt::format(R"(# How `qorvale pack` makes the server set. The shell finds the manifest at
# http://HOST{0}version.xml and the files under [manifest] url.

[manifest]
url = "http://{1}{0}"

[bundles]
source = "bundles"

# The core bundles (scripts, message definitions, shared resources) ship built in.
[[files]]
match = ["pb", "lua", "res"]
zip = 1
type = "core"

# Everything else is fetched from the update host.
[[files]]
match = "*"
builtin = false
type = "res"
)",
                     GameGlobal::manifestFolder, options.server);
}

// Written as it stands, without fmt::format, so Lua braces need no doubling here.
constexpr const char* kMain =
    R"(-- The game's main script: the shell runs it once the update is done.
-- `qorvale api` lists every class and function a script can use.

local frames = 0

function Main_OnGameStart()
  Helper.Log("the game started")
end

function Main_Update()
  frames = frames + 1
end
)";

std::string Readme(const NewOptions& options) {
  // The manifest folder is repeated under www/, so that serving www/ as the root gives the URL
  // that Rules() writes.
  const std::string serverFolder = fmt::format("www{}", GameGlobal::manifestFolder);
  return fmt::format(R"(# A qorvale game

- `bundles/` is the game's source tree: `lua/` its scripts (`Main.lua` runs first), `pb/` its
  message definitions, `res/` shared resources; `UI/`, `Atlas/`, `Image/`, `Sound/`, `Fx/`,
  `Model/` and `Scene/` folders may be added (see qorvale's docs/content-formats.md, "Bundles
  from a source tree").
- `pack.toml` says how the files are packed; `qorvale.toml` configures the shell for
  development: scripts are read from `bundles/lua` and made anew when one changes.

Pack, serve and run, from this folder:

```sh
qorvale pack --rules pack.toml --server {0} --config qorvale.toml
python3 -m http.server --bind {1} --directory www {2} &
qorvale run --config qorvale.toml
```

Any static web server does; it must serve `www/` as the root of http://{3}/. The first command
also writes `builtin/`, what an installation of the game ships. To publish an update to the
games already installed, pack the server set alone; their next start fetches what changed:

```sh
qorvale pack --rules pack.toml --server {0}
```
)",
                     serverFolder, options.server.substr(0, options.server.rfind(':')),
                     options.server.substr(options.server.rfind(':') + 1), options.server);
}

// exists() leaves `ec` clear for a path that is merely absent, so a missing folder passes while
// one that cannot be examined is refused. is_directory() comes first because is_empty() on a
// regular file would test for zero size.
bool IsMissingOrEmpty(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(folder, ec)) {
    return !ec;
  }
  return fs::is_directory(folder, ec) && fs::is_empty(folder, ec);
}

}  // namespace

int RunNew(const NewOptions& options, std::ostream& out, std::ostream& err) {
  // IsHost() accepts a bare host, so the colon is required separately: localhost is refused,
  // localhost:8080 passes.
  if (!IsHost(options.server) || options.server.find(':') == std::string::npos) {
    err << "qorvale new: --server " << options.server
        << ": expected HOST:PORT, e.g. 127.0.0.1:8080\n";
    return kNewUsage;
  }
  if (!IsMissingOrEmpty(options.folder)) {
    err << "qorvale new: " << options.folder.string()
        << " is not an empty folder; nothing was written\n";
    return kNewFailed;
  }
  const std::vector<NewFile> files = {
      {"qorvale.toml", Configuration(options)},
      {"pack.toml", Rules(options)},
      {"bundles/lua/Main.lua", kMain},
      {"README.md", Readme(options)},
  };
  for (const NewFile& file : files) {
    const fs::path path = options.folder / file.name;
    // A failure to create the folder is not reported by itself; the result of the write below
    // decides.
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    // Borrows the text without copying it; size() leaves out the terminating null, so none ends up
    // in the file.
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(file.text.data()),
                          file.text.size());
    // A set result means failure. Files written before it stay, so another run is refused until
    // the folder is emptied.
    if (const auto failure = platform::WriteFileAtomically(path, bytes)) {
      err << "qorvale new: cannot write " << path.string() << ": " << failure->error.message()
          << "\n";
      return kNewFailed;
    }
    out << "  wrote " << path.string() << "\n";
  }
  out << fmt::format(
      "qorvale new: a game in {0}. Next, in that folder (README.md):\n"
      "  qorvale pack --rules pack.toml --server www{1} --config qorvale.toml\n"
      "  serve www/ at http://{2}/, then: qorvale run --config qorvale.toml\n",
      options.folder.string(), GameGlobal::manifestFolder, options.server);
  return kNewOk;
}

}  // namespace qorvale::app

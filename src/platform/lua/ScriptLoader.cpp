/*
 * Finds the source text of a script by its module name. Find turns the name into a relative file
 * path and tries the development folder, the folders named in Lua's package.path and the built-in
 * folder, in that order, then asks the bundle callback. The first place that yields text wins, and
 * a file that cannot be read counts as absent, so the search moves on.
 */
#include "platform/lua/ScriptLoader.h"

#include <algorithm>
#include <fstream>
#include <string_view>
#include <system_error>

#include "platform/files/SafeName.h"
#include "platform/lua/LuaApi.h"
#include "platform/lua/State.h"

namespace qorvale::lua {

namespace {

constexpr std::string_view kExtension = ".lua";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view WithoutExtension(std::string_view name) {
  // The strict comparison leaves a bare ".lua" alone, so a non-empty name never becomes empty. The
  // result is a view into the caller's string.
  if (name.size() > kExtension.size() && name.ends_with(kExtension)) {
    name.remove_suffix(kExtension.size());
  }
  return name;
}

// "a.b" -> "a/b.lua"; nullopt for names that could leave the folder.
std::optional<std::string> RelativeFile(std::string_view name) {
  // The extension must go before the dots are replaced: "a.b.lua" becomes "a/b.lua", where
  // otherwise it would become "a/b/lua.lua".
  std::string path(WithoutExtension(name));
  std::replace(path.begin(), path.end(), '.', '/');
  if (platform::CheckRelativeName(path)) return std::nullopt;
  return path + std::string(kExtension);
}

std::optional<std::string> ReadFile(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  // Opening at the end lets tellg give the size, and binary mode keeps that size equal to the
  // bytes read. An empty file gives an empty string, not nullopt.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const std::streamoff size = in.tellg();
  if (size < 0) return std::nullopt;
  std::string text(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  if (!in.read(text.data(), size)) return std::nullopt;
  return text;
}

Script MakeScript(std::string text, std::string chunk_name) {
  if (std::string_view(text).starts_with(kByteOrderMark)) text.erase(0, kByteOrderMark.size());
  return Script{std::move(text), std::move(chunk_name)};
}

}  // namespace

// Read anew on each search, so changes scripts make to package.path take effect. For
// "./?.lua;/x/?.lua;/x/?/init.lua" the result is "./" and "/x/", the duplicate dropped.
std::vector<std::string> ScriptLoader::PathFolders() const {
  std::vector<std::string> folders;
  lua_State* L = state_.L();
  if (L == nullptr) return folders;
  lua_pushliteral(L, "package");
  lua_rawget(L, LUA_GLOBALSINDEX);
  if (lua_istable(L, -1)) {
    lua_pushliteral(L, "path");
    lua_rawget(L, -2);
    if (lua_type(L, -1) == LUA_TSTRING) {
      // The view points into Lua's own string, which stays alive only while it is on the stack, so
      // folders are copied out before the pop.
      std::string_view templates = lua_tostring(L, -1);
      while (!templates.empty()) {
        const auto end = templates.find(';');
        const std::string_view entry = templates.substr(0, end);
        templates = end == std::string_view::npos ? std::string_view{} : templates.substr(end + 1);
        const auto mark = entry.find('?');
        if (mark == std::string_view::npos) continue;
        const auto slash = entry.substr(0, mark).rfind('/');
        std::string folder(slash == std::string_view::npos ? "" : entry.substr(0, slash + 1));
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
          folders.push_back(std::move(folder));
        }
      }
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return folders;
}

std::optional<Script> ScriptLoader::Find(const std::string& name) const {
  if (const auto relative = RelativeFile(name)) {
    if (!development_.empty()) {
      const std::filesystem::path path = development_ / *relative;
      if (auto text = ReadFile(path)) return MakeScript(std::move(*text), "@" + path.string());
    }
    for (const std::string& folder : PathFolders()) {
      // The folder is empty or ends in a slash, so plain concatenation gives a valid path.
      const std::string path = folder + *relative;
      if (auto text = ReadFile(path)) return MakeScript(std::move(*text), "@" + path);
    }
    if (!builtin_.empty()) {
      const std::filesystem::path path = builtin_ / "Lua" / *relative;
      if (auto text = ReadFile(path)) return MakeScript(std::move(*text), "@" + path.string());
    }
  }
  // Also reached when RelativeFile refuses the name. The callback gets the name as the script
  // wrote it, dots included.
  if (bundle_) {
    if (auto text = bundle_(name)) {
      return MakeScript(std::move(*text), "@" + std::string(WithoutExtension(name)) + ".lua");
    }
  }
  return std::nullopt;
}

}  // namespace qorvale::lua

#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qorvale::lua {

class State;

struct Script {
  std::string text;
  std::string chunk_name;  // "@" + file path, or "@" + name + ".lua" for the bundle
};

// Finds script files by name for one state. Sources, first that has the script wins:
//   0. the development folder, when one is set (the game's script sources);
//   1. the folders of the state's package.path, read from the state on every call:
//      each ';'-separated template contributes the folder part before its '?' (the
//      state starts with an empty package.path, so only folders scripts add count);
//   2. <built-in folder>/Lua/;
//   3. the bundle source hook, asked with the exact name.
// In the folder sources the name "a.b" is the file "a/b.lua". A trailing ".lua"
// in the name is ignored; names that would leave a folder ("..", absolute) are only
// asked of the bundle source.
class ScriptLoader {
 public:
  using BundleSource = std::function<std::optional<std::string>(const std::string& name)>;

  explicit ScriptLoader(State& state) : state_(state) {}

  void SetBuiltinFolder(std::filesystem::path folder) { builtin_ = std::move(folder); }
  void SetDevelopmentFolder(std::filesystem::path folder) { development_ = std::move(folder); }
  void SetBundleSource(BundleSource source) { bundle_ = std::move(source); }

  std::optional<Script> Find(const std::string& name) const;

  // The folders that source 1 searches now, in order, without repeats.
  std::vector<std::string> PathFolders() const;

 private:
  State& state_;
  std::filesystem::path builtin_;
  std::filesystem::path development_;
  BundleSource bundle_;
};

}  // namespace qorvale::lua

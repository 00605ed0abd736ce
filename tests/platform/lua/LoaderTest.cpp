/*
 * Checks where script text is found and which source wins when several have the same name. The
 * order is the package.path folders, then the "Lua" folder under the built-in folder, then the
 * bundle callback. The fixture builds both folders in a temporary directory and keeps the bundle
 * in a map, and scripts hold a word for their origin so that a lookup shows its source. Some tests
 * ask the loader directly; others call InstallLoader first and go through require, dofile and
 * loadfile.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/lua/LuaTestSupport.h"
#include "platform/lua/State.h"
#include "support/TempDir.h"

namespace qorvale::lua {
namespace {

using testing::Eval;

// Parent folders are made first because ofstream does not create them. Binary mode keeps line
// breaks and a byte-order mark as given, and the temporary stream closes at the end of the
// statement, so the file can be read right away.
void Write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Three sources holding scripts that say where they came from: a package.path
// folder, the built-in folder and the bundle.
class LoaderTest : public ::testing::Test {
 protected:
  LoaderTest() {
    path_dir = temp / "path";
    builtin_dir = temp / "builtin";
    std::filesystem::create_directories(path_dir);
    SetPackagePath((path_dir / "?.lua").string() + ";" + (path_dir / "?" / "init.lua").string());
    state.loader().SetBuiltinFolder(builtin_dir);
    // Names are recorded before the map is searched, so asked also holds names the bundle does not
    // have.
    state.loader().SetBundleSource([this](const std::string& name) -> std::optional<std::string> {
      asked.push_back(name);
      auto found = bundle.find(name);
      if (found == bundle.end()) return std::nullopt;
      return found->second;
    });
  }

  // setfield pops the string and leaves the package table, which settop then removes. It clears
  // the whole stack, so call this only when nothing on it is needed.
  void SetPackagePath(const std::string& path) {
    lua_getglobal(state.L(), "package");
    Convert<std::string>::Push(state.L(), path);
    lua_setfield(state.L(), -2, "path");
    lua_settop(state.L(), 0);
  }

  std::string SourceOf(const std::string& name) {
    auto script = state.loader().Find(name);
    return script ? script->text : "none";
  }

  // Members are destroyed in reverse order. With state last, it goes before bundle and asked,
  // which its callback uses through this, and before temp, which holds the script files.
  qorvale::testing::TempDir temp;
  std::filesystem::path path_dir;
  std::filesystem::path builtin_dir;
  std::map<std::string, std::string> bundle;
  std::vector<std::string> asked;
  State state;
};

TEST_F(LoaderTest, SourcesAreTriedInOrder) {
  Write(path_dir / "Both.lua", "path");
  Write(builtin_dir / "Lua" / "Both.lua", "builtin");
  Write(builtin_dir / "Lua" / "Shadow.lua", "builtin");
  bundle["Shadow"] = "bundle";
  bundle["Bundled"] = "bundle";
  Write(path_dir / "logic" / "Login.lua", "path module");
  Write(builtin_dir / "Lua" / "ui" / "Panel.lua", "builtin module");
  // The hex escape ends at "r", which is no hex digit. A text starting with a letter from a to f
  // would be swallowed into the escape.
  Write(path_dir / "Bom.lua", "\xEF\xBB\xBFreturn 1");
  // "../path/Both" would lead back to path/Both.lua, a file that exists. Getting "none" for it
  // therefore shows that the name was refused, not that the file was missing.
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"Both", "path"},       // the package.path folder shadows the built-in folder
      {"Shadow", "builtin"},  // the built-in folder shadows the bundle
      {"Bundled", "bundle"},  // the bundle comes last
      {"Both.lua", "path"},   // an extension in the name is ignored
      {"logic.Login", "path module"},
      {"ui.Panel", "builtin module"},
      {"Bom", "return 1"},  // a byte-order mark is dropped
      {"Missing", "none"},
      {"../path/Both", "none"},  // names never leave the folders
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SourceOf(c.name), c.text) << c.name;
  }
  // The leading "@" is Lua's mark for a chunk that came from a file; error messages then show the
  // rest as the location. A bundled script has no file and gets its name plus ".lua".
  EXPECT_EQ(state.loader().Find("Both")->chunk_name, "@" + (path_dir / "Both.lua").string());
  EXPECT_EQ(state.loader().Find("Shadow")->chunk_name,
            "@" + (builtin_dir / "Lua" / "Shadow.lua").string());
  EXPECT_EQ(state.loader().Find("Bundled")->chunk_name, "@Bundled.lua");
  EXPECT_EQ(asked.back(), "Bundled");  // the bundle gets the exact name
}

TEST_F(LoaderTest, PackagePathIsReadFromTheLiveState) {
  const auto other = temp / "other";
  Write(other / "Late.lua", "late");
  // This miss comes first on purpose: a loader that remembered failed names would still say "none"
  // after the path has been extended.
  EXPECT_EQ(SourceOf("Late"), "none");
  state.DoString("package.path = package.path .. ';" + (other / "?.lua").string() + "'", "test");
  EXPECT_EQ(SourceOf("Late"), "late");
  const auto folders = state.loader().PathFolders();
  ASSERT_EQ(folders.size(), 2u);  // path/?.lua and path/?/init.lua share a folder
  // Both of the fixture's templates are cut at their first "?", which leaves the same folder, so
  // it is listed once. The appended folder comes second, in the order of package.path.
  EXPECT_EQ(folders[0], path_dir.string() + "/");
  EXPECT_EQ(folders[1], other.string() + "/");
}

TEST_F(LoaderTest, RequireAndDoFileGoThroughTheLoader) {
  // Main comes from the built-in folder and requires a module from the bundle. Tables compare by
  // identity, so "true" means the second require gave back the first table and did not run the
  // chunk again.
  bundle["net.Codec"] = "return {name = 'codec from bundle'}";
  Write(builtin_dir / "Lua" / "Main.lua",
        "local codec = require('net.Codec')\n"
        "started = codec.name .. ', ' .. tostring(require('net.Codec') == codec)");
  state.InstallLoader();
  state.DoFile("Main");
  EXPECT_EQ(Eval<std::string>(state, "started"), "codec from bundle, true");

  Write(path_dir / "Helper.lua", "return 7");
  EXPECT_EQ(Eval<int>(state, "dofile('Helper')"), 7);
  EXPECT_EQ(Eval<int>(state, "loadfile('Helper')()"), 7);
  // loadfile reports a missing script by returning nil and a message, so select picks the second
  // value. require raises an error instead.
  EXPECT_EQ(Eval<std::string>(state, "select(2, loadfile('Nope'))"), "cannot find script 'Nope'");
  const std::string missing = testing::ErrorOf(state, "require('Nope')");
  EXPECT_NE(missing.find("no script 'Nope' in the script loader"), std::string::npos) << missing;
}

TEST_F(LoaderTest, ScriptErrorsNameTheFileAndLine) {
  Write(path_dir / "Runtime.lua", "local a = 1\nlocal b = nil\nb()\n");
  Write(path_dir / "Syntax.lua", "local a = 1\nlocal = 2\n");
  Write(path_dir / "Required.lua", "return 1 +\n");
  Write(path_dir / "Requires.lua", "require('Required')\n");
  state.InstallLoader();
  const struct {
    const char* name;
    std::string located;
  } cases[] = {
      {"Runtime", (path_dir / "Runtime.lua").string() + ":3:"},
      {"Syntax", (path_dir / "Syntax.lua").string() + ":2:"},
      {"Requires", (path_dir / "Required.lua").string() + ":2:"},
      {"Missing", "cannot find script 'Missing'"},
  };
  for (const auto& c : cases) {
    try {
      state.DoFile(c.name);
      ADD_FAILURE() << c.name;
    } catch (const LuaError& error) {
      EXPECT_NE(error.message().find(c.located), std::string::npos)
          << c.name << " -> " << error.message();
    }
  }
  EXPECT_EQ(state.Top(), 0);
}

}  // namespace
}  // namespace qorvale::lua

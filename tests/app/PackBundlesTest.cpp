/*
 * Tests how a source tree is packed into bundles for the update server, and that the game's own
 * readers can use the result. The fixture writes small source files below `tree`, packs them into
 * `server` and, through Install(), puts the set where a device would have it after a download.
 * From there HotResManager, the script manager and the engine read it back. Further tests pack
 * repeatedly to compare bytes and versions, feed in bad sources one at a time, and run the pack
 * command itself on the sample tree and on rules it must refuse.
 */
#include <gmock/gmock.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <pugixml.hpp>
#include <sstream>

#include "app/PackCommand.h"
#include "app/pack/ContentPacker.h"
#include "boot/Bootstrap.h"
#include "boot/LuaManager.h"
#include "platform/assets/AssetTestSupport.h"
#include "platform/lua/pb/ProtoPool.h"
#include "resources/HotResManager.h"
#include "support/ChildProcess.h"
#include "support/ScriptFixture.h"

namespace qorvale::app::pack {
namespace {

namespace fs = std::filesystem;
using qorvale::testing::Bytes;
using qorvale::testing::EncodeImage;
using qorvale::testing::ImageFormat;
using qorvale::testing::TestPixel;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// The core bundles unpacked before the scripts start; every other bundle as it is, except the
// effects, which no rule ships (for the bad-input table).
constexpr const char* kRules = R"(
[manifest]
url = "http://cdn.test/res/"

[package]
ver = 3

[source]
exclude = ["**/.*"]

[[files]]
match = ["pb", "lua", "res"]
zip = 1
type = "core"

[[files]]
match = ["ui_*", "atlas_*", "image_*", "model_*", "sound_*", "scene_*", "tiles_*"]
)";

// Kept apart from kRules so that Rules("") gives a rule set in which an fx_ bundle matches
// nothing.
constexpr const char* kEffectRule = R"(
[[files]]
match = "fx_*"
)";

// Binary mode keeps bundle bytes unchanged for comparison. A missing file and an empty one both
// give an empty string.
std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// `components` is pasted in as JSON text, without escaping or checks, which lets the bad-input
// cases pass in faulty components. Template("Tips") gives {"name": "Tips", "components": []}.
std::string Template(const std::string& name, const std::string& components = "") {
  return R"({"name": ")" + name + R"(", "components": [)" + components + "]}";
}

// A silent clip; its rate of 8000 is the frequency expected later when the packed sound is read
// back.
std::string Wav() {
  const Bytes wav = testing::Wav({.channels = 1, .rate = 8000, .samples = Bytes(16, 0)});
  return {wav.begin(), wav.end()};
}

// Despite the name it also makes JPEG bytes when asked to. Another width or height gives other
// bytes, which is how a test changes an image's content.
std::string Png(int width, int height, ImageFormat format = ImageFormat::Png) {
  const Bytes image = EncodeImage(width, height, format);
  return {image.begin(), image.end()};
}

// A descriptor set made without protoc: one file with one message of one string field.
std::string DescriptorSet(const std::string& file, const std::string& package,
                          const std::string& message) {
  google::protobuf::FileDescriptorSet set;
  google::protobuf::FileDescriptorProto* proto = set.add_file();
  proto->set_name(file);
  proto->set_package(package);
  proto->set_syntax("proto3");
  google::protobuf::DescriptorProto* type = proto->add_message_type();
  type->set_name(message);
  google::protobuf::FieldDescriptorProto* field = type->add_field();
  field->set_name("text");
  field->set_number(1);
  field->set_type(google::protobuf::FieldDescriptorProto::TYPE_STRING);
  field->set_label(google::protobuf::FieldDescriptorProto::LABEL_OPTIONAL);
  // Building the set again from the same three names is expected to give the same bytes, because a
  // test compares the packed chat.pb with a second call.
  return set.SerializeAsString();
}

// Every regular file below `folder` with its content.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  // Keys are paths relative to the folder with forward slashes, so two snapshots compare with ==.
  // A leftover file counts as a difference, an empty folder does not.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files[entry.path().lexically_relative(folder).generic_string()] = ReadFile(entry.path());
    }
  }
  return files;
}

class PackBundlesTest : public testing::ScriptFixture {
 protected:
  // The object is switched off before the component is added, so Bootstrap never sits on an active
  // object; Install() calls its manifest reader directly.
  PackBundlesTest() {
    platform::SceneObject* object = engine().CreateObject("boot");
    object->SetActive(false);  // the manifest reader only
    boot = object->AddComponent<Bootstrap>();
  }

  // Takes a path relative to the tree, creates the folders it needs and replaces a file already
  // there. The stream closes within the statement, so a pack may follow at once.
  void Write(const std::string& name, const std::string& bytes) const {
    const fs::path file = tree / name;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }

  // One file of every kind, with a folder level more where a rule folds it away.
  void WriteEveryKind() const {
    Write("UI/Login/LoginPanel.tpl",
          Template("LoginPanel", R"({"type": "Text", "fields": {"text": "Hi"}})"));
    // The file is called LoginTips but its root is named Tips: the asset name has to come from the
    // file, and the subfolder folds into the bundle ui_login.
    Write("UI/Login/Tips/LoginTips.tpl", Template("Tips"));
    // Matched by the exclude pattern for names with a leading dot, so it must not become an asset
    // of ui_login.
    Write("UI/Login/.DS_Store", "excluded");
    // Two 8x8 sprites side by side fill the 16x8 texture written next, which has to lie beside the
    // description.
    Write("Atlas/Common.atlas",
          R"({"texture": "Common.png", "sprites": [{"name": "a", "rect": [0, 0, 8, 8]},
                                                   {"name": "b", "rect": [8, 0, 8, 8]}]})");
    Write("Atlas/Common.png", Png(16, 8));
    Write("Image/Icon/Item01.png", Png(4, 2));
    Write("Image/Item02.jpg", Png(3, 3, ImageFormat::Jpeg));
    // A model in a folder of its own gives the bundle model_hero01, while one lying directly in
    // Hero gives model_hero02.tpl, with its extension.
    Write("Model/Hero/Hero01/Hero01.tpl", Template("Hero01"));
    Write("Model/Hero/Hero02.tpl", Template("Hero02"));
    Write("Sound/Click.wav", Wav());
    Write("Fx/Hit01.tpl", Template("Hit01"));
    Write("Scene/Login.scene", R"({"objects": [{"name": "LoginCamera",
                                                "components": [{"type": "Camera"}]}]})");
    Write("Tiles/Map01/Tile_3.png", Png(2, 2));
    const Bytes font = testing::Ttf(u"Main Sans");
    Write("res/Font/Main.ttf", {font.begin(), font.end()});
    Write("res/Config/Data.lua", "return {level = 3}");
    Write("res/Config/Settings.json", R"({"volume": 0.5})");
    Write("res/Prefab/Box.tpl", Template("Box"));
    Write("lua/Main.lua", "local login = require 'Game.Login'");
    Write("lua/Game/Login.lua", "return {}");
    Write("pb/common.proto",
          "syntax = \"proto3\";\npackage common;\nmessage Header { int32 seq = 1; }\n");
    // Imports common.proto, so compiling it needs the other file, and the packed set must carry
    // common.Header too.
    Write("pb/login.proto",
          "syntax = \"proto3\";\nimport \"common.proto\";\npackage login;\n"
          "message LoginRequest { common.Header header = 1; string account = 2; }\n");
    Write("pb/chat.pb", DescriptorSet("chat.proto", "chat", "Say"));
  }

  // Appends the [bundles] table that points at this fixture's tree. With an empty `extra` no rule
  // covers effects, which the bad-input table relies on.
  std::string Rules(const std::string& extra = kEffectRule) const {
    return std::string(kRules) + extra + "\n[bundles]\nsource = \"" + tree.string() + "\"\n";
  }

  // Parses the rules from the string, so no rule file is written; "rules.toml" is passed along
  // only as a name.
  PackRequest Request(const std::string& rules, unsigned threads = 2) const {
    PackRequest request;
    request.rules = PackRules::Parse(rules, "rules.toml");
    request.serverFolder = server;
    request.threads = threads;
    return request;
  }

  PackReport Pack(unsigned threads = 2) const { return PackContent(Request(Rules(), threads)); }

  // The server set as a device has it once everything is downloaded: the catalogue from the
  // server manifest, every bundle in the persistent folder.
  void Install() {
    // A failed ASSERT here leaves this helper, not the calling test.
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file((server / "version.xml").c_str()));
    boot->ReadServerEntries(doc.child("root"), 0);
    for (const auto& item : HotResManager::items_().inOrder()) {
      const fs::path target = runtime->config().persistentDataPath / item->name;
      fs::create_directories(target.parent_path());
      fs::copy_file(server / item->name, target, fs::copy_options::overwrite_existing);
      // Marks the bundle as lying in the persistent folder, where it was just copied, as no real
      // download runs here to do so.
      item->path = HotResManager::ePath::ePath_PersistantDataPath;
    }
  }

  // Leaves out entries of type "channel". An entry without a type attribute reads as an empty
  // string and is kept, and a missing ver reads as 0.
  std::map<std::string, std::int32_t> Versions() const {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_file((server / "version.xml").c_str()));
    std::map<std::string, std::int32_t> versions;
    for (const pugi::xml_node& entry : doc.child("root").children("file")) {
      if (std::string_view(entry.attribute("type").value()) != "channel") {
        versions[entry.attribute("name").value()] = entry.attribute("ver").as_int();
      }
    }
    return versions;
  }

  // Both paths are built from the base fixture's `dir`, which is ready before these members are
  // initialised. The pack command test also counts on the tree being called "bundles".
  fs::path tree = dir / "bundles";
  fs::path server = dir / "server";
  // Not owned here: the component belongs to the scene object, so the pointer must not be used
  // after another scene replaces that one.
  Bootstrap* boot = nullptr;
};

TEST_F(PackBundlesTest, EveryKindReadsBackThroughTheShellsReaders) {
  WriteEveryKind();
  std::vector<PackProgress> reports;
  PackRequest request = Request(Rules());
  request.progress = [&](const PackProgress& p) { reports.push_back(p); };
  const PackReport report = PackContent(request);
  // The sources fold into 13 bundles, each shipped as one file. Only pb, lua and res fall under
  // the rule with zip = 1, which makes the 3 archives.
  EXPECT_EQ(report.bundles, 13u);
  EXPECT_EQ(report.files, 13u);
  EXPECT_EQ(report.archives, 3u) << "the core bundles";
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front().stage, PackProgress::Stage::Bundles);
  EXPECT_EQ(reports.back().stage, PackProgress::Stage::Files);
  EXPECT_EQ(reports.back().filesDone, 13u);

  Install();
  const auto& catalogue = HotResManager::items_();
  std::vector<std::string> names;
  for (const auto& item : catalogue.inOrder()) {
    names.push_back(item->name);
  }
  EXPECT_THAT(names,
              UnorderedElementsAre("atlas_common", "fx_hit01.tpl", "image_icon", "image_item02",
                                   "lua", "model_hero01", "model_hero02.tpl", "pb", "res",
                                   "scene_login.scene", "sound_click", "tiles_map01", "ui_login"));
  EXPECT_EQ(catalogue.Find("lua")->type, "core");
  EXPECT_EQ(catalogue.Find("res")->zipType, 1);
  EXPECT_TRUE(fs::exists(server / "pb.zip"));

  // The readers below need a filled catalogue, so Install() and then Cache() come before the first
  // of them.
  HotResManager::Cache();
  const auto panel = HotResManager::ReadUI("UI/Login/LoginPanel");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->rootName(), "LoginPanel");
  ASSERT_NE(HotResManager::ReadUI("UI/Login/Tips/LoginTips"), nullptr);
  EXPECT_THAT(catalogue.Find("ui_login")->ab->GetAllAssetNames(),
              UnorderedElementsAre("LoginPanel", "LoginTips"))
      << "the excluded file stays out";

  const auto atlas = HotResManager::ReadAtlas("Common");
  ASSERT_NE(atlas, nullptr);
  EXPECT_EQ(atlas->spriteCount(), 2u);
  EXPECT_EQ(atlas->texture()->width(), 16);
  const auto icon = HotResManager::ReadImage("Image/Icon/Item01");
  ASSERT_NE(icon, nullptr);
  // (3, 1) is the last pixel of the 4x2 image, so a cut or shifted picture would show here.
  EXPECT_EQ(icon->PixelAt(3, 1), TestPixel(3, 1)) << "the image's bytes arrive as they were";
  ASSERT_NE(HotResManager::ReadImage("Image/Item02"), nullptr);
  // JPEG is lossy, so the size is compared rather than a pixel.
  EXPECT_EQ(HotResManager::ReadImage("Image/Item02")->width(), 3);
  ASSERT_NE(HotResManager::ReadModel("Model/Hero/Hero01/Hero01"), nullptr);
  EXPECT_EQ(HotResManager::ReadModel("Model/Hero/Hero01/Hero01")->rootName(), "Hero01");
  ASSERT_NE(HotResManager::ReadModel("Model/Hero/Hero02"), nullptr);
  ASSERT_NE(HotResManager::ReadSound("Click"), nullptr);
  EXPECT_EQ(HotResManager::ReadSound("Click")->frequency(), 8000);
  ASSERT_NE(HotResManager::ReadFx("Hit01"), nullptr);
  ASSERT_NE(HotResManager::ReadTile2D("Map01/Tile_3"), nullptr);

  const auto font = HotResManager::ReadResource<platform::Font>("Font/Main");
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->familyName(), "Main Sans");
  // A .lua resource is asked for with its extension, while the .json, .tpl and .ttf ones are asked
  // for without theirs.
  const auto data = HotResManager::ReadResource<platform::TextAsset>("Config/Data.lua");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->text(), "return {level = 3}");
  ASSERT_NE(HotResManager::ReadResource<platform::TextAsset>("Config/Settings"), nullptr);
  ASSERT_NE(HotResManager::ReadResource<platform::ObjectTemplate>("Prefab/Box"), nullptr);

  const auto main = HotResManager::ReadLua("Main");
  EXPECT_EQ(std::string(main.begin(), main.end()), "local login = require 'Game.Login'");
  // A script in a subfolder is found by its dotted module name: lua/Game/Login.lua is Game.Login.
  // That is why a dot in a source folder or file name is refused in the bad-input table.
  EXPECT_EQ(HotResManager::LuaBundleSource("Game.Login"), "return {}");

  lua::pb::ProtoPool pool;
  const auto login = HotResManager::ReadPb("login.pb");
  // The view only points into `login`, which stays alive for the rest of the test. The pool gets
  // this one set, so common.Header can only have come along with it.
  pool.Load(std::string_view(reinterpret_cast<const char*>(login.data()), login.size()));
  EXPECT_NE(pool.FindMessage("login.LoginRequest"), nullptr);
  EXPECT_NE(pool.FindMessage("common.Header"), nullptr) << "imports come with the set";
  const auto chat = HotResManager::ReadPb("chat.pb");
  EXPECT_EQ(std::string(chat.begin(), chat.end()), DescriptorSet("chat.proto", "chat", "Say"));
  EXPECT_NO_THROW(HotResManager::ReadPb("common.pb"));

  // Last, as it replaces the scene the boot object is in.
  HotResManager::ReadScene("Login");
  EXPECT_TRUE(HotResManager::IsBundleLoaded("scene_login.scene"));
  // ReadScene has loaded the bundle by now, so the engine can switch to the scene by name; the
  // camera exists only in the packed scene.
  engine().LoadScene("Login");
  EXPECT_NE(engine().Find("LoginCamera"), nullptr);
}

TEST_F(PackBundlesTest, AnUnchangedTreeGivesTheSameBytesAndVersions) {
  WriteEveryKind();
  // One thread here and eight in the next run: the order in which bundles are finished must not
  // reach the output.
  Pack(1);
  const auto first = Snapshot(server);
  const auto firstVersions = Versions();

  const PackReport again = Pack(8);
  EXPECT_EQ(again.unchanged, 13u);
  EXPECT_EQ(again.archivesReused, 3u);
  EXPECT_EQ(again.manifestVer, 1);
  EXPECT_EQ(Snapshot(server), first) << "same tree, other thread count: same bytes";

  // Changes only the time stamp. As the pack below counts a single changed bundle, the image's,
  // content decides and not the file time.
  fs::last_write_time(tree / "Sound/Click.wav", fs::file_time_type::clock::now());
  Write("Image/Icon/Item01.png", Png(5, 2));
  const PackReport changed = Pack();
  EXPECT_EQ(changed.changed, 1u);
  EXPECT_EQ(changed.unchanged, 12u);
  EXPECT_EQ(changed.manifestVer, 2);
  auto expected = firstVersions;
  // Only the changed bundle takes the new manifest version, 2; the other twelve keep the version
  // they had.
  expected["image_icon"] = 2;
  EXPECT_EQ(Versions(), expected);
}

// Each case adds its files to a tree that packs; the run fails naming the file and the fault,
// and what the last good run wrote stays as it was.
TEST_F(PackBundlesTest, BadInputNamesTheFileAndReplacesNothing) {
  // Wipes the tree first, so the bad file of one case cannot make the next one fail for the wrong
  // reason.
  const auto writeGoodTree = [this] {
    fs::remove_all(tree);
    Write("lua/Main.lua", "Main = true");
    Write("Image/Icon/Item01.png", Png(2, 2));
  };
  writeGoodTree();
  // Packs without the effect rule, which works because the good tree holds no effect. Its output
  // is what every failed run below must leave untouched.
  PackContent(Request(Rules("")));
  const auto good = Snapshot(server);

  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    // Matched as part of the message, so it may be a folder such as "Music", or a stem such as
    // "Atlas/Common." that fits both the description and its texture.
    std::string file;  // below the tree
    std::string fault;
  } cases[] = {
      {"not an image",
       {{"Image/Icon/Bad.png", "GIF89a"}},
       "Image/Icon/Bad.png",
       "not a PNG or JPEG image"},
      {"unknown component",
       {{"UI/Login/Panel.tpl", Template("Panel", R"({"type": "Buton"})")}},
       "UI/Login/Panel.tpl",
       "unknown component type 'Buton'"},
      {"field value refused",
       {{"UI/Login/Panel.tpl",
         Template("Panel", R"({"type": "Text", "fields": {"color": "red"}})")}},
       "UI/Login/Panel.tpl",
       "field 'color'"},
      {"bad template",
       {{"Model/Hero/Hero01.tpl", R"({"nam": "Hero01"})"}},
       "Model/Hero/Hero01.tpl",
       "template"},
      {"bad scene",
       {{"Scene/Login.scene", R"({"objects": [], "sky": 1})"}},
       "Scene/Login.scene",
       "unknown key 'sky'"},
      {"not a sound", {{"Sound/Click.wav", "ID3"}}, "Sound/Click.wav", "not a WAV file"},
      {"resource not of its extension's type",
       {{"res/Font/Main.ttf", "wOFF"}},
       "res/Font/Main.ttf",
       "font: too short for a font file"},
      {"script does not compile",
       {{"lua/Game/Login.lua", "return = 1"}},
       "lua/Game/Login.lua",
       "Game.Login.lua:1:"},
      {"script name with a dot",
       {{"lua/Game.Old/Login.lua", "return 1"}},
       "lua/Game.Old/Login.lua",
       "a dot in a script's folder or file name"},
      {"not a descriptor set", {{"pb/chat.pb", "\xff\xff\xff"}}, "pb/chat.pb", "descriptor set"},
      {"proto does not compile",
       {{"pb/login.proto", "syntax = \"proto3\";\nmessage { }\n"}},
       "pb/login.proto",
       "protoc: login.proto:2:"},
      {"UI without its folder",
       {{"UI/Panel.tpl", Template("Panel")}},
       "UI/Panel.tpl",
       "has no folder"},
      {"tile without its folder",
       {{"Tiles/Tile_1.png", Png(1, 1)}},
       "Tiles/Tile_1.png",
       "has no folder"},
      {"atlas texture missing",
       {{"Atlas/Common.atlas", R"({"texture": "Common.png", "sprites": []})"}},
       "Atlas/Common.atlas",
       "its texture 'Common.png' is not beside it"},
      {"atlas texture of the wrong kind",
       {{"Atlas/Common.atlas", R"({"texture": "Common.png", "sprites": []})"},
        {"Atlas/Common.png", "not an image"}},
       "Atlas/Common.",
       "not a PNG or JPEG image"},
      {"image no atlas names",
       {{"Atlas/Stray.png", Png(1, 1)}},
       "Atlas/Stray.png",
       "no atlas description names it"},
      {"two files, one asset",
       {{"Image/Icon/item01.jpg", Png(1, 1, ImageFormat::Jpeg)}},
       "Image/Icon/item01.jpg",
       "would both be asset 'item01' of bundle 'image_icon'"},
      {"type the kind does not hold",
       {{"Image/Icon/Item02.txt", "text"}},
       "Image/Icon/Item02.txt",
       "the Image folder holds images"},
      {"no kind", {{"Music/Theme.wav", Wav()}}, "Music", "is no kind of bundle source"},
      {"file at the top",
       {{"Readme.txt", "hi"}},
       "Readme.txt",
       "lies directly in the bundle source folder"},
      {"bundle name refused", {{"Sound/a,b.wav", Wav()}}, "Sound/a,b.wav", "comma in name"},
      {"no rule ships the bundle",
       {{"Fx/Hit01.tpl", Template("Hit01")}},
       "Fx/Hit01.tpl",
       "no [[files]] rule matches the bundle \"fx_hit01.tpl\""},
  };
  // In the case of two files for one asset, item01.jpg meets the good tree's Item01.png: names are
  // compared in lower case and without extension, so both would be item01.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeGoodTree();
    for (const auto& [name, bytes] : c.files) {
      Write(name, bytes);
    }
    try {
      PackContent(Request(Rules("")));
      // Reached only if the pack succeeds. An exception other than PackError is not caught here
      // and fails the test as well.
      ADD_FAILURE() << "packed";
    } catch (const PackError& error) {
      EXPECT_THAT(error.what(), HasSubstr((tree / c.file).string()));
      EXPECT_THAT(error.what(), HasSubstr(c.fault));
    }
    // Compares names and bytes, so a half-written bundle, a raised version or a stray temporary
    // file would show.
    EXPECT_EQ(Snapshot(server), good);
  }
}

// The sample tree of content/bundles, packed by the command as a user runs it, without a
// source folder; its main script then reads every kind the tree holds.
TEST_F(PackBundlesTest, TheSampleTreePacksAndItsMainScriptRuns) {
  const fs::path rules = dir / "rules.toml";
  // The content folder macro is joined to its neighbours as a string literal. The file is closed
  // at the end of the statement, before the child process reads it.
  std::ofstream(rules) << kRules << "\n[[files]]\nmatch = \"fx_*\"\n"
                       << "\n[bundles]\nsource = \"" QORVALE_CONTENT_DIR "/bundles\"\n";
  const testing::ChildRun run = testing::RunChild(
      {QORVALE_BINARY, "pack", "--rules", rules.string(), "--server", server.string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("bundles      9 built from"));
  EXPECT_THAT(run.err, HasSubstr("building bundles: 9/9"));

  // Works on what the child process wrote to `server`; this process shares only the files with it.
  Install();
  HotResManager::Cache();
  // The script manager is created once the bundles are installed and cached, since Main and what
  // it requires are read from them.
  LuaManager::Instance().Create();
  LuaManager::Instance().RunLuaFile("Main");
  Run("Main_OnGameStart()");
  EXPECT_TRUE(
      Logged("log: demo: bundles ok | scripts of generation 2; atlas common with 2 "
             "sprites, icon 8x8, click 0.30 s, login request 8 bytes"))
      << ::testing::PrintToString(console);
}

TEST_F(PackBundlesTest, TheCommandRefusesWhatItCannotPack) {
  // The tree has to exist, or the last case would stop at a missing source folder before the
  // server folder is looked at.
  fs::create_directories(tree);
  const struct {
    std::string rules;
    std::string message;
  } cases[] = {
      {kRules, "nothing to pack"},
      {std::string(kRules) + "[bundles]\nsource = \"missing\"\n",
       "bundle source folder '" + (dir / "missing").string() + "' does not exist"},
      {std::string(kRules) + "[bundles]\n", "bundles.source: is required"},
      {std::string(kRules) + "[bundles]\nsource = \"bundles\"\nsorce = 1\n",
       "bundles.sorce: unknown key"},
      {std::string(kRules) + "[bundles]\nsource = \"bundles\"\n",
       "server folder '" + (dir / "bundles/out").string() + "' lies inside the bundle source"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // A relative source counts from the folder of this file: "missing" is reported as dir/missing,
    // and "bundles" is the fixture's tree.
    const fs::path rules = dir / "rules.toml";
    std::ofstream(rules) << c.rules;
    PackOptions options;
    options.rulesFile = rules;
    // Lies inside the tree for each case, but only the last one has rules good enough to get as
    // far as that complaint.
    options.serverFolder = tree / "out";
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunPack(options, out, err, false, nullptr), kPackUsage);
    EXPECT_THAT(err.str(), HasSubstr(c.message));
  }
}

}  // namespace
}  // namespace qorvale::app::pack

/*
 * Runs the start of the shell against a local test server, from fetching the manifest to the
 * launch, and checks files, log lines, tips and message boxes on the way. update.Set decides what
 * the server answers, before Boot and in some tests again while the shell runs; RunUntil then
 * drives the shell until a condition holds. PlanTest fills the tables by hand and calls BuildPlan
 * without the network, and StartupCheckTest steps single checks after a finished launch. The item
 * table and the display factor are reached through static accessors of HotResManager, so tests and
 * shell share them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "boot/LuaManager.h"
#include "core/GameGlobal.h"
#include "log/LogCenter.h"
#include "platform/runtime/DateTime.h"
#include "update/ShellFiles.h"
#include "update/UpdateTestSupport.h"

namespace qorvale {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using Item = HotResManager::Item;
using ePath = HotResManager::ePath;

class RemoteVersionTest : public testing::HotUpdateFixture {};

TEST_F(RemoteVersionTest, FreshDeviceDownloadsEverythingAndLaunches) {
  update.Set([](auto& u) {
    u.files = {{"ui_login", "login layout"}, {"lua", "scripts"}};
    u.manifest = "<root " + u.Mirrors() + " ver=\"3\" downshowsize=\"1.5\" needram=\"77\">" +
                 Entry("ui_login", "login layout", 2) + Entry("lua", "scripts", 1) + "</root>";
  });
  Boot();
  ASSERT_TRUE(RunUntil([&] { return Launched(); }));
  EXPECT_TRUE(Eval<bool>("started"));
  EXPECT_EQ(ReadFile(Persistent("ui_login")), "login layout");
  EXPECT_EQ(ReadFile(Persistent("lua")), "scripts");
  // A download first goes to a ".download" name, which must be gone once the file is in place.
  EXPECT_FALSE(std::filesystem::exists(Persistent("lua.download")));
  EXPECT_EQ(boot->files_total, 2);
  // 12 bytes of "login layout" and 7 of "scripts". With nothing to unpack, the same 19 is the
  // space needed below.
  EXPECT_EQ(boot->files_totalSize, 19);
  EXPECT_EQ(boot->files_updated, 2);
  EXPECT_EQ(HotResManager::nDownloadShowRate(), 1.5);
  EXPECT_EQ(Helper::nGameNeedRam(), 77);
  EXPECT_EQ(Helper::nGameNeedSpace(), 19) << "without needspace: downloads plus unpacking";
  EXPECT_THAT(console, Contains("log: 远程version版本=3"));
  EXPECT_THAT(HotResManager::url_(),
              ::testing::ElementsAre(update.Mirror('a'), update.Mirror('b'), update.Mirror('c')));
  // The saved manifest records what is installed at which version; the second start below compares
  // the server's entries with it.
  const std::string saved = ReadFile(Persistent("version.xml"));
  EXPECT_THAT(saved, HasSubstr("name=\"ui_login\" ver=\"2\""));
  EXPECT_THAT(saved, HasSubstr("name=\"lua\" ver=\"1\""));
  EXPECT_EQ(update.RequestsFor("/a/lua"), 1);

  // The second start finds everything current and downloads nothing.
  Restart();
  WriteScript("Main", "function Main_OnGameStart() started = true end");
  Boot();
  ASSERT_TRUE(RunUntil([&] { return Launched(); }));
  EXPECT_EQ(boot->files_total, 0);
  // The server's count runs on across the restart, so a total of one means that the second start
  // did not ask for the file.
  EXPECT_EQ(update.RequestsFor("/a/lua"), 1);
  EXPECT_EQ(HotResManager::items_().Find("lua")->path, ePath::ePath_PersistantDataPath);
}

struct FailOverCase {
  const char* name;
  std::vector<std::string> hosts;  // "" is the working server
  const char* firstFailure;        // the error line of the first server
};

class FailOverTest : public testing::HotUpdateFixture,
                     public ::testing::WithParamInterface<FailOverCase> {
 protected:
  // GoogleTest sets the parameter before it builds the fixture, so GetParam can already be used
  // here.
  FailOverTest() : HotUpdateFixture(GetParam().hosts) {}
};

TEST_P(FailOverTest, TheNextServerIsTriedWithTheIndexInTheTip) {
  update.Set([](auto& u) {
    u.files = {{"a.txt", "A"}};
    u.manifest = "<root " + u.Mirrors() + ">" + Entry("a.txt", "A", 1) + "</root>";
  });
  Boot();
  // Stops at the first error line, because the tip has to be read before the second server moves
  // the start along.
  ASSERT_TRUE(RunUntil([&] {
    for (const auto& line : console) {
      if (line.starts_with("error: 获取 ")) {
        return true;
      }
    }
    return false;
  }));
  EXPECT_EQ(Tip(), "加载服务器版本信息文件失败，网络异常或者文件不存在1");
  EXPECT_THAT(console, Contains(HasSubstr(GetParam().firstFailure)));
  ASSERT_TRUE(RunUntil([&] { return Launched(); }));
  EXPECT_NE(HotResManager::items_().Find("a.txt"), nullptr);
}

// The last argument names the tests after the cases, so case names must be unique and hold only
// characters that a test name may have.
INSTANTIATE_TEST_SUITE_P(
    Servers, FailOverTest,
    ::testing::Values(
        FailOverCase{"Dead", {"127.0.0.1:1", ""}, " 失败 request.Response = null  Error"},
        FailOverCase{"NotFound", {"404", ""}, " 失败 error = 404  msg = Not Found"}),
    [](const auto& param) { return param.param.name; });

struct FactorCase {
  const char* name;
  const char* attribute;  // the root's downshowsize, "" for none
  double rate;
};

class DisplayFactorTest : public testing::HotUpdateFixture,
                          public ::testing::WithParamInterface<FactorCase> {};

// Whatever the manifest holds, the factor is one the byte counts can be multiplied by.
TEST_P(DisplayFactorTest, UnusableFactorsReadAsOne) {
  update.Set([](auto& u) {
    const std::string attribute = GetParam().attribute;
    // An empty attribute text leaves downshowsize out altogether, so the Absent case checks a
    // missing attribute and not an empty one.
    u.manifest = "<root " + (attribute.empty() ? "" : "downshowsize=\"" + attribute + "\"") + "/>";
  });
  Boot();
  ASSERT_TRUE(RunUntil([&] { return Launched(); }));
  EXPECT_EQ(HotResManager::nDownloadShowRate(), GetParam().rate);
}

// Usable factors lie above 0 and go up to 1000 inclusive: 0.25 and 1000 are kept, while 0 and
// 1000.5 become 1. Infinity and NaN also become 1, as does 1e400, which is too large for a double.
INSTANTIATE_TEST_SUITE_P(
    Factors, DisplayFactorTest,
    ::testing::Values(FactorCase{"Fraction", "1.5", 1.5}, FactorCase{"Small", "0.25", 0.25},
                      FactorCase{"Largest", "1000", 1000}, FactorCase{"Absent", "", 1},
                      FactorCase{"Zero", "0", 1}, FactorCase{"Negative", "-2", 1},
                      FactorCase{"Unreadable", "abc", 1}, FactorCase{"Infinite", "inf", 1},
                      FactorCase{"NegativeInfinite", "-inf", 1}, FactorCase{"NotANumber", "nan", 1},
                      FactorCase{"TooLarge", "1000.5", 1}, FactorCase{"Huge", "1e300", 1},
                      FactorCase{"BeyondDouble", "1e400", 1}),
    [](const auto& param) { return param.param.name; });

class ThreeDeadServersTest : public testing::HotUpdateFixture {
 protected:
  ThreeDeadServersTest() : HotUpdateFixture({"127.0.0.1:1", "127.0.0.1:1", "127.0.0.1:1"}) {}
};

TEST_F(ThreeDeadServersTest, TheBoxComesUpAndTheRetriesGoOn) {
  Boot();
  ASSERT_TRUE(RunUntil([&] { return BoxShown(); }));
  EXPECT_EQ(BoxText(), "网络环境不佳，更新资源失败，请检查网络！");
  // Counts failed fetches by the start of their error line.
  const auto failures = [&] {
    return std::count_if(console.begin(), console.end(),
                         [](const std::string& line) { return line.starts_with("error: 获取 "); });
  };
  // Three servers can fail three times in one pass, so a fifth failure shows that a second pass is
  // running while the box is up.
  ASSERT_TRUE(RunUntil([&] { return failures() >= 5; })) << "a new pass over the servers";
  EXPECT_FALSE(Launched());
}

TEST_F(RemoteVersionTest, AManifestThatDoesNotParseCountsAsAFailedServer) {
  // The text breaks off inside an attribute. The transfer itself succeeds, so the failure has to
  // come from parsing.
  update.Set([](auto& u) { u.manifest = "<root><f name="; });
  Boot();
  ASSERT_TRUE(RunUntil([&] { return Tip().ends_with("1"); }));
  EXPECT_EQ(Tip(), "加载服务器版本信息文件失败，网络异常或者文件不存在1");
  // Changed while the shell is still retrying; a later attempt then gets a manifest that parses.
  update.Set([](auto& u) { u.manifest = "<root/>"; });
  ASSERT_TRUE(RunUntil([&] { return Launched(); }));
}

TEST_F(RemoteVersionTest, VersionUrlReplacesTheManifestOnce) {
  // The first manifest points to a second one, which has a versionurl of its own to a dead port.
  // Following that one too would end in a failed fetch, so the launch shows that the address is
  // followed once.
  update.Set([this](auto& u) {
    u.files = {{"b.txt", "B"}};
    u.manifest = "<root versionurl=\"" + update.server.Url("/redirect.xml") + "\">" +
                 Entry("ignored", "x", 1) + "</root>";
    u.redirected = "<root " + u.Mirrors() + " versionurl=\"http://127.0.0.1:1/never\">" +
                   Entry("b.txt", "B", 1) + "</root>";
  });
  Boot();
  ASSERT_TRUE(RunUntil([&] { return Launched(); }));
  // The second manifest takes the place of the first and is not merged with it, so the entry of
  // the first is gone.
  EXPECT_EQ(HotResManager::items_().Find("ignored"), nullptr);
  EXPECT_NE(HotResManager::items_().Find("b.txt"), nullptr);
  EXPECT_EQ(ReadFile(Persistent("b.txt")), "B");
  // The text after "?t=" is not matched, as only the address before it is fixed.
  EXPECT_THAT(console,
              Contains(HasSubstr("log: 获取转换地址 " + update.server.Url("/redirect.xml?t="))));
}

TEST_F(RemoteVersionTest, AFailedVersionUrlCountsAsAFailedServer) {
  // No redirected text is set, so the server answers 404 for that address. The tip checked below
  // differs from the one for a failed first manifest.
  update.Set([this](auto& u) {
    u.manifest = "<root versionurl=\"" + update.server.Url("/redirect.xml") + "\"/>";
  });
  Boot();
  ASSERT_TRUE(RunUntil([&] { return Tip().ends_with("1"); }));
  EXPECT_EQ(Tip(), "加载转换服务器版本信息文件失败，网络异常或者文件不存在1");
  EXPECT_THAT(console, Contains(HasSubstr("失败 error = 404  msg = Not Found")));
  update.Set([](auto& u) { u.redirected = "<root/>"; });
  ASSERT_TRUE(RunUntil([&] { return Launched(); }));
}

TEST_F(RemoteVersionTest, ManifestAddressesAreLoggedWithoutTheirCredentials) {
  const std::string secret = "s3cr3t";
  // The port is asked from the running server, since the logged address is compared as a whole.
  const std::string host = "127.0.0.1:" + std::to_string(update.server.port());
  update.Set([&](auto& u) {
    u.manifest = "<root versionurl=\"http://cdn:" + secret + "@" + host + "/redirect.xml\"/>";
  });
  Boot();
  // Waits for a failed fetch first, so that both kinds of line, the notice and the error, are in
  // the log when it is searched.
  ASSERT_TRUE(RunUntil([&] { return Tip().ends_with("1"); }));
  update.Set([](auto& u) { u.redirected = "<root/>"; });
  ASSERT_TRUE(RunUntil([&] { return Launched(); }));

  const auto sent = update.server.Last("/redirect.xml").headers;
  // The credentials still reach the server as a Basic header; only the logged address hides them.
  EXPECT_EQ(sent.find("Authorization")->second, "Basic Y2RuOnMzY3IzdA==") << "cdn:s3cr3t";
  const std::string shown = "http://***@" + host + "/redirect.xml?t=";
  EXPECT_THAT(console, Contains(HasSubstr("log: 获取转换地址 " + shown)));
  EXPECT_THAT(console, Contains(HasSubstr("error: 获取 " + shown)));
  // Searches the whole log, as some other line could print the address too.
  for (const std::string& line : console) {
    EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

TEST_F(RemoteVersionTest, TheBundleNameTableTranslatesBuiltinNames) {
  // A line is "name,stored name". Two of the five are taken, version.xml and res. "broken line"
  // has no comma, "a,b,c" has one too many, and "../up" would leave the folder.
  WriteBuiltin("abcode.txt", "version.xml,v0\nres,r1\nbroken line\na,b,c\nbad,../up\n");
  // The built-in manifest is stored as v0, so it is found only if the table has been read first.
  WriteBuiltin("v0", "<root><f name=\"res\" ver=\"4\" pack=\"0\"/></root>");
  update.Set([](auto& u) {
    u.manifest = "<root " + u.Mirrors() + ">" + Entry("res", "R", 4) + "</root>";
  });
  Boot();
  ASSERT_TRUE(RunUntil([&] { return Launched(); }));
  EXPECT_EQ(HotResManager::abcodes_().size(), 2u);
  EXPECT_EQ(HotResManager::DecodeStreamingAssetsFileName("res"), "r1");
  // Version 4 is both built in and on the server, so the copy in the package is used and nothing
  // is downloaded.
  EXPECT_EQ(HotResManager::items_().Find("res")->path, ePath::ePath_StreamingAssets);
  EXPECT_EQ(boot->files_total, 0);
  EXPECT_THAT(console, Contains(HasSubstr("bundle-name table entry refused")));
}

TEST_F(RemoteVersionTest, MissingBuiltinFilesAreLoggedAndTheUpdateGoesOn) {
  // Nothing is written to the built-in folder here, so the name table and the built-in manifest
  // are both missing. Each gives a log line and neither stops the start.
  update.Set([](auto& u) { u.manifest = "<root/>"; });
  Boot();
  ASSERT_TRUE(RunUntil([&] { return Launched(); }));
  EXPECT_THAT(console, Contains(HasSubstr("abcode.txt 失败 error = file not found")));
  EXPECT_THAT(console, Contains(HasSubstr("version.xml 失败 error = file not found")));
}

// What a start killed in the middle of its update leaves: partial downloads, the decoder's
// temporary outputs and the persistent manifest's temporary copy. Files of other names stay.
TEST_F(RemoteVersionTest, WritesThatACrashCutShortAreRemovedBeforeThePlan) {
  update.Set([](auto& u) {
    u.manifest = "<root " + u.Mirrors() + ">" + Entry("kept", "k", 1) +
                 Entry("ui/login", "layout", 1) + "</root>";
  });
  // Records both files with the right version and md5, so they count as current. Nothing is
  // downloaded then, and a leftover that disappears was removed by the cleanup and not by a new
  // download.
  std::string recorded = "<root>";
  for (const auto& [name, content] : {std::pair{"kept", "k"}, std::pair{"ui/login", "layout"}}) {
    recorded += "<file name=\"" + std::string(name) + "\" ver=\"1\" md5=\"" +
                SDK::GetMD5WithString(content) + "\" pack=\"0\" zipDone=\"0\"/>";
  }
  // Leftovers of listed files: the name with ".download", or with ".part-" and 16 hexadecimal
  // digits, also in a subfolder, and the manifest's own ".tmp" copy.
  const std::vector<std::string> unfinished = {"kept.download", "kept.part-0123456789abcdef",
                                               "ui/login.part-00000000000000ff", "version.xml.tmp"};
  // Names that come close but must stay: "notes" is not in the manifest, "kept.part-12" has too
  // few digits, and "kept.partial" has another ending.
  const std::vector<std::string> others = {"kept",         "ui/login",     "notes.download",
                                           "kept.part-12", "kept.partial", "hotDownload/a.download",
                                           "version.xml"};
  const auto write = [this](const std::string& name, const std::string& content) {
    std::filesystem::create_directories(Persistent(name).parent_path());
    // The temporary stream is closed at the end of the statement, so the content is written out
    // before Boot reads it.
    std::ofstream(Persistent(name), std::ios::binary) << content;
  };
  for (const std::string& name : unfinished) {
    write(name, "partial");
  }
  for (const std::string& name : others) {
    // The two listed files need the content behind their recorded md5, or they would not count as
    // current.
    write(name, name == "ui/login" ? "layout" : name == "kept" ? "k" : "other");
  }
  // Overwrites the filler that the loop above put into version.xml.
  write("version.xml", recorded + "</root>");
  Boot();
  ASSERT_TRUE(RunUntil([&] { return Launched(); }));
  EXPECT_EQ(boot->files_total, 0);
  for (const std::string& name : unfinished) {
    EXPECT_FALSE(std::filesystem::exists(Persistent(name))) << name;
  }
  for (const std::string& name : others) {
    EXPECT_TRUE(std::filesystem::exists(Persistent(name))) << name;
  }
  EXPECT_THAT(console, Contains("log: removed 4 unfinished files of an interrupted update"));
}

// A server manifest names game files only: never the shell's own state, in any letter case,
// and never a name that a NUL reference would cut short. Dots inside a name are no threat.
TEST_F(RemoteVersionTest, ServerEntriesCannotReplaceTheShellsOwnFiles) {
  // Stored before the update, so that the last check can tell whether the settings survived it.
  runtime->settings().SetString("UUID", "kept");
  // The server holds a file for each of these names, also for "x", which is what "x&#0;y" would
  // shrink to if cut at the NUL. A request count of zero therefore means that the name was
  // refused, not that the file was missing.
  update.Set([](auto& u) {
    u.files = {{"settings.db", "not a database"},
               {"Log.HTML", "<html/>"},
               {"a..b.png", "png"},
               {"x", "cut short"}};
    u.manifest = "<root " + u.Mirrors() + ">" + Entry("settings.db", "not a database", 1) +
                 Entry("Log.HTML", "<html/>", 1) + Entry("a..b.png", "png", 1) +
                 Entry("x&#0;y", "cut short", 1) + "</root>";
  });
  Boot();
  ASSERT_TRUE(RunUntil([&] { return Launched(); }));
  EXPECT_EQ(ReadFile(Persistent("a..b.png")), "png");
  EXPECT_TRUE(Logged(
      "error: server manifest entry refused (name of the shell's own file): \"settings.db\""));
  EXPECT_TRUE(
      Logged("error: server manifest entry refused (name of the shell's own file): \"Log.HTML\""));
  EXPECT_TRUE(Logged("error: server manifest entry refused (NUL in name): \"x&#0;y\""));
  EXPECT_EQ(HotResManager::items_().Find("x"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(Persistent("x")));
  for (const char* path : {"/a/settings.db", "/a/Log.HTML", "/a/x"}) {
    EXPECT_EQ(update.RequestsFor(path), 0) << path;
  }

  // Whatever the shell itself keeps in the folder is a name that the check refuses.
  ASSERT_TRUE(LogCenter::OpenTrace(LogTraceType::File));
  // Opening the trace makes the shell create its log file; saving the manifest next adds
  // version.xml, so both are there for the scan.
  ASSERT_TRUE(RunUntil([&] { return std::filesystem::exists(Persistent("Log.html")); }));
  boot->SavePersistentManifest();
  // Goes through what is really in the folder instead of a fixed list. If the shell starts to keep
  // another file there, this fails until NamesShellFile knows the name. Only "a..b.png" came from
  // the server.
  for (const auto& entry : std::filesystem::directory_iterator(Persistent(""))) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(update::NamesShellFile(name), name != "a..b.png") << name;
  }

  Restart();
  // Read again after the restart, which shows that the stored settings were not replaced.
  EXPECT_EQ(runtime->settings().GetString("UUID"), "kept");
}

TEST_F(RemoteVersionTest, ATooOldPackageOpensThePackageAddressAndQuits) {
  // The package says 11 and the server 12, so the package is too old. Equal numbers pass, as the
  // next test shows.
  WriteBuiltin("version.xml",
               "<root><f type=\"channel\" name=\"com.zuzar.qorvale\" ver=\"11\"/></root>");
  update.Set([](auto& u) {
    u.manifest =
        "<root><f type=\"channel\" name=\"com.zuzar.qorvale\" ver=\"12\" url=\"http://pkg/new\"/>"
        "</root>";
  });
  Boot();
  ASSERT_TRUE(RunUntil([&] { return BoxShown(); }));
  EXPECT_EQ(BoxText(), "您当前的游戏版本过低，请前往下载最新版本！");
  // A hundred frames without a press of the button: the box has to stay and the shell must not
  // quit by itself.
  for (int i = 0; i < 100; ++i) {
    engine().Tick();
  }
  EXPECT_FALSE(engine().quitRequested()) << "only the button goes on";
  EXPECT_TRUE(BoxShown());
  screen().OnClickMsgBtn1();
  ASSERT_TRUE(RunUntil([&] { return engine().quitRequested(); }));
  const auto opened = runtime->androidPlayer().journal().CallsOf("OpenUrl");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(std::get<std::string>(opened[0].args.at(0)), "http://pkg/new");
  EXPECT_FALSE(Launched());
}

TEST_F(RemoteVersionTest, AnEqualPackageVersionPasses) {
  WriteBuiltin("version.xml",
               "<root><f type=\"channel\" name=\"com.zuzar.qorvale\" ver=\"12\"/></root>");
  // Both sides say 12, and with no files listed the start goes straight to the launch.
  update.Set([](auto& u) {
    u.manifest = "<root><f type=\"channel\" name=\"com.zuzar.qorvale\" ver=\"12\"/></root>";
  });
  Boot();
  ASSERT_TRUE(RunUntil([&] { return Launched(); }));
}

// The plan on hand-made manifests, without the network.
class PlanTest : public testing::ShellFixture {
 protected:
  PlanTest() {
    // The object is made inactive before the component is added, so that the start sequence does
    // not run by itself and the tests can call its steps directly.
    platform::SceneObject* object = engine().CreateObject("boot");
    object->SetActive(false);
    boot = object->AddComponent<Bootstrap>();
  }
  Item& Add(const std::string& name, int ver, int pack, int zip, int size) {
    auto item = std::make_shared<Item>();
    item->name = name;
    item->ver = ver;
    item->pack = pack;
    item->zipType = zip;
    item->size = size;
    // Taken before the move: the pointer goes into the table, the item itself stays where it is,
    // and the table keeps it alive for the caller.
    Item& added = *item;
    HotResManager::items_().Add(std::move(item));
    return added;
  }
  // Belongs to the scene object and is not freed here.
  Bootstrap* boot = nullptr;
};

TEST_F(PlanTest, EveryEntryFindsItsCopy) {
  // The numbers are server version, pack, zip and size. "plain" is built in at the same version 5,
  // so the package copy serves it.
  Item& builtinCurrent = Add("plain", 5, 0, 0, 10);
  // The built-in copy has version 5 and the server 6, so only the persistent copy, recorded at 6,
  // is current.
  Item& persistentCurrent = Add("newer", 6, 0, 0, 20);
  // Pack 3 with no copy anywhere. It gets no path and is left out of the downloads.
  Item& inactive = Add("optional", 1, 3, 0, 40);
  // zip 1 means unpacking before the launch, and the 4 of the next two entries means unpacking
  // later. All three archives are built in at the current version, so none is downloaded.
  Item& unpackNow = Add("core.zip1", 2, 0, 1, 100);
  Item& deferred = Add("late", 2, 0, 4, 200);
  Item& unpacked = Add("done", 2, 0, 4, 300);
  // Built in at the right version, but with pack 1 it still has to be downloaded.
  Item& packOneBuiltin = Add("pack1", 1, 1, 0, 50);
  Item& missing = Add("missing", 1, 0, 0, 60);
  boot->items_streamingassets_ = {{"plain", 5}, {"newer", 5}, {"core.zip1", 2},
                                  {"late", 2},  {"done", 2},  {"pack1", 1}};
  boot->items_persistantdatapath_ = {{"newer", 6}, {"done", 2}};
  // The mark 1 says that "done" has been unpacked already, so it must not show up among the
  // deferred archives.
  boot->items_persistantdatapath_ziptype = {{"done", 1}};

  const Bootstrap::UnzipPlan plan = boot->BuildPlan();

  EXPECT_EQ(builtinCurrent.path, ePath::ePath_StreamingAssets);
  EXPECT_EQ(persistentCurrent.path, ePath::ePath_PersistantDataPath);
  EXPECT_EQ(inactive.path, ePath::ePath_None);
  EXPECT_EQ(unpackNow.path, ePath::ePath_PersistantDataPath);
  EXPECT_EQ(deferred.path, ePath::ePath_PersistantDataPath);
  EXPECT_EQ(deferred.zipStatus, HotResManager::eZipStatus::eZipStatus_Wait);
  EXPECT_EQ(unpacked.path, ePath::ePath_PersistantDataPath) << "zipDone 1 at the server's version";
  EXPECT_EQ(unpacked.zipStatus, HotResManager::eZipStatus::eZipStatus_None);
  EXPECT_EQ(packOneBuiltin.path, ePath::ePath_None) << "built-in copies serve pack 0 only";
  // An inactive entry and one still to be downloaded both have no path; only the totals below tell
  // them apart.
  EXPECT_EQ(missing.path, ePath::ePath_None);
  EXPECT_EQ(boot->files_total, 2);
  // 50 for "pack1" and 60 for "missing". The 40 of "optional" is not in it.
  EXPECT_EQ(boot->files_totalSize, 110);
  ASSERT_EQ(plan.unpackNow.size(), 1u);
  EXPECT_EQ(plan.unpackNow[0].first, "core.zip1");
  EXPECT_EQ(plan.nZipTotalSize, 100);
  ASSERT_EQ(plan.deferred.size(), 1u);
  // The order is the entry's own zip value.
  EXPECT_EQ(plan.deferred[0].order, 4);
  EXPECT_EQ(plan.nLateZipTotalSize, 200);
  EXPECT_FALSE(plan.emulatorNotice);
}

TEST_F(PlanTest, AnEmulatorUnpacksEveryArchiveBeforeTheLaunch) {
  // The desktop activity returns the answers it is given, so isEmulator has to be set before
  // BuildPlan asks for it.
  std::dynamic_pointer_cast<platform::android::DesktopActivity>(
      runtime->androidPlayer().currentActivity())
      ->SetAnswer("isEmulator", true);
  Add("first", 1, 0, 1, 10);
  Add("later", 1, 0, 4, 20);
  boot->items_streamingassets_ = {{"first", 1}, {"later", 1}};
  const Bootstrap::UnzipPlan plan = boot->BuildPlan();
  // "later" has zip 4 and would be deferred elsewhere. Here it joins the first list, and its 20
  // bytes bring the total to 30.
  EXPECT_EQ(plan.unpackNow.size(), 2u);
  EXPECT_TRUE(plan.deferred.empty());
  EXPECT_EQ(plan.nZipTotalSize, 30);
  EXPECT_TRUE(plan.emulatorNotice);
}

// A current built-in archive (version 2 on the server and built in) with what the persistent
// manifest says of the copy unpacked earlier. An upgraded package brings a newer archive
// than the one unpacked from the old package: that copy is stale whatever its mark says.
struct UnpackedMarkCase {
  const char* name;
  // 1 unpacks before the launch, the 4 used in these cases after it.
  int zip;
  std::optional<int> persistentVer;  // none: no persistent entry
  // 1 marks the earlier copy as completely unpacked, 0 as not.
  int zipDone;
  bool unpacked;  // the earlier copy is used as it is
};

class UnpackedMarkTest : public PlanTest, public ::testing::WithParamInterface<UnpackedMarkCase> {};

TEST_P(UnpackedMarkTest, TheMarkCountsOnlyForACopyAsNewAsTheServers) {
  const UnpackedMarkCase& c = GetParam();
  const auto copy = runtime->config().persistentDataPath / "lua";
  // The file exists in every case, even without a persistent entry, so the check below can see
  // whether BuildPlan kept or deleted it.
  std::ofstream(copy) << "unpacked earlier";
  Item& item = Add("lua", 2, 0, c.zip, 70);
  boot->items_streamingassets_ = {{"lua", 2}};
  if (c.persistentVer) {
    boot->items_persistantdatapath_ = {{"lua", *c.persistentVer}};
    boot->items_persistantdatapath_ziptype = {{"lua", c.zipDone}};
  }

  const Bootstrap::UnzipPlan plan = boot->BuildPlan();

  EXPECT_EQ(item.path, ePath::ePath_PersistantDataPath);
  // The built-in archive is current, so at most unpacking is left to do.
  EXPECT_EQ(boot->files_total, 0);
  // A copy that cannot be used is deleted during planning, before anything is unpacked.
  EXPECT_EQ(std::filesystem::exists(copy), c.unpacked);
  // An unusable copy is unpacked again, and its 70 bytes count in just one of the two totals,
  // chosen by zip.
  const bool now = !c.unpacked && c.zip == 1;
  const bool later = !c.unpacked && c.zip != 1;
  EXPECT_EQ(plan.unpackNow.size(), now ? 1u : 0u);
  EXPECT_EQ(plan.nZipTotalSize, now ? 70 : 0);
  EXPECT_EQ(plan.deferred.size(), later ? 1u : 0u);
  EXPECT_EQ(plan.nLateZipTotalSize, later ? 70 : 0);
  EXPECT_EQ(item.zipStatus, later ? HotResManager::eZipStatus::eZipStatus_Wait
                                  : HotResManager::eZipStatus::eZipStatus_None);
}

// The server has version 2. A copy marked done at 2 or 3 is used; one at 1 is not, whatever its
// mark says, and neither is one at 2 without the mark.
INSTANTIATE_TEST_SUITE_P(Copies, UnpackedMarkTest,
                         ::testing::Values(UnpackedMarkCase{"SameVersionDone", 4, 2, 1, true},
                                           UnpackedMarkCase{"NewerVersionDone", 4, 3, 1, true},
                                           UnpackedMarkCase{"OlderVersionDone", 4, 1, 1, false},
                                           UnpackedMarkCase{"OlderVersionDoneUnpackedNow", 1, 1, 1,
                                                            false},
                                           UnpackedMarkCase{"SameVersionNotDone", 4, 2, 0, false},
                                           UnpackedMarkCase{"NoEntry", 1, std::nullopt, 0, false}),
                         [](const auto& param) { return param.param.name; });

TEST_F(PlanTest, AStaleUnpackedCopyIsDeletedBeforeUnpacking) {
  const auto stale = runtime->config().persistentDataPath / "late";
  std::ofstream(stale) << "old";
  Add("late", 2, 0, 4, 20);
  boot->items_streamingassets_ = {{"late", 2}};
  // The plan itself is not needed: the old file has to go during planning, while the unpacking is
  // still to come.
  boot->BuildPlan();
  EXPECT_FALSE(std::filesystem::exists(stale));
}

TEST_F(PlanTest, ALaunchWithoutTheCoreBundlesFails) {
  // No bundles were loaded, so the launch ends in an out_of_range error. The failure must be
  // recorded even though the exception goes on to the caller.
  EXPECT_THROW(boot->CheckLoading(), std::out_of_range);
  EXPECT_TRUE(boot->launchFailed());
  EXPECT_FALSE(boot->loading_over);
}

class StartupCheckTest : public testing::HotUpdateFixture {
 protected:
  void SetUp() override {
    // An empty manifest launches without a download, so the start is over before a test runs one
    // of the checks by itself.
    update.Set([](auto& u) { u.manifest = "<root/>"; });
    Boot();
    ASSERT_TRUE(RunUntil([&] { return Launched(); }));
  }
  // Steps a check task by hand until it ends; false if it is still waiting after `frames`.
  bool Finishes(platform::Task<>& task, int frames) {
    for (int i = 0; i < frames; ++i) {
      // Step returns false once the task has ended. The tick after an unfinished step moves the
      // engine time on, which the waiting checks need.
      if (!task.Step(engine().time())) {
        return true;
      }
      engine().Tick();
    }
    return false;
  }
};

TEST_F(StartupCheckTest, WifiInAnyLetterCaseSkipsTheQuestion) {
  for (const char* wifi : {"WIFI", "wifi", "WiFi"}) {
    Activity().SetAnswer("getNetwork", std::string(wifi));
    auto task = boot->CheckNetStatus(1000);
    // With one frame allowed, the task has to end in its first step, before it could ask anything.
    EXPECT_TRUE(Finishes(task, 1)) << wifi;
    EXPECT_FALSE(BoxShown()) << wifi;
  }
}

TEST_F(StartupCheckTest, AMobileConnectionAsksUntilAcceptedOrOnWifi) {
  // The factor scales the size shown: 1536 bytes times 2 is 3072, shown as 3.00K.
  HotResManager::nDownloadShowRate() = 2;
  Activity().SetAnswer("getNetwork", std::string("4G"));
  auto accepted = boot->CheckNetStatus(1536);
  EXPECT_FALSE(Finishes(accepted, 200));
  EXPECT_EQ(
      BoxText(),
      "当前未使用Wifi，需更新资源才能进游戏，是否使用手机流量下载资源？<color=#00FF00>(约3.00K)"
      "</color>");
  screen().OnClickMsgBtn1();
  EXPECT_TRUE(Finishes(accepted, 100));

  // The second way out: the connection turns to wifi while the box is up, which ends the wait and
  // closes the box without a press.
  auto joined = boot->CheckNetStatus(1536);
  EXPECT_FALSE(Finishes(joined, 10));
  EXPECT_TRUE(BoxShown());
  Activity().SetAnswer("getNetwork", std::string("wifi"));
  EXPECT_TRUE(Finishes(joined, 100));
  EXPECT_FALSE(BoxShown());

  // A factor a script set beyond any use shows the bytes as they are.
  HotResManager::nDownloadShowRate() = std::numeric_limits<double>::infinity();
  Activity().SetAnswer("getNetwork", std::string("4G"));
  auto unscaled = boot->CheckNetStatus(1536);
  EXPECT_FALSE(Finishes(unscaled, 10));
  // An infinite factor counts as 1 here, so 1536 bytes are shown as 1.50K.
  EXPECT_THAT(BoxText(), HasSubstr("(约1.50K)"));
  Activity().SetAnswer("getNetwork", std::string("wifi"));
  EXPECT_TRUE(Finishes(unscaled, 100));

  auto nothing = boot->CheckNetStatus(0);
  EXPECT_TRUE(Finishes(nothing, 1));

  // The call now fails with a Java error. The check then asks the player, since it cannot tell
  // that the connection is wifi.
  Activity().SetAnswer("getNetwork", platform::android::JavaError{"no connectivity service"});
  auto unknown = boot->CheckNetStatus(1536);
  EXPECT_FALSE(Finishes(unknown, 10)) << "an unknown network type is not wifi";
  EXPECT_TRUE(BoxShown());
}

TEST_F(StartupCheckTest, ShortStorageHoldsTheStartUntilThereIsRoom) {
  Activity().SetAnswer("getAvailableInternalMemorySize", std::int64_t{100});
  // 3145728 is 3 times 1024 times 1024, shown as 3.00M, against 100 bytes free.
  auto task = boot->CheckDiskSpace(3145728);
  EXPECT_FALSE(Finishes(task, 200));
  EXPECT_EQ(BoxText(),
            "<color=#E71F19>剩余存储空间不足3.00M！</color>\n请清理存储空间后，再进入游戏。\n"
            "<color=#8CFF68>提示：删除垃圾文件等可清理存储空间。</color>");
  screen().OnClickMsgBtn1();
  EXPECT_FALSE(Finishes(task, 200)) << "dismissing the box does not end the wait";
  EXPECT_TRUE(BoxShown()) << "the box comes back at the next check";
  // Exactly the needed amount is enough; it does not have to be more.
  Activity().SetAnswer("getAvailableInternalMemorySize", std::int64_t{3145728});
  EXPECT_TRUE(Finishes(task, 100));
  EXPECT_FALSE(BoxShown());
}

TEST_F(StartupCheckTest, EachStepIsReportedOnceAndNeverAfterAHigherOne) {
  // Waits until the reports of the launch have arrived, so that a fourth request can only come
  // from the calls below.
  ASSERT_TRUE(RunUntil([&] { return update.RequestsFor("/collector/StepRecord") == 3; }))
      << "steps 2, 3 and 4 of the launch";
  EXPECT_EQ(runtime->settings().GetInt("Step"), 4);
  // The stored step is 4, so reports of 3 and 4 are dropped and only 5 is sent.
  boot->ReportStep(3, "again");
  boot->ReportStep(4, "again");
  boot->ReportStep(5, "user loin ok 用户");
  ASSERT_TRUE(RunUntil([&] { return update.RequestsFor("/collector/StepRecord") == 4; }));
  EXPECT_EQ(runtime->settings().GetInt("Step"), 5);
  const testing::SeenRequest seen = update.server.Last("/collector/StepRecord");
  // The spaces and the Chinese text have to survive the encoding of the request.
  EXPECT_EQ(seen.params.find("desc")->second, "user loin ok 用户");
  EXPECT_EQ(seen.params.find("step")->second, "5");
  EXPECT_EQ(seen.params.find("channelID")->second, "5");
  EXPECT_EQ(seen.params.find("uuid")->second, SDK::UUID());

  Helper::isEditor() = true;
  boot->ReportStep(6, "in the editor");
  // In the editor a step is not even stored, so the setting stays at 5.
  EXPECT_EQ(runtime->settings().GetInt("Step"), 5);
}

}  // namespace
}  // namespace qorvale

/*
 * Follows web images from a local server to a Lua callback. A read looks for its address in memory
 * first, then for the file under hotDownload, and goes to the network last. Success leaves a
 * texture in wwwImageCache with a count of its holders; releases lower the count, and a separate
 * sweep destroys what is at zero. Reads finish on later frames, so the tests tick the engine until
 * OnImage has added to `results`. Counting the requests seen by the server tells a fetch from a
 * cache hit.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "boot/Bootstrap.h"
#include "boot/LuaManager.h"
#include "platform/assets/AssetTestSupport.h"
#include "platform/web/TestServer.h"
#include "resources/HotResManager.h"
#include "script/Helper.h"
#include "support/FileSyncRecorder.h"
#include "support/RunUntil.h"
#include "support/ScriptFixture.h"

namespace qorvale {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using Name = std::optional<std::string>;

// Every callback the shell makes is recorded in `results`.
constexpr const char* kMain = R"(
results = {}
function Main_OnGameStart() end
function OnImage(tex, folderName, fileName, param)
  results[#results + 1] = {tex = tex, folderName = folderName, fileName = fileName, param = param}
end
)";

// An image server: /img/<name> answers with the bytes of `images[name]` (404 when there is
// none), /text with a page that is no image.
struct ImageServer {
  // The handlers run on the server's threads and read `images` without a lock, so the map has to
  // be filled before a request can come in.
  ImageServer() {
    server.Get(R"(/img/(.+))",
               [this](const httplib::Request& request, httplib::Response& response) {
                 // Only the path is matched, so an address with a query string still finds its
                 // image: a.png?size=64 looks up "a.png".
                 const auto it = images.find(request.matches[1].str());
                 if (it == images.end()) {
                   response.status = 404;
                   return;
                 }
                 // JPEG data is sent as image/png too, so b.jpg is only readable if the bytes
                 // decide the format, not the header.
                 response.set_content(it->second, "image/png");
               });
    server.Get("/text", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("<html>moved</html>", "text/html");
    });
  }
  testing::TestServer server;
  std::map<std::string, std::string> images;  // set before the shell runs
};

// Copies by range, so zero bytes inside an encoded image are kept.
std::string Text(const testing::Bytes& bytes) {
  return {bytes.begin(), bytes.end()};
}

// A script literal for a name: nil or a quoted string.
std::string Literal(const Name& text) {
  // No name and an empty name stay different: the first becomes nil, the second ''. Quotes and
  // backslashes are escaped, so x\a.png is written as 'x\\a.png' and Lua reads back the original.
  if (!text) {
    return "nil";
  }
  std::string quoted = "'";
  for (const char c : *text) {
    if (c == '\'' || c == '\\') {
      quoted += '\\';
    }
    quoted += c;
  }
  return quoted + "'";
}

// A file that cannot be opened reads as empty, so a match with image bytes also proves that the
// file is there.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The server is the first base, so it is built before the script runtime and destroyed after it.
// Reads still under way when a test ends do not lose their server first.
class WebImageCacheTest : public ImageServer, public testing::ScriptFixture {
 protected:
  // The two images differ in size, 3x2 and 5x4, so a width is enough to tell which one a callback
  // got. The first scene is not loaded here, so the boot controller is created and put into
  // mainLogicObj by hand.
  WebImageCacheTest() {
    images["a.png"] = Text(testing::EncodeImage(3, 2));
    images["b.jpg"] = Text(testing::EncodeImage(5, 4, testing::ImageFormat::Jpeg));
    WriteScript("Main", kMain);
    platform::SceneObject* object = engine().CreateObject("main");
    object->AddComponent<Bootstrap>();
    Helper::mainLogicObj() = object;
  }

  std::string Url(const std::string& name) const { return server.Url("/img/" + name); }
  // With an empty `file` this is the folder itself.
  fs::path Cached(const std::string& folder, const std::string& file) const {
    return runtime->config().persistentDataPath / "hotDownload" / folder / file;
  }

  // ReadImageWWW from a script, with `param` a script expression.
  bool Read(const Name& url, const Name& folder, const Name& file,
            const std::string& param = "nil") {
    // True means that the read was accepted, not that it is done; a refused read gives false and
    // makes no callback.
    return Eval<bool>("HotResManager.ReadImageWWW(" + Literal(url) + ", " + Literal(folder) + ", " +
                      Literal(file) + ", OnImage, " + param + ")");
  }
  // Reads and waits for the callback; false when none came.
  bool ReadNow(const Name& url, const Name& folder, const Name& file) {
    // The count is taken before the read starts, so its callback cannot be missed. A refused read
    // returns at once instead of waiting for a callback that will not come.
    const int before = Results();
    return Read(url, folder, file) && RunUntil([&] { return Results() > before; });
  }
  int Results() { return Eval<int>("#results"); }
  bool RunUntil(const std::function<bool()>& done) {
    return testing::RunUntil([this] { engine().Tick(); }, done);
  }
  // Counts the requests that reached the server; an image from memory or disk leaves it unchanged.
  int Fetches() const { return static_cast<int>(server.seen().size()); }
  // at() throws for an address that is not cached, where operator[] would add an entry and change
  // what is being tested.
  std::int32_t RefCount(const std::string& url) const {
    return HotResManager::wwwImageCache().at(url).refCount;
  }
};

TEST_F(WebImageCacheTest, FirstReadFetchesAndStoresLaterReadsShareTheTexture) {
  // `marker` is an empty table, so the rawequal check below passes only if the callback gets this
  // very object.
  Run("marker = {}");
  ASSERT_TRUE(Read(Url("a.png"), "avatars/2024", "a.png", "marker"));
  EXPECT_EQ(Results(), 0) << "the read starts on the next frame";
  ASSERT_TRUE(RunUntil([&] { return Results() == 1; }));
  EXPECT_EQ(Eval<int>("results[1].tex.width"), 3);
  EXPECT_EQ(Eval<int>("results[1].tex.height"), 2);
  EXPECT_EQ(Eval<std::string>("results[1].folderName"), "avatars/2024");
  EXPECT_EQ(Eval<std::string>("results[1].fileName"), "a.png");
  EXPECT_TRUE(Eval<bool>("rawequal(results[1].param, marker)"));
  // The file holds the bytes as the server sent them, not a re-encoded image, and the temporary
  // name is gone once the image is stored.
  EXPECT_EQ(ReadFile(Cached("avatars/2024", "a.png")), images["a.png"]);
  EXPECT_FALSE(fs::exists(Cached("avatars/2024", "a.png.download")));
  EXPECT_EQ(RefCount(Url("a.png")), 1);
  EXPECT_EQ(Fetches(), 1);

  // Served from memory: neither the network nor the disk is asked.
  fs::remove(Cached("avatars/2024", "a.png"));
  // Memory is looked up by address alone, so other folder and file names still hit. The callback
  // gets the names of its own read, the count goes from 1 to 2, and the folder "other" is not even
  // created.
  ASSERT_TRUE(ReadNow(Url("a.png"), "other", "b.png"));
  EXPECT_TRUE(Eval<bool>("results[2].tex == results[1].tex"));
  EXPECT_EQ(Eval<std::string>("results[2].folderName"), "other");
  EXPECT_EQ(RefCount(Url("a.png")), 2);
  EXPECT_EQ(Fetches(), 1);
  EXPECT_FALSE(fs::exists(Cached("other", "")));

  // A JPEG from a second address is a texture of its own.
  ASSERT_TRUE(ReadNow(Url("b.jpg"), "avatars", "b.jpg"));
  EXPECT_EQ(Eval<int>("results[3].tex.width"), 5);
  EXPECT_EQ(HotResManager::wwwImageCache().size(), 2u);
}

TEST_F(WebImageCacheTest, AStoredImageIsOnTheDeviceOnceItHasItsName) {
  // The recorder is made before the read so that the storing of the file falls within its
  // lifetime.
  testing::FileSyncRecorder recorder;
  ASSERT_TRUE(ReadNow(Url("a.png"), "f", "a.png"));
  EXPECT_TRUE(recorder.ReplacedDurably(Cached("f", "a.png"))) << recorder.Describe();
}

TEST_F(WebImageCacheTest, ReleasedTexturesAreDestroyedAndReadAgainFromDisk) {
  const std::string url = Url("a.png");
  // Two reads of one address make two holders, so it takes two releases before a sweep may destroy
  // the texture.
  ASSERT_TRUE(ReadNow(url, "f", "a.png"));
  ASSERT_TRUE(ReadNow(url, "f", "a.png"));
  // This reference does not keep the texture alive; it turns false once the texture is destroyed,
  // which is how the sweep is observed.
  const platform::Ref<HotResManager::WebTexture> first(HotResManager::wwwImageCache().at(url).tex);
  EXPECT_TRUE(HotResManager::ReleaseImageWWW(url));
  HotResManager::CheckReleaseImageWWW();
  EXPECT_TRUE(first) << "still held once";
  // The second release, made from Lua, takes the count from 1 to 0. A release alone destroys
  // nothing; the sweep on the next line does.
  EXPECT_TRUE(Eval<bool>("HotResManager.ReleaseImageWWW('" + url + "')"));
  Run("HotResManager.CheckReleaseImageWWW()");
  EXPECT_FALSE(first);
  EXPECT_TRUE(HotResManager::wwwImageCache().empty());
  // The script still holds the texture in results[1]. Using it after the sweep has to raise an
  // error that pcall can catch.
  Run("ok, message = pcall(function() return results[1].tex.width end)");
  EXPECT_FALSE(Eval<bool>("ok"));
  EXPECT_THAT(Eval<std::string>("message"), HasSubstr("destroyed"));

  // The sweep clears memory but leaves the file, so this read decodes it from disk and the count
  // starts again at 1.
  ASSERT_TRUE(ReadNow(url, "f", "a.png"));
  EXPECT_EQ(Fetches(), 1) << "the file on disk is decoded again, not fetched";
  EXPECT_EQ(Eval<int>("results[3].tex.width"), 3);
  EXPECT_EQ(RefCount(url), 1);
}

TEST_F(WebImageCacheTest, ReleasesClampAtZeroAndOnlyUnheldTexturesGo) {
  const std::string held = Url("b.jpg");
  const std::string url = Url("a.png");
  ASSERT_TRUE(ReadNow(held, "f", "b.jpg"));
  ASSERT_TRUE(ReadNow(url, "f", "a.png"));
  ASSERT_TRUE(ReadNow(url, "f", "a.png"));
  // Two reads gave a count of 2, so these releases bring it to 0 without a message. The third one
  // is logged and leaves the count at 0, yet still returns true because the address is cached.
  EXPECT_TRUE(HotResManager::ReleaseImageWWW(url));
  EXPECT_TRUE(HotResManager::ReleaseImageWWW(url));
  EXPECT_THAT(console, Not(Contains(HasSubstr("ReleaseImageWWW"))));
  EXPECT_TRUE(HotResManager::ReleaseImageWWW(url));
  EXPECT_THAT(console, Contains("error: ReleaseImageWWW texCount.refCount < 0  " + url));
  EXPECT_EQ(RefCount(url), 0);

  // The number of console lines is kept to show that releasing an unknown address or nil returns
  // false without logging.
  const std::size_t lines = console.size();
  EXPECT_FALSE(HotResManager::ReleaseImageWWW(Url("never.png")));
  EXPECT_FALSE(Eval<bool>("HotResManager.ReleaseImageWWW(nil)"));
  EXPECT_EQ(console.size(), lines) << "an address not cached is no error";

  // A read at count 0 takes the texture back before the sweep.
  const platform::Ref<HotResManager::WebTexture> kept(HotResManager::wwwImageCache().at(url).tex);
  // No sweep has run since the count reached 0, so the texture is still cached and this read
  // raises it to 1. It is the fourth callback, after one for `held` and two for `url`, hence
  // results[4] against results[2].
  ASSERT_TRUE(ReadNow(url, "f", "a.png"));
  EXPECT_EQ(RefCount(url), 1);
  EXPECT_TRUE(Eval<bool>("results[4].tex == results[2].tex"));
  EXPECT_TRUE(HotResManager::ReleaseImageWWW(url));
  HotResManager::CheckReleaseImageWWW();
  EXPECT_FALSE(kept);
  // `held` was read once and not released, so the same sweep leaves it alone.
  ASSERT_EQ(HotResManager::wwwImageCache().count(held), 1u);
  EXPECT_EQ(Eval<int>("results[1].tex.width"), 5);
}

TEST_F(WebImageCacheTest, FailedFetchesCallBackWithNilAndStoreNothing) {
  // Half of the file still begins like a PNG, so it is recognised but fails to decode. That
  // separates "damaged image" from the HTML page, which is no image at all.
  images["half.png"] = images["a.png"].substr(0, images["a.png"].size() / 2);
  const struct {
    std::string url;
    std::string failure;  // what follows "download failed  <path>  <url>"
  } cases[] = {
      {Url("missing.png"), "  error = 404  msg = Not Found"},
      {server.Url("/text"), "  not an image: not a PNG or JPEG image"},
      {Url("half.png"), "  not an image: damaged image"},
      {"http://127.0.0.1:1/refused.png", "  request.Response = null  Error"},
      {"no address", "  request.Response = null  Error"},
  };
  // `n` numbers both the file and the callback: case 1 stores under case1.png and reports in
  // results[1]. Separate names keep one case from finding a file of another.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const std::string file = "case" + std::to_string(++n) + ".png";
    const std::string path = Cached("f", file).string();
    ASSERT_TRUE(ReadNow(c.url, "f", file));
    EXPECT_TRUE(Eval<bool>("results[" + std::to_string(n) + "].tex == nil"));
    EXPECT_EQ(Eval<std::string>("results[" + std::to_string(n) + "].fileName"), file);
    // Each failure logs two lines: one with the cause, then one saying that there are no bytes to
    // decode.
    EXPECT_THAT(console, Contains(HasSubstr("error: AsyncReadImageWWW download failed  " + path +
                                            "  " + c.url + c.failure)));
    EXPECT_THAT(console, Contains("error: AsyncReadImageWWW bs == null  " + path + "  " + c.url));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path + ".download"));
  }
  EXPECT_TRUE(HotResManager::wwwImageCache().empty());
}

TEST_F(WebImageCacheTest, LoggedAddressesHideCredentialsTheRequestKeepsThem) {
  const std::string secret = "s3cr3t-value";
  const std::string good = Url("a.png") + "?access_token=" + secret + "&size=64";
  ASSERT_TRUE(ReadNow(good, "f", "a.png"));
  ASSERT_EQ(Fetches(), 1);
  // The request carries the real parameter, and the cache keeps the full address as its key. Only
  // the logged text is masked, so releases have to pass the same full address.
  EXPECT_EQ(server.seen().back().params.find("access_token")->second, secret);
  EXPECT_EQ(HotResManager::wwwImageCache().count(good), 1u);
  // One read gives a count of 1, so the second release goes below zero. That is on purpose: it
  // makes the manager log this address.
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(HotResManager::ReleaseImageWWW(good));
  }

  // The capital T shows that the parameter name is matched regardless of case, while uid stays
  // readable in the log.
  const std::string missing = Url("missing.png") + "?uid=7&Token=" + secret;
  ASSERT_TRUE(ReadNow(missing, "f", "missing.png"));
  // Here the value is part of the user information before the @. All of that is replaced by ***,
  // the user name included.
  const std::string withUser = "http://player:" + secret + "@127.0.0.1:1/x.png";
  ASSERT_TRUE(ReadNow(withUser, "f", "x.png"));

  // Goes through the whole console, so other messages that mention an address are covered too. The
  // exact lines below then show that the messages were logged, with the rest of each address
  // intact.
  for (const std::string& line : console) {
    EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
  EXPECT_THAT(console, Contains("error: ReleaseImageWWW texCount.refCount < 0  " + Url("a.png") +
                                "?access_token=***&size=64"));
  EXPECT_THAT(console, Contains("error: AsyncReadImageWWW bs == null  " +
                                Cached("f", "missing.png").string() + "  " + Url("missing.png") +
                                "?uid=7&Token=***"));
  EXPECT_THAT(console, Contains(HasSubstr("download failed  " + Cached("f", "x.png").string() +
                                          "  http://***@127.0.0.1:1/x.png  ")));
}

TEST_F(WebImageCacheTest, FilesOnDiskAreUsedAsTheyAreAndTemporaryFilesNever) {
  // A damaged file (not one the cache wrote) is not fetched again and not deleted.
  fs::create_directories(Cached("f", ""));
  std::ofstream(Cached("f", "damaged.png"), std::ios::binary) << "junk";
  // The disk is asked before the network, so the junk is decoded, fails, and the callback gets
  // nil. Nothing is fetched in its place, which keeps the count of fetches at 0.
  ASSERT_TRUE(ReadNow(Url("a.png"), "f", "damaged.png"));
  EXPECT_TRUE(Eval<bool>("results[1].tex == nil"));
  EXPECT_THAT(console, Contains("error: AsyncReadImageWWW tex.LoadImage failed  " +
                                Cached("f", "damaged.png").string() + "  " + Url("a.png")));
  EXPECT_EQ(Fetches(), 0);
  EXPECT_EQ(ReadFile(Cached("f", "damaged.png")), "junk");
  EXPECT_TRUE(HotResManager::wwwImageCache().empty());

  // What a crash in the middle of a write leaves behind is never taken for the image.
  std::ofstream(Cached("f", "a.png.download"), std::ios::binary) << images["a.png"].substr(0, 9);
  // The 9 bytes left under the temporary name are ignored, so the image is fetched. Storing it
  // replaces the leftover, and the temporary name is gone afterwards.
  ASSERT_TRUE(ReadNow(Url("a.png"), "f", "a.png"));
  EXPECT_EQ(Eval<int>("results[2].tex.width"), 3);
  EXPECT_EQ(Fetches(), 1);
  EXPECT_EQ(ReadFile(Cached("f", "a.png")), images["a.png"]);
  EXPECT_FALSE(fs::exists(Cached("f", "a.png.download")));
}

TEST_F(WebImageCacheTest, MissingAndEscapingNamesAreRefused) {
  const std::string url = Url("a.png");
  // A name is refused if it is missing, empty or absolute, or contains a backslash or a part that
  // is empty, "." or "..". The parts are judged as written, not after resolving: f/./g would stay
  // inside its folder and is refused all the same.
  const struct {
    Name url;
    Name folder;
    Name file;
    std::string message;
  } cases[] = {
      {std::nullopt, "f", "a.png", "ReadImageWWW url == null"},
      {"", "f", "a.png", "ReadImageWWW url == null"},
      {url, std::nullopt, "a.png", "ReadImageWWW folderName == null"},
      {url, "", "a.png", "ReadImageWWW folderName == null"},
      {url, "f", std::nullopt, "ReadImageWWW fileName == null"},
      {url, "f", "", "ReadImageWWW fileName == null"},
      {url, ".", "a.png", "ReadImageWWW folderName refused  ."},
      {url, "..", "a.png", "ReadImageWWW folderName refused  .."},
      {url, "a/..", "a.png", "ReadImageWWW folderName refused  a/.."},
      {url, "../settings", "a.png", "ReadImageWWW folderName refused  ../settings"},
      {url, "a/../../x", "a.png", "ReadImageWWW folderName refused  a/../../x"},
      {url, "/tmp/x", "a.png", "ReadImageWWW folderName refused  /tmp/x"},
      {url, "f", ".", "ReadImageWWW fileName refused  ."},
      {url, "f", "..", "ReadImageWWW fileName refused  .."},
      {url, "f", "../a.png", "ReadImageWWW fileName refused  ../a.png"},
      {url, "f", "x/../../a.png", "ReadImageWWW fileName refused  x/../../a.png"},
      {url, "f", "/etc/passwd", "ReadImageWWW fileName refused  /etc/passwd"},
      {url, "f", "sub/", "ReadImageWWW fileName refused  sub/"},
      {url, "f/./g", "a.png", "ReadImageWWW folderName refused  f/./g"},
      {url, "f//g", "a.png", "ReadImageWWW folderName refused  f//g"},
      {url, "f", "x/../a.png", "ReadImageWWW fileName refused  x/../a.png"},
      {url, "f", "x\\a.png", "ReadImageWWW fileName refused  x\\a.png"},
  };
  // Refusal happens in the call itself: it returns false and logs the reason.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_FALSE(Read(c.url, c.folder, c.file));
    EXPECT_THAT(console, Contains("error: " + c.message));
  }
  // Reads start on the next frame, so a few frames are run to let one that was wrongly accepted
  // show itself by a callback, a request or a folder.
  for (int i = 0; i < 3; ++i) {
    engine().Tick();
  }
  EXPECT_EQ(Results(), 0);
  EXPECT_EQ(Fetches(), 0);
  EXPECT_FALSE(fs::exists(runtime->config().persistentDataPath / "hotDownload"));

  // A name that only looks odd stays inside its folder and is fine.
  ASSERT_TRUE(ReadNow(url, "f..g/h", "a..b.png"));
  EXPECT_EQ(Eval<int>("results[1].tex.width"), 3);
  EXPECT_TRUE(fs::exists(Cached("f..g/h", "a..b.png")));
}

TEST_F(WebImageCacheTest, ReadsStartedFromCodeCheckTheirNamesToo) {
  auto* boot = Helper::mainLogicObj()->GetComponent<Bootstrap>();
  // Starts the task directly and so goes around the checks in ReadImageWWW. The task checks the
  // names itself, but by then it can no longer return false, so it reports by a callback with nil.
  boot->StartTask(HotResManager::AsyncReadImageWWW(
      Url("a.png"), "f", "../../settings.db",
      LuaManager::Instance().LuaState_()->GetFunction("OnImage"), {}));
  ASSERT_TRUE(RunUntil([&] { return Results() == 1; }));
  EXPECT_TRUE(Eval<bool>("results[1].tex == nil"));
  EXPECT_THAT(console, Contains("error: AsyncReadImageWWW name refused  f  ../../settings.db"));
  EXPECT_EQ(Fetches(), 0);
}

TEST_F(WebImageCacheTest, StorageFailuresAreLoggedAndTheReadGoesOn) {
  // A file where the folder should be: nothing can be stored there.
  const fs::path blocked = runtime->config().persistentDataPath / "hotDownload" / "blocked";
  // Only the parent is created, which leaves the name "blocked" free for the plain file written
  // next.
  fs::create_directories(blocked.parent_path());
  std::ofstream(blocked) << "";
  ASSERT_TRUE(ReadNow(Url("a.png"), "blocked", "a.png"));
  EXPECT_TRUE(Eval<bool>("results[1].tex == nil"));
  EXPECT_THAT(console, Contains(HasSubstr("error: AsyncReadImageWWW cannot create folder  " +
                                          blocked.string() + "  ")));
  // The folder is prepared before the network is asked, so an image that has no place to go is not
  // fetched.
  EXPECT_EQ(Fetches(), 0);

  // The image cannot be written (its temporary name is taken by a folder): the texture is
  // still handed out, and the next run fetches it again.
  fs::create_directories(Cached("f", "b.jpg.download"));
  ASSERT_TRUE(ReadNow(Url("b.jpg"), "f", "b.jpg"));
  EXPECT_EQ(Eval<int>("results[2].tex.width"), 5);
  EXPECT_THAT(console, Contains(HasSubstr("error: AsyncReadImageWWW cannot store  " +
                                          Cached("f", "b.jpg").string() + "  " + Url("b.jpg"))));
  EXPECT_FALSE(fs::exists(Cached("f", "b.jpg")));
  // The texture is cached in memory with its one holder although no file was written, so it is
  // released like the others.
  EXPECT_EQ(RefCount(Url("b.jpg")), 1);
}

TEST_F(WebImageCacheTest, OverlappingReadsOfOneAddressShareOneTexture) {
  const std::string url = Url("a.png");
  // Both reads are accepted before a frame runs, so neither can find the texture in memory when it
  // is called. They still have to end with one texture held twice. How many requests that takes is
  // left open.
  ASSERT_TRUE(Read(url, "f", "a.png"));
  ASSERT_TRUE(Read(url, "g", "a.png"));
  ASSERT_TRUE(RunUntil([&] { return Results() == 2; }));
  EXPECT_TRUE(Eval<bool>("results[1].tex ~= nil and results[1].tex == results[2].tex"));
  EXPECT_EQ(RefCount(url), 2);
}

TEST_F(WebImageCacheTest, ReadWithoutBootControllerIsAScriptError) {
  // Takes away the host on which the reading task would run.
  resources::SetLoaderHost(nullptr);
  // The function and its arguments go to pcall directly, so an error raised by the call becomes ok
  // = false and a message. A bad name, in contrast, is logged and returns false without raising
  // anything.
  Run("ok, message = pcall(HotResManager.ReadImageWWW, '" + Url("a.png") +
      "', 'f', 'a.png', OnImage, nil)");
  EXPECT_FALSE(Eval<bool>("ok"));
  EXPECT_THAT(Eval<std::string>("message"), HasSubstr("no boot controller"));
}

}  // namespace
}  // namespace qorvale

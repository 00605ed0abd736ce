/*
 * Drives the download queue of a booted runtime against a local HTTP server that plays three
 * mirrors, and checks the files, manifest, notices, log lines and progress texts that come out. A
 * typical test puts bytes on the server and a matching entry in the catalogue, queues the entry by
 * name and runs frames until the queue status is 0. The catalogue, the mirror addresses and the
 * log hub are reached through static calls, so tests change them only after the boot in SetUp.
 * Built-in archives have a fixture of their own, because their files must exist before the boot.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iterator>
#include <pugixml.hpp>
#include <utility>

#include "boot/LuaManager.h"
#include "codec/LzmaArchive.h"
#include "log/LogCenter.h"
#include "platform/web/ResumeRecord.h"
#include "support/FileSyncRecorder.h"
#include "update/DownloadQueue.h"
#include "update/UpdateTestSupport.h"

namespace qorvale {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Item = HotResManager::Item;
using ePath = HotResManager::ePath;
using eZipStatus = HotResManager::eZipStatus;

// A main script that records the download notices.
constexpr const char* kNoticeMain = R"(
notices = {}
function Main_OnGameStart() started = true end
function Main_OnDownloadFinish(result, type, pack, name)
  notices[#notices + 1] = result .. "," .. type .. "," .. pack .. "," .. name
end
function Notices() return table.concat(notices, ";") end
)";

// Keeps what reaches the log hub.
class RecordingTrace : public LogTrace {
 public:
  // The trace itself is handed over to LogCenter, so the test keeps a second owner of the vector
  // and reads the lines through that.
  explicit RecordingTrace(std::shared_ptr<std::vector<std::string>> lines)
      : lines_(std::move(lines)) {}
  void AddLog(const LogTraceNode& node) override { lines_->push_back(node.msg); }

 private:
  std::shared_ptr<std::vector<std::string>> lines_;
};

// A device that launched on an empty server manifest with three mirrors; files are then
// added to the catalogue and the server by hand.
class DownloadQueueTest : public testing::HotUpdateFixture {
 protected:
  void SetUp() override {
    WriteScript("Main", kNoticeMain);
    // The manifest names the mirrors but lists no files, so the entries a test downloads are the
    // ones it adds itself. Script and manifest must both be in place before Boot.
    update.Set([](auto& u) { u.manifest = "<root " + u.Mirrors() + "/>"; });
    Boot();
    ASSERT_TRUE(RunUntil([&] { return Launched(); }));
  }
  Item& Serve(const std::string& name, const std::string& content, int pack = 0) {
    update.Set([&](auto& u) { u.files[name] = content; });
    auto item = std::make_shared<Item>();
    item->name = name;
    item->type = "res";
    item->pack = pack;
    item->ver = 1;
    item->size = static_cast<std::int32_t>(content.size());
    // Size and md5 are computed from the same bytes the server gets, so a correct transfer passes
    // the check; tests that want a mismatch make the mirrors serve other bytes.
    item->md5 = SDK::GetMD5WithString(content);
    // Taken before the pointer is moved away; the reference stays good for as long as the
    // catalogue keeps the item.
    Item& added = *item;
    HotResManager::items_().Add(std::move(item));
    return added;
  }
  // Serves `content` as the archive "<name>.zip".
  Item& ServeArchive(const std::string& name, const std::string& content) {
    const auto plain = dir.path() / "plain";
    const auto packed = dir.path() / "packed";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // CompressFile reads the file.
    std::ofstream(plain, std::ios::binary) << content;
    codec::CompressFile(plain, packed);
    const std::string archive = ReadFile(packed);
    update.Set([&](auto& u) { u.files[name + ".zip"] = archive; });
    auto item = std::make_shared<Item>();
    item->name = name;
    item->ver = 1;
    item->zipType = 2;
    // Size and md5zip describe the packed bytes that travel, while md5 belongs to the unpacked
    // content. Swapping them would make a good archive fail its check.
    item->size = static_cast<std::int32_t>(archive.size());
    item->md5 = SDK::GetMD5WithString(content);
    item->md5zip = SDK::GetMD5WithString(archive);
    Item& added = *item;
    HotResManager::items_().Add(std::move(item));
    return added;
  }
  void HideLoadingScreen() { screen().gameObject()->SetActive(false); }
  bool QueueIdle() { return boot->GetDownloadQueueStatus() == 0; }
  // Each notice reads result,type,pack,name and notices are joined by semicolons. The end of the
  // queue has an empty type and name, as in "1,,0,".
  std::string Notices() { return LuaManager::Instance().InvokeLuaFunction<std::string>("Notices"); }
};

TEST_F(DownloadQueueTest, AFileIsQueuedOnce) {
  Serve("once", "1");
  EXPECT_TRUE(boot->AddDownloadQueue("once"));
  // No frame has run since the first call, so the entry is still waiting and a second request for
  // it is refused. A name without a catalogue entry is refused too.
  EXPECT_FALSE(boot->AddDownloadQueue("once"));
  EXPECT_FALSE(boot->AddDownloadQueue("not in the catalogue"));
  ASSERT_TRUE(RunUntil([&] { return QueueIdle(); }));
  EXPECT_EQ(update.RequestsFor("/a/once"), 1);
}

TEST_F(DownloadQueueTest, AFileIsOnTheDeviceBeforeTheManifestRecordsIt) {
  Serve("sub/f.txt", "bytes");
  // The folder is made before the recorder exists, so the recorder covers the download and not
  // this preparation.
  std::filesystem::create_directories(Persistent("sub"));
  testing::FileSyncRecorder recorder;
  ASSERT_TRUE(boot->AddDownloadQueue("sub/f.txt"));
  ASSERT_TRUE(RunUntil([&] { return QueueIdle(); }));
  EXPECT_EQ(ReadFile(Persistent("sub/f.txt")), "bytes");
  EXPECT_TRUE(recorder.ReplacedDurably(Persistent("sub/f.txt"))) << recorder.Describe();
}

// A partial download that an earlier run left beside the file, with its resume record; what
// the next download asks for and that the file still comes out whole and checked.
TEST_F(DownloadQueueTest, KeptPartialDownloadsAreContinuedOnlyWhenTheyFit) {
  const std::string content(4000, 'r');
  struct Case {
    const char* name;
    std::string kept;
    bool sameIdentity;
    const char* range;  // asked for, "" when none
    int requests;
  };
  // In the first case 1500 of 4000 bytes are kept, so the request asks for "bytes=1500-". The
  // server ignores ranges and sends all 4000, and the result must be those 4000 bytes, not 1500 +
  // 4000. A kept copy of 4004 bytes cannot be a beginning of the file, so no range is asked for. A
  // whole copy with the right content needs no request at all.
  const Case cases[] = {
      {"a server without ranges sends it all", content.substr(0, 1500), true, "bytes=1500-", 1},
      {"a kept copy longer than the entry starts over", content + "tail", true, "", 1},
      {"a record of another version starts over", content.substr(0, 1500), false, "", 1},
      {"a whole kept copy that matches is used as it is", content, true, "", 0},
  };
  update.Set([](auto& u) { u.noRanges = true; });
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new name for each case keeps its request count, partial file and record apart from those
    // of the earlier cases.
    const std::string name = "kept" + std::to_string(index++);
    Item& item = Serve(name, content);
    const auto partial = Persistent(name + ".download");
    std::ofstream(partial, std::ios::binary) << c.kept;
    Item other = item;
    // Only the version differs, which is enough to give the record another identity than the entry
    // being downloaded.
    other.ver = 2;
    ASSERT_TRUE(platform::WriteResumeRecord(
        partial, {update::DownloadIdentity(c.sameIdentity ? item : other), "\"v1\""}));
    ASSERT_TRUE(boot->AddDownloadQueue(name));
    ASSERT_TRUE(RunUntil([&] { return QueueIdle(); }));
    ASSERT_EQ(update.RequestsFor("/a/" + name), c.requests);
    // The case without a request has no last request whose header could be read.
    if (c.requests > 0) {
      EXPECT_EQ(update.server.Last("/a/" + name).Header("Range"), c.range);
    }
    EXPECT_EQ(ReadFile(Persistent(name)), content);
    EXPECT_EQ(item.path, ePath::ePath_PersistantDataPath);
    // Both the partial file and its record must be gone afterwards, also when the kept copy was
    // used without a download.
    EXPECT_FALSE(std::filesystem::exists(partial));
    EXPECT_FALSE(std::filesystem::exists(platform::ResumeRecordPath(partial)));
  }
}

// While downloads run the persistent manifest on the device keeps up: a kill loses at most the
// last few dozen files, and none once the queue is through.
TEST_F(DownloadQueueTest, TheManifestIsSavedWhileDownloadsRun) {
  // Parses the file anew on each call, so it counts what has been saved and not what the catalogue
  // holds in memory. A file that cannot be loaded leaves the document empty and counts as 0.
  const auto recordedOnDisk = [&] {
    pugi::xml_document doc;
    doc.load_file(Persistent("version.xml").c_str());
    const auto files = doc.child("root").children("file");
    return static_cast<int>(std::distance(files.begin(), files.end()));
  };
  constexpr int kFiles = 120;
  for (int i = 0; i < kFiles; ++i) {
    Serve("many/" + std::to_string(i), "content " + std::to_string(i));
  }
  // Both values are baselines, so the checks below measure these 120 files alone, whatever the
  // boot has already saved or counted.
  const int before = recordedOnDisk();
  const int updated = boot->files_updated;
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_TRUE(boot->AddDownloadQueue("many/" + std::to_string(i)));
  }
  ASSERT_TRUE(RunUntil([&] { return boot->files_updated - updated >= 60; }));
  // The queue must still be busy here. Once it is through, everything is saved, and the check on
  // the next line would pass even if nothing had been written along the way.
  ASSERT_FALSE(QueueIdle());
  // The wait ends once 60 or more files are counted. With exactly 60 done and 50 on disk, 10 may
  // still be unsaved.
  EXPECT_GE(recordedOnDisk() - before, 50);
  ASSERT_TRUE(RunUntil([&] { return QueueIdle(); }));
  EXPECT_EQ(recordedOnDisk() - before, kFiles);
}

// One row of the mirror table. The sets hold mirror letters: a dead mirror answers 404, a wrong
// one serves bytes whose md5 does not match the entry. The expected path is the persistent folder
// whenever a copy lies there at the end, be it new or old, and ePath_StreamingAssets otherwise.
struct MirrorCase {
  const char* name;
  std::set<char> dead;
  std::set<char> wrong;
  bool existingCopy;
  std::vector<int> requests;  // per mirror a, b, c
  ePath path;
  const char* content;  // of the persistent file afterwards, "" when none
};

// Each row runs on a fixture of its own with a fresh boot, so request counts do not carry over
// from one row to the next.
class MirrorTest : public DownloadQueueTest, public ::testing::WithParamInterface<MirrorCase> {};

TEST_P(MirrorTest, EachAddressIsTriedOnceUntilOneServesTheRightBytes) {
  const MirrorCase& c = GetParam();
  update.Set([&](auto& u) {
    u.deadMirrors = c.dead;
    u.wrongMirrors = c.wrong;
  });
  // An older copy must survive a download that fails everywhere: after three 404 answers the file
  // still reads "old" and the entry points to it.
  if (c.existingCopy) {
    std::ofstream(Persistent("f.txt")) << "old";
  }
  Item& item = Serve("f.txt", "right bytes");
  const int updated = boot->files_updated;
  ASSERT_TRUE(boot->AddDownloadQueue("f.txt"));
  ASSERT_TRUE(RunUntil([&] { return QueueIdle(); }));
  EXPECT_EQ(update.RequestsFor("/a/f.txt"), c.requests[0]);
  EXPECT_EQ(update.RequestsFor("/b/f.txt"), c.requests[1]);
  EXPECT_EQ(update.RequestsFor("/c/f.txt"), c.requests[2]);
  EXPECT_EQ(item.path, c.path);
  // Finish is expected in the failing rows too: it says that the queue is done with the file, not
  // that the bytes arrived. Success shows in the content and in files_updated.
  EXPECT_EQ(item.downStatus, HotResManager::eDownStatus::eDownStatus_Finish);
  EXPECT_EQ(ReadFile(Persistent("f.txt")), c.content);
  // A failed download must not leave its partial file behind either.
  EXPECT_FALSE(std::filesystem::exists(Persistent("f.txt.download")));
  const bool succeeded = std::string(c.content) == "right bytes";
  EXPECT_EQ(boot->files_updated - updated, succeeded ? 1 : 0);
}

// Traced for WrongBytesThenRight: a is asked once and its bytes fail the md5 check, b is asked
// once and serves the right ones, and c is not asked, which gives 1, 1, 0. When all three fail,
// each has still been asked just once.
INSTANTIATE_TEST_SUITE_P(
    Mirrors, MirrorTest,
    ::testing::Values(
        MirrorCase{"FirstServes",
                   {},
                   {},
                   false,
                   {1, 0, 0},
                   ePath::ePath_PersistantDataPath,
                   "right bytes"},
        MirrorCase{"WrongBytesThenRight",
                   {},
                   {'a'},
                   false,
                   {1, 1, 0},
                   ePath::ePath_PersistantDataPath,
                   "right bytes"},
        MirrorCase{
            "AllDead", {'a', 'b', 'c'}, {}, false, {1, 1, 1}, ePath::ePath_StreamingAssets, ""},
        MirrorCase{"AllDeadWithACopy",
                   {'a', 'b', 'c'},
                   {},
                   true,
                   {1, 1, 1},
                   ePath::ePath_PersistantDataPath,
                   "old"},
        MirrorCase{
            "AllWrong", {}, {'a', 'b', 'c'}, false, {1, 1, 1}, ePath::ePath_StreamingAssets, ""}),
    [](const auto& param) { return param.param.name; });

TEST_F(DownloadQueueTest, FailuresAreLoggedWithTheirCause) {
  auto lines = std::make_shared<std::vector<std::string>>();
  LogCenter::OpenTrace(std::make_unique<RecordingTrace>(lines));
  const std::vector<std::string>& hub = *lines;
  update.Set([](auto& u) { u.deadMirrors = {'a', 'b', 'c'}; });
  Serve("gone", "x");
  boot->AddDownloadQueue("gone");
  ASSERT_TRUE(RunUntil([&] { return QueueIdle(); }));
  // The address in the message is that of mirror c, the last one tried. The search stops at "?t="
  // because the value after it is not fixed here.
  EXPECT_THAT(hub, Contains(HasSubstr("获取 gone (" + update.Mirror('c') + "gone?t=")));
  EXPECT_THAT(hub, Contains(HasSubstr(")失败 error = 404  msg = Not Found ")));

  // The mirrors answer again but with other content, so this download fails on its md5 and not on
  // the HTTP status.
  update.Set([](auto& u) {
    u.deadMirrors.clear();
    u.wrongMirrors = {'a', 'b', 'c'};
  });
  Item& item = Serve("bad", "y");
  boot->AddDownloadQueue("bad");
  ASSERT_TRUE(RunUntil([&] { return QueueIdle(); }));
  // The first hash is that of the bytes received, the second the one the entry expects. This
  // matcher compares the whole line, so the space at the end counts.
  EXPECT_THAT(hub, Contains("获取 bad 失败 md5 = " + SDK::GetMD5WithString("not the file") +
                            " oldmd5 = " + item.md5.str() + " "));
}

TEST_F(DownloadQueueTest, FailedAddressesAreShownWithoutTheirCredentials) {
  auto lines = std::make_shared<std::vector<std::string>>();
  LogCenter::OpenTrace(std::make_unique<RecordingTrace>(lines));
  const std::vector<std::string>& hub = *lines;
  HideLoadingScreen();
  const std::string secret = "s3cr3t";
  const std::string host = "127.0.0.1:" + std::to_string(update.server.port());
  // Replaces the three mirrors with a single address that carries a user name and password, so one
  // 404 is enough to end the download.
  HotResManager::url_() = {"http://cdn:" + secret + "@" + host + "/a/"};
  update.Set([](auto& u) { u.deadMirrors = {'a'}; });
  Serve("gone", "x");
  boot->AddDownloadQueue("gone");
  ASSERT_TRUE(RunUntil([&] { return QueueIdle(); }));

  // Hiding the credentials is a matter of display only: the request must still carry them, here as
  // a Basic Authorization header.
  const auto sent = update.server.Last("/a/gone").headers;
  EXPECT_EQ(sent.find("Authorization")->second, "Basic Y2RuOnMzY3IzdA==") << "cdn:s3cr3t";
  const std::string shown = "http://***@" + host + "/a/gone?t=";
  EXPECT_THAT(hub, Contains(HasSubstr("获取 gone (" + shown)));
  EXPECT_TRUE(Tip().starts_with("加载文件失败：" + shown)) << Tip();
  // The list needs elements of one type. The hub is a const reference while the console is a plain
  // member, hence as_const.
  for (const std::vector<std::string>* log : {&hub, &std::as_const(console)}) {
    for (const std::string& line : *log) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

TEST_F(DownloadQueueTest, AfterTheLaunchEachFileAndTheQueueEndAreNoticed) {
  HideLoadingScreen();
  Serve("present", "p", 1);
  boot->AddDownloadQueue("present");
  ASSERT_TRUE(RunUntil([&] { return QueueIdle(); }));
  update.Set([](auto& u) { u.deadMirrors = {'a', 'b', 'c'}; });
  Serve("missing", "m", 2);
  ASSERT_TRUE(RunUntil([&] { return QueueIdle(); }));
  boot->AddDownloadQueue("missing");
  ASSERT_TRUE(RunUntil([&] { return QueueIdle(); }));
  // Every file gives one notice with its type, pack and name, followed by one for the end of the
  // queue. The second end still has result 1 although the only file before it failed with 0.
  EXPECT_EQ(Notices(), "1,res,1,present;1,,0,;0,res,2,missing;1,,0,");
  // The file was queued directly and not through StartDownloadPack, so there is no progress record
  // for pack 1, and the queue logs that as an error.
  EXPECT_THAT(console, Contains("error: CheckDownload m_downloadPackInfo not contain 1"));
}

TEST_F(DownloadQueueTest, FastDownloadUnpacksAnArchiveBeforeRecordingIt) {
  HideLoadingScreen();
  boot->SetFastDownloadStatus(1);
  // A run of 100000 equal characters packs into far fewer bytes, so a file left packed could not
  // pass the content check below.
  Item& item = ServeArchive("big", std::string(100000, 'z'));
  ASSERT_TRUE(boot->AddDownloadQueue("big"));
  ASSERT_TRUE(RunUntil([&] { return QueueIdle(); }));
  // With fast download on, the queue asks for the archive under the entry's name plus ".zip".
  EXPECT_EQ(update.RequestsFor("/a/big.zip"), 1);
  EXPECT_EQ(item.zipStatus, eZipStatus::eZipStatus_Finish);
  EXPECT_EQ(item.path, ePath::ePath_PersistantDataPath);
  EXPECT_EQ(ReadFile(Persistent("big")), std::string(100000, 'z'));
}

TEST_F(DownloadQueueTest, AnArchiveThatDoesNotUnpackFallsBackAndIsNoticedOnce) {
  auto lines = std::make_shared<std::vector<std::string>>();
  LogCenter::OpenTrace(std::make_unique<RecordingTrace>(lines));
  HideLoadingScreen();
  boot->SetFastDownloadStatus(1);
  update.Set([](auto& u) { u.files["broken.zip"] = "not an archive"; });
  auto item = std::make_shared<Item>();
  item->name = "broken";
  item->type = "res";
  item->zipType = 2;
  // 14 is the length of "not an archive", and md5zip is computed from the same text. The transfer
  // itself is therefore correct, and the failure can only come from unpacking.
  item->size = 14;
  item->md5zip = SDK::GetMD5WithString("not an archive");
  Item& broken = *item;
  HotResManager::items_().Add(std::move(item));
  ASSERT_TRUE(boot->AddDownloadQueue("broken"));
  ASSERT_TRUE(RunUntil([&] { return QueueIdle(); }));
  // The failed archive gives a single notice with result 0 before the end of the queue, not one
  // for the download and another for the unpacking.
  EXPECT_EQ(Notices(), "0,res,0,broken;1,,0,");
  // The entry goes back to ePath_StreamingAssets and no zip status, with no half-made file left in
  // the persistent folder.
  EXPECT_EQ(broken.path, ePath::ePath_StreamingAssets);
  EXPECT_EQ(broken.zipStatus, eZipStatus::eZipStatus_None);
  EXPECT_FALSE(std::filesystem::exists(Persistent("broken")));
  EXPECT_THAT(*lines, Contains("cannot unpack the archive of broken: Failed"));
}

TEST_F(DownloadQueueTest, ProgressTexts) {
  struct SizeCase {
    std::int64_t bytes;
    const char* text;
  };
  // Sizes are divided by 1024: 1536 gives 1.50K. Exactly 1048576 is still written as 1024.00K,
  // while 3145728 is three times that and changes to 3.00M.
  for (const SizeCase& c : {SizeCase{0, "0.00K"}, SizeCase{1536, "1.50K"},
                            SizeCase{1048576, "1024.00K"}, SizeCase{3145728, "3.00M"}}) {
    EXPECT_EQ(Bootstrap::GetFileSizeFormat(c.bytes), c.text) << c.bytes;
  }
  const auto zip = static_cast<std::int32_t>(Bootstrap::RatioType::ZipFile);
  const auto download = static_cast<std::int32_t>(Bootstrap::RatioType::DownloadFile);
  boot->TipsRatio(zip, 5, 0);
  EXPECT_EQ(screen().loadingBar->value(), 1.0F) << "no maximum shows a full bar";
  EXPECT_EQ(Tip(), "正在解压资源，不消耗流量[00FF00](100.00%)");
  // The factor scales the sizes in the text but not the percentage: 512 of 1024 becomes 1.00K of
  // 2.00K and stays at 50.0%.
  HotResManager::nDownloadShowRate() = 2;
  boot->TipsRatio(download, 512, 1024);
  EXPECT_EQ(Tip(), "正在更新资源：50.0%  (1.00K/2.00K)");
  Helper::SetHideDownloadTips(true);
  boot->TipsRatio(download, 256, 1024);
  // With the tips hidden the text of the earlier call stays as it was, while 256 / 1024 moves the
  // bar to 0.25.
  EXPECT_EQ(Tip(), "正在更新资源：50.0%  (1.00K/2.00K)");
  EXPECT_EQ(screen().loadingBar->value(), 0.25F) << "the bar still moves";
  boot->ResetTipDownload(4096);
  EXPECT_EQ(boot->files_totalSize, 4096);
  EXPECT_EQ(boot->files_updatedSize, 0);
}

// Scripts may set any factor; the shown counts stay numbers the size text can show.
TEST_F(DownloadQueueTest, ShownCountsOfAnyFactor) {
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  const std::string most = Bootstrap::GetFileSizeFormat(kMost);
  // Infinite, NaN, negative and absurdly large factors leave the counts as they are, so 512 shows
  // as 0.50K; 0.5 halves it to 0.25K. In the last row the product would not fit into 64 bits, and
  // the largest count must be shown instead of an overflowed one.
  const struct {
    double rate;
    std::int64_t cur;
    std::int64_t max;
    std::string shown;
  } cases[] = {
      {std::numeric_limits<double>::infinity(), 512, 1024, "(0.50K/1.00K)"},
      {-std::numeric_limits<double>::infinity(), 512, 1024, "(0.50K/1.00K)"},
      {std::numeric_limits<double>::quiet_NaN(), 512, 1024, "(0.50K/1.00K)"},
      {1e300, 512, 1024, "(0.50K/1.00K)"},
      {-1, 512, 1024, "(0.50K/1.00K)"},
      {0.5, 512, 1024, "(0.25K/0.50K)"},
      {1000, kMost, kMost, "(" + most + "/" + most + ")"},
  };
  const auto download = static_cast<std::int32_t>(Bootstrap::RatioType::DownloadFile);
  for (const auto& c : cases) {
    HotResManager::nDownloadShowRate() = c.rate;
    boot->TipsRatio(download, c.cur, c.max);
    EXPECT_THAT(Tip(), ::testing::EndsWith(c.shown)) << c.rate;
  }
}

TEST_F(DownloadQueueTest, DeferredOrdersAreUnpackedLowestFirst) {
  boot->lateUnZipList.clear();
  const std::map<std::string, int> orders{{"three", 3}, {"two-a", 2}, {"two-b", 2}, {"five", 5}};
  boot->SortLateUnZipList({{"three", 3}, {"two-a", 2}, {"two-b", 2}, {"five", 5}});
  std::vector<int> next;
  // The list is worked off from its back, so reading it in reverse gives the order of unpacking.
  // Only the order numbers are compared, which leaves open which of the two files with order 2
  // comes first.
  for (auto it = boot->lateUnZipList.rbegin(); it != boot->lateUnZipList.rend(); ++it) {
    next.push_back(orders.at(*it));
  }
  EXPECT_THAT(next, ElementsAre(2, 2, 3, 5));
}

TEST_F(DownloadQueueTest, UnzipOrderSizeCountsWhatIsLeftBeforeAnOrder) {
  for (const auto& [name, order, size] :
       {std::tuple{"o2", 2, 100}, std::tuple{"o3", 3, 200}, std::tuple{"o5", 5, 300}}) {
    Item& item = Serve(name, std::string(static_cast<std::size_t>(size), 'x'));
    item.zipType = order;
  }
  boot->lateUnZipList = {"o5", "not in the catalogue", "o3", "o2"};
  // The given order is included in the sum: up to 3 these are o2 and o3, 100 + 200 = 300. Nothing
  // lies at or below 1, and 9 covers all three with 600. The name without a catalogue entry adds
  // nothing.
  EXPECT_EQ(boot->GetUnZipFileOrderSize(3), 300);
  EXPECT_EQ(boot->GetUnZipFileOrderSize(1), 0);
  EXPECT_EQ(boot->GetUnZipFileOrderSize(9), 600);
  // An unknown name leaves all four entries in place; a known one is taken out without disturbing
  // the order of the others.
  boot->SkipLateUnzipFile("unknown");
  EXPECT_EQ(boot->lateUnZipList.size(), 4u);
  boot->SkipLateUnzipFile("o3");
  EXPECT_THAT(boot->lateUnZipList, ElementsAre("o5", "not in the catalogue", "o2"));
}

TEST_F(DownloadQueueTest, PacksStartLowerPacksFirstAndAnswerTheirQueries) {
  HideLoadingScreen();
  Serve("p2", "22", 2);
  Serve("p3", "333", 3);
  Serve("p4a", "4444", 4);
  Serve("p4b", "55555", 4);
  // The status of a pack is 1 before its start, 2 while its files are missing and 0 once they are
  // all there.
  EXPECT_EQ(Helper::GetDownloadPackStatus(4), 1);
  EXPECT_EQ(Helper::GetDownloadingPackSize(-1), 0);
  // The contents are 2, 3, 4 and 5 bytes long, so a sum shows which files went into it: packs 2
  // and 3 give 2 + 3 = 5, and all four files give 14.
  EXPECT_EQ(Helper::GetAllPackSize(3, 2), 5);
  EXPECT_EQ(Helper::GetAllPackSize(4, 0), 14);
  Helper::StartDownloadPack(4, 0);
  // All three notices arrive inside the call, before a frame has run. The one for pack 4 comes
  // while both of its files are still missing, so it does not mean that the pack is complete.
  EXPECT_EQ(Notices(), "1,,3,;1,,2,;1,,4,");
  EXPECT_EQ(boot->m_downloadPackInfo.at(4).nTotalFile, 2);
  EXPECT_EQ(Helper::GetDownloadPackStatus(4), 2);
  EXPECT_EQ(Helper::GetDownloadingPackTotal(4), 2);
  EXPECT_EQ(Helper::GetDownloadingPackLeft(4), 2);
  EXPECT_EQ(Helper::GetDownloadingPackLeftSize(4), 9);
  ASSERT_TRUE(RunUntil([&] { return QueueIdle(); }));
  EXPECT_EQ(Helper::GetDownloadPackStatus(4), 0);
  EXPECT_EQ(Helper::GetDownloadingPackLeft(4), 0);
  EXPECT_EQ(boot->m_downloadPackInfo.at(4).nUpdateFile, 2);
  // The size of the packs stays 14 after everything has been downloaded; it does not shrink as
  // files arrive.
  EXPECT_EQ(Helper::GetAllPackSize(4, 1), 14);
  EXPECT_THAT(ReadFile(Persistent("version.xml")), HasSubstr("name=\"p4b\""))
      << "a complete pack saves the manifest";

  // Starting the same pack again is answered with a warning, and so is starting pack 0.
  Helper::StartDownloadPack(4, 0);
  EXPECT_THAT(console, Contains("warning: StartDownloadPack already used 4"));
  Helper::StartDownloadPack(0, 0);
  EXPECT_THAT(console, Contains("warning: StartDownloadPack !loading_over 0"));
}

TEST_F(DownloadQueueTest, APackWithNothingMissingIsNoticedAtOnce) {
  Item& item = Serve("have", "h", 6);
  // Marks the file as already on the device, which leaves pack 6 with nothing to fetch. Its notice
  // then comes from the call itself and the queue stays idle.
  item.path = ePath::ePath_PersistantDataPath;
  Helper::StartDownloadPack(6, 1);
  EXPECT_EQ(boot->m_downloadPackInfo.at(6).nTotalFile, 0);
  EXPECT_EQ(boot->m_downloadPackInfo.at(6).nUpdateFile, 0);
  EXPECT_EQ(Notices(), "1,,6,");
  EXPECT_EQ(Helper::GetDownloadPackStatus(6), 0);
  EXPECT_EQ(boot->GetDownloadQueueStatus(), 0);
}

// Built-in archives on a real start: order 1 before the launch, the rest after it. Names with
// folders unpack into the same folders of the persistent data folder.
class BuiltinArchiveTest : public testing::HotUpdateFixture {};

TEST_F(BuiltinArchiveTest, OrderOneIsUnpackedBeforeTheLaunchAndTheRestAfter) {
  std::string builtin = "<root>";
  std::string server = "<root>";
  for (const auto& [name, order] : {std::pair{"core/now", 1}, std::pair{"three", 3},
                                    std::pair{"ui/two", 2}, std::pair{"five", 5}}) {
    // The first letter 5000 times and then the name makes each content different, so a mix-up
    // between archives would be noticed.
    const std::string content = std::string(5000, name[0]) + name;
    const auto plain = dir.path() / "plain";
    std::ofstream(plain, std::ios::binary) << content;
    std::filesystem::create_directories(Builtin(name).parent_path());
    codec::CompressFile(plain, Builtin(std::string(name) + ".zip"));
    const std::string archive = ReadFile(Builtin(std::string(name) + ".zip"));
    builtin += "<f name=\"" + std::string(name) + "\" ver=\"1\" pack=\"0\"/>";
    // Both manifests list version 1, so no file is out of date. Only the server's entry carries
    // the unpacking order and the size and md5 of the archive.
    server += "<f name=\"" + std::string(name) + "\" ver=\"1\" pack=\"0\" zip=\"" +
              std::to_string(order) + "\" zipsize=\"" + std::to_string(archive.size()) +
              "\" md5zip=\"" + SDK::GetMD5WithString(archive) + "\"/>";
  }
  WriteBuiltin("version.xml", builtin + "</root>");
  update.Set([&](auto& u) { u.manifest = server + "</root>"; });
  Boot();
  ASSERT_TRUE(RunUntil([&] { return Launched(); }));
  // Checked directly after the launch, without running further frames, because order 1 has to be
  // finished by then.
  EXPECT_EQ(ReadFile(Persistent("core/now")), std::string(5000, 'c') + "core/now");
  EXPECT_EQ(HotResManager::items_().Find("core/now")->zipStatus, eZipStatus::eZipStatus_Finish);
  // Waits until no deferred archive is being unpacked and none is left in the list.
  ASSERT_TRUE(RunUntil([&] { return !boot->isLateZipping && boot->lateUnZipList.empty(); }));
  EXPECT_EQ(boot->GetCurUnZipFileOrder(), 0);
  for (const char* name : {"ui/two", "three", "five"}) {
    EXPECT_EQ(ReadFile(Persistent(name)), std::string(5000, name[0]) + name);
    EXPECT_EQ(HotResManager::items_().Find(name)->zipStatus, eZipStatus::eZipStatus_Finish);
  }
  // The unpacked files must be in the saved manifest, or the restart below would not know of them.
  EXPECT_THAT(ReadFile(Persistent("version.xml")), HasSubstr("name=\"five\" ver=\"1\""));
  EXPECT_EQ(boot->files_total, 0) << "nothing was downloaded";

  // The next start uses the unpacked copies.
  Restart();
  WriteScript("Main", "function Main_OnGameStart() started = true end");
  Boot();
  ASSERT_TRUE(RunUntil([&] { return Launched(); }));
  // The server still lists the same orders, but the copies are recorded as present, so nothing is
  // put off for unpacking a second time.
  EXPECT_TRUE(boot->lateUnZipList.empty());
  EXPECT_FALSE(boot->isLateZipping);
}

}  // namespace
}  // namespace qorvale

/*
 * Runs Helper's routines mostly from Lua, as scripts call them, and compares results for bit
 * fields, digests, strings, transforms, object trees and device values. Check runs a chunk in
 * which check and raises add each mismatch to the global table failures, then expects the joined
 * list to be empty and clears it. Tests that depend on engine or device state first set it up in
 * C++, through engine(), activity() or Helper's static fields, and then read the outcome with Eval
 * or from the objects themselves. Device state is cut back step by step within a test, so the
 * order of those steps matters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "platform/android/DesktopActivity.h"
#include "platform/engine/Transform.h"
#include "platform/render/Renderer.h"
#include "platform/ui/Widgets.h"
#include "resources/HotResManager.h"
#include "script/Helper.h"
#include "support/ScriptFixture.h"

namespace qorvale {
namespace {

using ::testing::HasSubstr;

// Script-side checks: check(name, got, want) records every mismatch, and the test reads
// them all at once, so one run names every failing case.
constexpr const char* kChecks = R"(
  failures = {}
  function check(name, got, want)
    if got ~= want then
      failures[#failures + 1] = name .. ": got " .. tostring(got) .. ", want " .. tostring(want)
    end
  end
  function near(name, got, want)
    if math.abs(got - want) > 1e-3 then check(name, got, want) end
  end
  function raises(name, f, ...)
    local ok, message = pcall(f, ...)
    if ok then failures[#failures + 1] = name .. ": no error" end
    return tostring(message)
  end
)";

class HelperRoutinesTest : public testing::ScriptFixture {
 protected:
  // The Lua state has to be created before kChecks is run in it. The functions kChecks defines are
  // globals, so later chunks of the same test can call them.
  HelperRoutinesTest() {
    LuaManager::Instance().Create();
    Run(kChecks);
  }

  // Runs the checks and expects no mismatch.
  void Check(const std::string& code) {
    Run(code);
    // The doubled backslash leaves \n for Lua to read, so the mismatches are joined one to a line.
    // With no mismatch the joined text is empty.
    EXPECT_EQ(Eval<std::string>("table.concat(failures, '\\n')"), "");
    // Empties the list so that a second Check in the same test does not report the first one's
    // mismatches again.
    Run("failures = {}");
  }

  // Needs a current activity, because the pointer is dereferenced. Tests that set the activity to
  // null do so after their last use of this. The cast to a reference throws std::bad_cast if the
  // activity is of another type.
  platform::android::DesktopActivity& activity() {
    return dynamic_cast<platform::android::DesktopActivity&>(
        *runtime->androidPlayer().currentActivity());
  }

  void WriteFile(const std::filesystem::path& file, const std::string& text) {
    // Directories that already exist are left alone, so several files can go into one folder.
    // Opening the stream truncates the file, so a second write replaces the old text, and the
    // temporary stream closes at the end of its statement, before a script reads the file.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
};

TEST_F(HelperRoutinesTest, BitFieldsWrapTheirIndexes) {
  // An index is taken modulo the number of fields in 32 bits: 4 bytes, 2 words or 32 bits. Byte -1
  // is thus byte 3, and bit 33 is bit 1, which gives 2. A value too wide for its field loses its
  // upper bits, so 0x1FF in byte 1 gives 0xFF00. Results are signed: byte 3 of v set to 0xAB makes
  // 0xAB345678, which reads as -1422633352.
  Check(R"(
    local v = 0x12345678
    for _, c in ipairs({
      {"byte 0", Helper.GetDivideInt(v, 0), 0x78},
      {"byte 3", Helper.GetDivideInt(v, 3), 0x12},
      {"byte 4 wraps to 0", Helper.GetDivideInt(v, 4), 0x78},
      {"byte -1 wraps to 3", Helper.GetDivideInt(v, -1), 0x12},
      {"byte 3 of -1", Helper.GetDivideInt(-1, 3), 0xFF},
      {"set byte 1", Helper.SetDivideInt(0, 1, 0x1FF), 0xFF00},
      {"set byte 3", Helper.SetDivideInt(v, 3, 0xAB), -1422633352},
      {"word 1", Helper.GetDivideWord(v, 1), 0x1234},
      {"word 2 wraps to 0", Helper.GetDivideWord(v, 2), 0x5678},
      {"set word 0", Helper.SetDivideWord(v, 0, 0x1ABCD), 0x1234ABCD},
      {"bit 31 of -1", Helper.GetBit(-1, 31), 1},
      {"bit 32 of 1 wraps to 0", Helper.GetBit(1, 32), 1},
      {"bit 1 of 1", Helper.GetBit(1, 1), 0},
      {"set bit 31", Helper.SetBit(0, 31), -2147483648},
      {"set bit 33", Helper.SetBit(0, 33), 2},
      {"reset bit 3", Helper.ResetBit(v, 3), 0x12345670},
      {"reset bit 31 of -1", Helper.ResetBit(-1, 31), 0x7FFFFFFF},
    }) do check(c[1], c[2], c[3]) end
  )");
}

TEST_F(HelperRoutinesTest, DigestsAndSmallValues) {
  // The text comes first and the key second in HmacSha1Sign, and the result is Base64, 28
  // characters for a 20-byte digest. The strings with \0 show that a zero byte does not end the
  // data. For IsFloatEqual the cases place the tolerance between 0.0009, which still counts as
  // equal, and 0.002, which does not.
  Check(R"(
    check("md5 empty", Helper.getMD5Str(""), "d41d8cd98f00b204e9800998ecf8427e")
    check("md5 abc", Helper.getMD5Str("abc"), "900150983cd24fb0d6963f7d28e17f72")
    for _, s in ipairs({"", "a", "开始运行游戏", string.rep("x", 1000), "\0\1"}) do
      check("md5 form of #" .. #s, Helper.getMD5Str(s):match("^[0-9a-f]+$") ~= nil and
            #Helper.getMD5Str(s) == 32, true)
    end
    check("hmac", Helper.HmacSha1Sign("what do ya want for nothing?", "Jefe"),
          "7/zfauXrL6LSdBbV8YTfnCWafHk=")
    check("hmac empty", Helper.HmacSha1Sign("", ""), "+9sdGxiqbAgyS31ktx+3Y3BpDh0=")
    check("version", Helper.GetCSharpVer(), 101)
    for _, c in ipairs({{1.0, 1.0009, true}, {1.0, 1.002, false}, {1.0009, 1.0, true},
                        {-1.0, 1.0, false}, {0, 0, true}}) do
      check("IsFloatEqual " .. c[1] .. " " .. c[2], Helper.IsFloatEqual(c[1], c[2]), c[3])
    end
    for _, c in ipairs({{"a/b/c.ab", "c.ab"}, {"c.ab", "c.ab"}, {"a/", ""}, {"/x", "x"}, {"", ""}}) do
      check("bundle name of " .. c[1], Helper.GetAssetBundleName(c[1]), c[2])
    end
    check("byte buffer", Helper.GetLuaByteBuffer("a\0b"), "a\0b")
  )");
}

TEST_F(HelperRoutinesTest, StringsCountUtf16UnitsAndKeepSurrogatePairs) {
  // Positions and lengths count UTF-16 units, not bytes or characters: "a" and the smile make 1 +
  // 2 = 3. An index equal to the length is still valid for inserting and removing, but one beyond
  // it raises an error, as does a count that runs over the end: 2 + 2 is past the 3 units of
  // "abc". GetStringChar is more lenient and gives an empty string outside the range. The function
  // raises records a missing error itself and returns the message, which is then searched.
  Check(R"(
    local smile = "\240\159\152\128"   -- U+1F600, two UTF-16 units
    local lone = "\239\191\189"        -- half a pair reads as U+FFFD
    for _, c in ipairs({
      {"length ascii", Helper.GetStringLength("abc"), 3},
      {"length cjk", Helper.GetStringLength("中文"), 2},
      {"length pair", Helper.GetStringLength("a" .. smile), 3},
      {"char 0", Helper.GetStringChar("abc", 0), "a"},
      {"char 2", Helper.GetStringChar("abc", 2), "c"},
      {"char past the end", Helper.GetStringChar("abc", 3), ""},
      {"char before the start", Helper.GetStringChar("abc", -1), ""},
      {"char of nil", Helper.GetStringChar(nil, 0), ""},
      {"char cjk", Helper.GetStringChar("中文", 1), "文"},
      {"char half pair", Helper.GetStringChar(smile, 1), lone},
      {"insert", Helper.StringInsert("ac", "b", 1), "abc"},
      {"insert at end", Helper.StringInsert("ab", "中", 2), "ab中"},
      {"insert after pair", Helper.StringInsert(smile .. "b", "a", 2), smile .. "ab"},
      {"insert a pair", Helper.StringInsert("ab", smile, 1), "a" .. smile .. "b"},
      {"remove", Helper.StringRemove("abc", 1), "a"},
      {"remove at length", Helper.StringRemove("abc", 3), "abc"},
      {"remove after pair", Helper.StringRemove(smile .. "x", 2), smile},
      {"remove count", Helper.StringRemoveCount("abcd", 1, 2), "ad"},
      {"remove the pair", Helper.StringRemoveCount("a" .. smile .. "b", 1, 2), "ab"},
      {"remove nothing", Helper.StringRemoveCount("ab", 2, 0), "ab"},
    }) do check(c[1], c[2], c[3]) end

    for _, c in ipairs({
      {"insert past the end", Helper.StringInsert, "abc", "x", 4},
      {"insert before the start", Helper.StringInsert, "abc", "x", -1},
      {"remove past the end", Helper.StringRemove, "abc", 4},
      {"remove count past the end", Helper.StringRemoveCount, "abc", 2, 2},
      {"remove negative count", Helper.StringRemoveCount, "abc", 0, -1},
    }) do
      local message = raises(c[1], c[2], select(3, unpack(c)))
      check(c[1] .. " names the string", message:find("outside the string") ~= nil or
            message:find("past the string") ~= nil, true)
    end
  )");
  // pcall returns a status and then the message, and select(2, ...) keeps the message. It has to
  // name the routine, so that a script author can find the failing call.
  EXPECT_THAT(Eval<std::string>("select(2, pcall(Helper.StringRemove, 'abc', 9))"),
              HasSubstr("Helper.StringRemove"));
}

TEST_F(HelperRoutinesTest, ResetTransformAndFlatLookat) {
  using platform::Quaternion;
  using platform::Vector3;
  platform::Transform* t = engine().CreateObject("t")->transform();
  // All three local values are moved off their defaults, so a reset that left one out would show.
  t->set_localPosition({1, 2, 3});
  t->set_localScale({2, 2, 2});
  t->set_localRotation(Quaternion::Euler(10, 20, 30));
  Run("Helper.ResetTransform(SceneObject.Find('t').transform) Helper.ResetTransform(nil)");
  EXPECT_EQ(t->localPosition(), Vector3::zero());
  EXPECT_EQ(t->localScale(), Vector3::one());
  EXPECT_EQ(t->localRotation(), Quaternion::identity());

  platform::Transform* parent = engine().CreateObject("parent")->transform();
  platform::Transform* src = engine().CreateObject("src", parent)->transform();
  platform::Transform* tar = engine().CreateObject("tar")->transform();
  // Kept as Lua globals, so every case below turns the same src towards the same tar.
  Run("src, tar = SceneObject.Find('src').transform, SceneObject.Find('tar').transform");
  // Each component of a unit vector at 45 degrees. The first target, (5, 100, 5), flattens to (5,
  // 0, 5), which has the length 7.071, and 5 / 7.071 = 0.7071.
  const float half = std::sqrt(0.5f);
  // The order of the cases matters. The second target is straight above, so no flat direction is
  // left and src must keep the heading from the first case. Moved elsewhere, the second case would
  // expect the wrong vector.
  const struct {
    const char* name;
    float parentYaw;
    Vector3 target;
    Vector3 forward;  // world forward afterwards
  } cases[] = {
      {"above, ahead and to the right", 0, {5, 100, 5}, {half, 0, half}},
      {"straight above keeps the heading", 0, {0, 10, 0}, {half, 0, half}},
      {"behind", 0, {0, -3, -4}, {0, 0, -1}},
      {"under a turned parent", 90, {0, 0, 10}, {0, 0, 1}},
  };
  for (const auto& c : cases) {
    // Turning the parent also turns src. In the last case a heading written as a local rotation
    // would come out 90 degrees off, so the check on the world forward shows that the parent is
    // taken into account.
    parent->set_rotation(Quaternion::Euler(0, c.parentYaw, 0));
    tar->set_position(c.target);
    Run("Helper.FlatLookat(src, tar) Helper.FlatLookat(nil, tar)");
    const Vector3 forward = src->rotation() * Vector3{0, 0, 1};
    // An up vector that still points along y means neither pitch nor roll, even for the target 100
    // units up.
    const Vector3 up = src->rotation() * Vector3{0, 1, 0};
    EXPECT_NEAR(up.y, 1, 1e-4) << c.name << ": upright";
    EXPECT_NEAR(forward.x, c.forward.x, 1e-4) << c.name;
    EXPECT_NEAR(forward.y, c.forward.y, 1e-4) << c.name;
    EXPECT_NEAR(forward.z, c.forward.z, 1e-4) << c.name;
  }
}

TEST_F(HelperRoutinesTest, CameraRotationLooksAlongTheMainCameraWithoutRoll) {
  using platform::Quaternion;
  using platform::Vector3;
  // Has to come before the camera below is created, while there is none to find.
  EXPECT_EQ(Eval<Quaternion>("Helper.CalcCamearRotation()"), Quaternion::identity())
      << "no main camera";
  platform::SceneObject* cam = engine().CreateObject("cam");
  cam->set_tag("MainCamera");
  cam->AddComponent<platform::Camera>();
  // A pitched, turned and rolled camera, one at rest, and one looking straight down.
  for (const Vector3 euler : {Vector3{30, 60, 20}, Vector3{0, 0, 0}, Vector3{90, 0, 0}}) {
    cam->transform()->set_rotation(Quaternion::Euler(euler.x, euler.y, euler.z));
    const Quaternion look = Eval<Quaternion>("Helper.CalcCamearRotation()");
    const Vector3 along = look * Vector3{0, 0, 1};
    const Vector3 camForward = cam->transform()->rotation() * Vector3{0, 0, 1};
    EXPECT_NEAR(along.x, camForward.x, 1e-4) << euler.x;
    EXPECT_NEAR(along.y, camForward.y, 1e-4) << euler.x;
    EXPECT_NEAR(along.z, camForward.z, 1e-4) << euler.x;
    // At a pitch of 90 the view is vertical and no single heading follows from it, so only the
    // direction is checked. In the other cases the right-hand axis has to lie level, which it
    // would not if the camera's roll of 20 were carried over.
    if (euler.x != 90) {
      EXPECT_NEAR((look * Vector3{1, 0, 0}).y, 0, 1e-4) << "no roll at pitch " << euler.x;
    }
  }
}

TEST_F(HelperRoutinesTest, ChildrenAreDestroyedAndLayersSetThroughTheTree) {
  platform::SceneObject* root = engine().CreateObject("root");
  platform::SceneObject* a = engine().CreateObject("a", root->transform());
  // Two levels below the root, so the layer check fails if only direct children are visited.
  platform::SceneObject* deep = engine().CreateObject("deep", a->transform());
  engine().CreateObject("b", root->transform());
  // The chunk also stores root as a Lua global, which the later chunks use again.
  Run("root = SceneObject.Find('root') Helper.SetLayer(root, 5)");
  EXPECT_EQ(root->layer(), 5);
  EXPECT_EQ(deep->layer(), 5);

  Run("Helper.DestroyObjAllChild(root) Helper.DestroyTransAllChild(nil)");
  // The children are counted only after a frame has run, so the test does not ask for removal
  // within the call itself.
  engine().RunFrame();
  EXPECT_EQ(root->transform()->childCount(), 0);
  EXPECT_FALSE(root->destroyed());

  // The root is empty by now, so the transform variant needs a new child to remove.
  engine().CreateObject("c", root->transform());
  Run("Helper.DestroyTransAllChild(root.transform) Helper.DestroyObjAllChild(nil)");
  engine().RunFrame();
  EXPECT_EQ(root->transform()->childCount(), 0);
}

TEST_F(HelperRoutinesTest, MissingObjectsAndAbsentEngineFeaturesReadAsNothing) {
  // An object without any renderer, so SetModelColorEx finds no last material to tint.
  engine().CreateObject("m");
  // The first four calls return nothing to compare. They only have to get through, since an error
  // in one would end the chunk before the two checks.
  Check(R"(
    Helper.SetModelColor(nil, 1, 0, 0, 1)
    Helper.SetModelColorEx(SceneObject.Find("m"), 1, 0, 0, 1)
    Helper.SetObjectRenderQueue(nil, 3000)
    Helper.SetLayer(nil, 3)
    check("clip length", Helper.GetCurAnimationClipLength(nil), 0)
    check("text width of nil", Helper.GetTextPreferredWidth(nil), 0)
  )");
}

TEST_F(HelperRoutinesTest, TextWidthIsTheWidthTheRendererLaysTheTextOutIn) {
  auto* text = engine().CreateObject("t")->AddComponent<platform::Text>();
  text->set_fontSize(20);
  // The colour tags are markup and take up no room, so the expected width is that of "MMMM ok"
  // alone.
  text->set_text("[FF0000]MMMM[-] ok");
  const float laidOut = runtime->renderer()->text().Measure("MMMM ok", "", 20).x;
  // Without this, the comparison below would also pass if both widths were zero.
  EXPECT_GT(laidOut, 0);
  EXPECT_EQ(Helper::GetTextPreferredWidth(text), laidOut);
}

TEST_F(HelperRoutinesTest, BatteryFromTheStickyIntentOfTheMachine) {
  const auto root = dir.path() / "machine";
  // Points the activity at a folder of the test, so the battery of the machine running the test
  // has no influence.
  activity().set_machineRoot(root);
  const auto supply = root / "sys/class/power_supply";
  WriteFile(supply / "AC/type", "Mains\n");
  WriteFile(supply / "AC/online", "1\n");
  EXPECT_FLOAT_EQ(Eval<float>("Helper.GetBatteryLevel()"), 50) << "no battery: no extras";
  // BAT1 is written before BAT0, yet 87 from BAT0 is expected while both can be read. The choice
  // therefore does not follow the order in which the files were made.
  WriteFile(supply / "BAT1/type", "Battery\n");
  WriteFile(supply / "BAT1/capacity", "30\n");
  WriteFile(supply / "BAT0/type", "Battery\n");
  WriteFile(supply / "BAT0/capacity", "87\n");
  EXPECT_FLOAT_EQ(Eval<float>("Helper.GetBatteryLevel()"), 87) << "the first battery";
  // Only BAT0 is spoilt, so the search has to go on to BAT1 and its 30 instead of giving up.
  WriteFile(supply / "BAT0/capacity", "garbage\n");
  EXPECT_FLOAT_EQ(Eval<float>("Helper.GetBatteryLevel()"), 30) << "one that can be read";

  const auto receivers = runtime->androidPlayer().journal().CallsOf("registerReceiver");
  // Stops the test here if nothing was recorded, because back() on an empty list is undefined.
  ASSERT_FALSE(receivers.empty());
  EXPECT_EQ(platform::android::ToString(receivers.back().args),
            "(null, android.content.IntentFilter)");

  // A failed call gives 100, unlike a machine without a battery, which gave 50 above.
  activity().SetAnswer("registerReceiver", platform::android::JavaError{"denied"});
  EXPECT_FLOAT_EQ(Eval<float>("Helper.GetBatteryLevel()"), 100) << "a failing step";
  runtime->androidPlayer().SetCurrentActivity(nullptr);
  EXPECT_FLOAT_EQ(Eval<float>("Helper.GetBatteryLevel()"), 100) << "no activity";
}

TEST_F(HelperRoutinesTest, MemoryFromTheActivityManagersMemoryInfo) {
  const auto root = dir.path() / "machine";
  activity().set_machineRoot(root);
  EXPECT_EQ(Eval<int>("Helper.GetMemeroyAvailable()"), 100) << "no meminfo";
  // The four amounts differ, so the result shows which line was used: MemAvailable gives 3146239 /
  // 1024 = 3072.499, cut to 3072, while MemFree would give 500.
  WriteFile(root / "proc/meminfo",
            "MemTotal:       16318480 kB\nMemFree:          512000 kB\n"
            "MemAvailable:    3146239 kB\nBuffers:          200000 kB\n");
  EXPECT_EQ(Eval<int>("Helper.GetMemeroyAvailable()"), 3072) << "truncated mebibytes";
  // One call for each of the two reads so far. The activity is asked even when there is no meminfo
  // to read.
  EXPECT_EQ(runtime->androidPlayer().journal().CallsOf("getMemoryInfo").size(), 2u);

  activity().set_machineRoot("/");
  // Reads the real machine, but only where this file can be opened. The amount is not known
  // beforehand, so it only has to be positive.
  if (std::ifstream("/proc/meminfo")) {
    EXPECT_GT(Eval<int>("Helper.GetMemeroyAvailable()"), 0);
  }
  runtime->androidPlayer().SetCurrentActivity(nullptr);
  EXPECT_EQ(Eval<int>("Helper.GetMemeroyAvailable()"), 100);
}

TEST_F(HelperRoutinesTest, NetworkAndDeviceValues) {
  // GetNetType ignores case and turns the reported name into a number, with 0 for a name that is
  // no network. GetNetWorkType passes the name on exactly as reported, so "wifi" stays in lower
  // case.
  const struct {
    const char* reported;
    int netType;
  } cases[] = {{"WIFI", 1}, {"wifi", 1}, {"4G", 2}, {"NONE", 0}, {"", 0}};
  for (const auto& c : cases) {
    activity().SetAnswer("getNetwork", std::string(c.reported));
    EXPECT_EQ(Eval<int>("Helper.GetNetType()"), c.netType) << c.reported;
    EXPECT_EQ(Eval<std::string>("Helper.GetNetWorkType()"), c.reported);
  }
  activity().SetAnswer("getNetwork", platform::android::JavaError{"no service"});
  EXPECT_EQ(Eval<int>("Helper.GetNetType()"), 0) << "an unknown network is no network";

  // Too large for 32 bits, so a narrowing on the way to Lua would change the number. The
  // 3'000'000'000 below likewise does not fit a signed 32-bit integer.
  activity().SetAnswer("getAvailableInternalMemorySize", std::int64_t{5'000'000'000});
  activity().SetAnswer("getAvailableExternalMemorySize", std::int64_t{7});
  Helper::nGameNeedRam() = 3'000'000'000;
  Check(R"(
    check("internal", Helper.GetAvailableInternalMemorySize(), 5000000000)
    check("external", Helper.GetAvailableExternalMemorySize(), 7)
    check("need ram", Helper.GetGameNeedRam(), 3000000000)
    check("ios generation", Helper.GetIosGeneration(), 0)
    check("uuid form", Helper.GetInstallationUUID():match("^[0-9a-f]+$") ~= nil, true)
    check("uuid is the sdk's", Helper.GetInstallationUUID(), GameLuaAPI.getUUID())
  )");

  // The counters may already have moved, so the test compares differences: one unload of unused
  // assets and two garbage collections for each call.
  const int unloads = engine().unloadUnusedAssetsCount();
  const int collections = engine().garbageCollectionCount();
  Run("Helper.ClearObjMemory()");
  EXPECT_EQ(engine().unloadUnusedAssetsCount(), unloads + 1);
  EXPECT_EQ(engine().garbageCollectionCount(), collections + 2);
}

TEST_F(HelperRoutinesTest, ForwardsToTheHotUpdateAndTheCatalogue) {
  Check(R"(
    check("tips start shown", Helper.GetHideDownloadTips(), false)
    Helper.SetHideDownloadTips(true)
    check("tips hidden", Helper.GetHideDownloadTips(), true)
  )");
  // The script's setter and the C++ field must be the same flag, so the change is also looked up
  // from this side.
  EXPECT_TRUE(Helper::m_bHideDownloadTips());

  using ePath = HotResManager::ePath;
  // Every size is a different power of ten, so each sum shows which entries went into it. Pack 0
  // is left out, so packs 1 to 3 give 10 + 100 + 1000 = 1110. Mode 1 takes entries with a path, 10
  // + 1000 = 1010, and mode 2 those with ePath_None, 100.
  const struct {
    int pack;
    int size;
    ePath path;
  } entries[] = {{0, 1, ePath::ePath_None},
                 {1, 10, ePath::ePath_StreamingAssets},
                 {2, 100, ePath::ePath_None},
                 {3, 1000, ePath::ePath_PersistantDataPath}};
  for (const auto& e : entries) {
    auto item = std::make_shared<HotResManager::Item>();
    item->name = "p" + std::to_string(e.pack);
    item->pack = e.pack;
    item->size = e.size;
    item->path = e.path;
    HotResManager::items_().Add(item);
  }
  Check(R"(
    check("all of packs 1 to 3", Helper.GetAllPackSize(3, 0), 1110)
    check("with a copy", Helper.GetAllPackSize(3, 1), 1010)
    check("missing", Helper.GetAllPackSize(3, 2), 100)
    check("packs 1 to 2", Helper.GetAllPackSize(2, 0), 110)
  )");
  // No boot controller is set up in this test, so the call raises an error, and pcall turns it
  // into text that can be compared.
  EXPECT_THAT(Eval<std::string>("select(2, pcall(Helper.GetDownloadPackStatus, 2))"),
              HasSubstr("no boot controller"));
}

}  // namespace
}  // namespace qorvale

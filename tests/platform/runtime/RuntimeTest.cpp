/*
 * Tests the life of a Runtime: when it is the current one, in what order its parts go when it
 * ends, and what it does with stored settings when it starts. The teardown tests put in states and
 * components that write to a shared list as they are destroyed, let the Runtime leave its block,
 * and then compare the list. The settings tests start a Runtime on a temporary folder, some with
 * something unusable already in place of the settings file, and look at the folder and the console
 * afterwards.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "platform/android/JavaObject.h"
#include "platform/assets/AssetBundle.h"
#include "platform/runtime/Runtime.h"
#include "platform/tween/Tweens.h"
#include "platform/web/WebClient.h"
#include "support/TempDir.h"

namespace qorvale {
namespace {

using ::testing::ElementsAre;

// A test points this at its own vector before it makes a Runtime and clears it after the Runtime
// is gone. The destructors and OnDestroy hooks below write through it without a null check.
std::vector<std::string>* g_order = nullptr;

struct FirstState {
  ~FirstState() { g_order->push_back("first"); }
  int value = 1;
};
struct SecondState {
  // State<T>() hands the runtime to a state whose constructor takes one; FirstState has no such
  // constructor and is made without it.
  explicit SecondState(Runtime& r) : runtime(&r) {}
  ~SecondState() { g_order->push_back("second"); }
  Runtime* runtime;
};

class DestroyWatcher : public platform::Component {
  void OnDestroy() override {
    // Destruction hooks still see the singletons' state.
    g_order->push_back("component sees " +
                       std::to_string(Runtime::Current().State<FirstState>().value));
  }
};

platform::Config TestConfig(const testing::TempDir& dir) {
  platform::Config config;
  // The settings file goes into this folder, so two runtimes given the same TempDir share their
  // settings and different tests do not.
  config.persistentDataPath = dir.path();
  return config;
}

TEST(RuntimeTest, StatesAreMadeOnceAndDestroyedAfterObjectsNewestFirst) {
  std::vector<std::string> order;
  g_order = &order;
  testing::TempDir dir;
  {
    Runtime runtime(TestConfig(dir), std::make_unique<platform::ManualClock>());
    EXPECT_EQ(&Runtime::Current(), &runtime);
    // The first call makes the state and the second must return the same one, or the 5 would be
    // back at 1.
    runtime.State<FirstState>().value = 5;
    EXPECT_EQ(runtime.State<FirstState>().value, 5);
    EXPECT_EQ(runtime.State<SecondState>().runtime, &runtime);
    runtime.engine().CreateObject("o")->AddComponent<DestroyWatcher>();
  }
  // The component goes first and still reads the 5. The states follow in reverse order of making,
  // so SecondState goes before FirstState.
  EXPECT_THAT(order, ElementsAre("component sees 5", "second", "first"));
  EXPECT_EQ(Runtime::TryCurrent(), nullptr);
  g_order = nullptr;
}

// Made before any service is touched, so it is older than all of them: its destructor
// still finds every service.
struct ServiceUser {
  explicit ServiceUser(Runtime& r) : runtime(r) {}
  ~ServiceUser() {
    // Started from within the destructor; the count of 1 in the next line shows that the tween
    // service still took it.
    runtime.tweens().To([](float) {}, 0, 1, 1);
    g_order->push_back("state sees " + std::to_string(runtime.tweens().activeCount()) + " tween, " +
                       std::to_string(runtime.assets().loadedBundles().size()) + " bundles");
    // No result is checked: the point is that the call can still be made this late.
    runtime.androidPlayer().currentActivity()->Call("QuitGame");
  }
  Runtime& runtime;
};

class BuiltinReader : public platform::Component {
 public:
  // Points to a variable of the test, which must outlive the runtime because OnDestroy writes to
  // it during teardown.
  std::shared_ptr<platform::WebRequest>* read = nullptr;

 private:
  void OnDestroy() override {
    *read = Runtime::Current().web().RequestBuiltinFile("late.txt");
    g_order->push_back("component reads");
  }
};

TEST(RuntimeTest, ServicesOutliveSceneObjectsAndStatesAndTheEngineOutlivesTheServices) {
  std::vector<std::string> order;
  g_order = &order;
  testing::TempDir dir;
  // Declared outside the block, so the request can be examined after the runtime and its web
  // client are gone.
  std::shared_ptr<platform::WebRequest> read;
  std::int64_t lastFrame = -1;
  {
    Runtime runtime(TestConfig(dir), std::make_unique<platform::ManualClock>());
    runtime.State<ServiceUser>();
    runtime.engine().CreateObject("reader")->AddComponent<BuiltinReader>()->read = &read;
    runtime.engine().RunFrame();
    runtime.engine().RunFrame();
    // Taken just before teardown, to compare with the frame number that the aborted request
    // records.
    lastFrame = runtime.engine().time().frameCount();
  }
  EXPECT_THAT(order, ElementsAre("component reads", "state sees 1 tween, 0 bundles"));
  ASSERT_NE(read, nullptr);
  // Still in flight when the web client went; ending it read the engine's frame count.
  EXPECT_EQ(read->state(), platform::WebRequestState::Aborted);
  EXPECT_EQ(read->error(), "web client shut down");
  EXPECT_EQ(read->completedFrame(), lastFrame);
  g_order = nullptr;
}

TEST(RuntimeTest, FreshRuntimeStartsWithFreshState) {
  std::vector<std::string> order;
  // This test does not compare the list, but FirstState's destructor needs one to write to.
  g_order = &order;
  testing::TempDir dir;
  {
    Runtime first(TestConfig(dir));
    first.State<FirstState>().value = 9;
  }
  {
    Runtime second(TestConfig(dir));
    EXPECT_EQ(second.State<FirstState>().value, 1);
  }
  // With no runtime alive, Current throws, while TryCurrent returns null.
  EXPECT_THROW(Runtime::Current(), std::logic_error);
  g_order = nullptr;
}

TEST(RuntimeTest, StoredSettingsLiveInThePersistentFolder) {
  testing::TempDir dir;
  {
    Runtime runtime(TestConfig(dir));
    runtime.settings().SetInt("ShowScreenLogTrace", 1);
  }
  // The block above has ended the first runtime, so the value can come only from what was stored
  // in the folder.
  Runtime again(TestConfig(dir));
  EXPECT_EQ(again.settings().GetInt("ShowScreenLogTrace"), 1);
}

// A settings file that cannot be opened would stop every start: it is moved aside, the
// start goes on with empty settings, and the first console output says so.
TEST(RuntimeTest, DamagedStoredSettingsAreMovedAsideAndStartedAnew) {
  const auto damageAPage = [](const std::filesystem::path& file) {
    {
      platform::StoredSettings settings(file);
      for (int i = 0; i < 200; ++i) {
        // 200 values of 100 characters make 20,000 bytes, so the file reaches well past offset
        // 4096, where the damage goes.
        settings.SetString("key" + std::to_string(i), std::string(100, 'v'));
      }
    }
    // The settings were closed by the block above. Opening for both reading and writing keeps the
    // contents; `out` alone would empty the file.
    std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
    bytes.seekp(4096);  // the header of the second page
    bytes << std::string(16, '\x5a');
  };
  const struct {
    const char* what;
    std::function<void(const std::filesystem::path&)> damage;
  } cases[] = {
      {"not a database", [](const auto& file) { std::ofstream(file) << "garbage"; }},
      {"a damaged page", damageAPage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const auto file = dir / "settings.db";
    c.damage(file);
    std::ifstream in(file, std::ios::binary);
    // The bytes as they were before the start, to compare with the file that is moved aside.
    const std::string damaged{std::istreambuf_iterator<char>(in), {}};
    in.close();

    Runtime runtime(TestConfig(dir));
    runtime.settings().SetInt("Step", 3);
    EXPECT_EQ(runtime.settings().GetInt("Step"), 3);
    std::vector<std::string> printed;
    // Set after the start, and no frame runs before the check, so the message from the start must
    // be held and handed to this output as it is set.
    runtime.engine().console().SetOutput([&](platform::LogType, const std::string& message,
                                             const std::string&) { printed.push_back(message); });
    std::string aside;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      const std::string name = entry.path().string();
      // A companion file ending in "-wal" may lie beside the moved file; skipping it makes `aside`
      // the name of the database itself.
      if (name.starts_with(file.string() + ".corrupt-") && !name.ends_with("-wal")) {
        aside = name;
      }
    }
    ASSERT_FALSE(aside.empty());
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_THAT(printed[0], ::testing::StartsWith("stored settings cannot be opened ("));
    EXPECT_THAT(printed[0], ::testing::EndsWith("); moved to " + aside + " and started anew"));
    std::ifstream kept(aside, std::ios::binary);
    // The file was moved and not rewritten: its bytes are the damaged ones.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), damaged);
  }
}

TEST(RuntimeTest, SettingsThatCannotBeReachedStopTheStart) {
  testing::TempDir dir;
  // A folder where the file should be cannot be opened as a file at all. Unlike damaged contents,
  // this ends in an exception, with no move and no new start.
  std::filesystem::create_directories(dir / "settings.db");
  EXPECT_THROW(Runtime runtime(TestConfig(dir)), platform::StorageError);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "settings.db")) << "nothing is moved";
  EXPECT_EQ(Runtime::TryCurrent(), nullptr) << "a runtime that did not start is never current";
}

}  // namespace
}  // namespace qorvale

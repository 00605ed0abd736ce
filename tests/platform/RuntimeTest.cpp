/*
 * Checks that a Runtime makes its per-type states on first use, keeps them as long as it lives and
 * tears them down in a fixed order. Destructors and a component's OnDestroy write to a shared
 * list, which the test reads once the runtime's scope has closed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/runtime/Runtime.h"
#include "support/TempDir.h"

namespace qorvale {
namespace {

using ::testing::ElementsAre;

// Written through without a null check, so a test must set it before a FirstState or SecondState
// can be destroyed, and clear it after its runtimes are gone.
std::vector<std::string>* g_order = nullptr;

struct FirstState {
  ~FirstState() { g_order->push_back("first"); }
  int value = 1;
};
struct SecondState {
  // Takes the runtime while FirstState takes nothing; State handles both forms.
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
    runtime.State<FirstState>().value = 5;
    EXPECT_EQ(runtime.State<FirstState>().value, 5);
    EXPECT_EQ(runtime.State<SecondState>().runtime, &runtime);
    runtime.engine().CreateObject("o")->AddComponent<DestroyWatcher>();
  }
  // The component goes first and still reads 5; the states follow in reverse order of creation.
  EXPECT_THAT(order, ElementsAre("component sees 5", "second", "first"));
  EXPECT_EQ(Runtime::TryCurrent(), nullptr);
  g_order = nullptr;
}

TEST(RuntimeTest, FreshRuntimeStartsWithFreshState) {
  std::vector<std::string> order;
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
  EXPECT_THROW(Runtime::Current(), std::logic_error);
  g_order = nullptr;
}

TEST(RuntimeTest, StoredSettingsLiveInThePersistentFolder) {
  testing::TempDir dir;
  {
    Runtime runtime(TestConfig(dir));
    runtime.settings().SetInt("ShowScreenLogTrace", 1);
  }
  // Opens the same folder after the first runtime is gone, so the value must come from storage.
  Runtime again(TestConfig(dir));
  EXPECT_EQ(again.settings().GetInt("ShowScreenLogTrace"), 1);
}

}  // namespace
}  // namespace qorvale

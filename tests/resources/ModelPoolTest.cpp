/*
 * Exercises the pool of model instances on Helper: instances are stored under a path, handed out
 * oldest first, and destroyed by a timed sweep once they expire. The tests move the engine clock,
 * call the sweep and then look at references that turn false on destruction. Because a swept
 * object goes only at the end of a frame, a frame has to run between the sweep and the check. The
 * pool, the expiry limit and the time of the next sweep are static on Helper, so the order in
 * which a test sets them matters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "resources/ResourceTestSupport.h"

namespace qorvale {
namespace {

using namespace testing;

class ModelPoolTest : public ResourceFixture {
 protected:
  // Held by a reference that tests false once the instance is destroyed.
  platform::Ref<platform::SceneObject> Pooled(const std::string& path) {
    platform::SceneObject* obj = engine().CreateObject("m");
    EXPECT_TRUE(Helper::AddToModelPool(obj, path));
    return obj;
  }
  // Gives 0 both for an unknown path and for a path whose list is empty; tests that need to tell
  // these apart ask the map with contains.
  std::size_t PoolSize(const std::string& path) {
    const auto found = Helper::m_modelPool().find(path);
    return found == Helper::m_modelPool().end() ? 0 : found->second.size();
  }
  // A sweep now, whenever the last one was.
  void SweepAt(double seconds) {
    FrameAt(seconds);
    // Zero makes the sweep due at once, so the thirty-second interval cannot hide what a test
    // wants to see.
    Helper::fNextUpdateModelPoolTime() = 0;
    Helper::UpdateModelPoolObj();
    engine().RunFrame();  // destroyed objects go at the end of a frame
  }
};

TEST_F(ModelPoolTest, InstancesComeBackOldestFirstByTheirExactPath) {
  const auto first = Pooled("Model/Hero/Hero01");
  const auto second = Pooled("Model/Hero/Hero01");
  // Paths are compared with their case, so this instance lands in a list of its own and is not
  // handed out by the three calls below.
  Pooled("model/hero/hero01");
  EXPECT_EQ(Helper::GetModelPoolObj(std::string("Model/Hero/Hero01")), first.Get());
  EXPECT_EQ(Helper::GetModelPoolObj(std::string("Model/Hero/Hero01")), second.Get());
  EXPECT_EQ(Helper::GetModelPoolObj(std::string("Model/Hero/Hero01")), nullptr);
  EXPECT_EQ(PoolSize("model/hero/hero01"), 1u) << "another key";
  EXPECT_TRUE(Helper::m_modelPool().contains("Model/Hero/Hero01")) << "kept until a sweep";
  EXPECT_EQ(Helper::GetModelPoolObj(std::nullopt), nullptr);
}

TEST_F(ModelPoolTest, DestroyedInstancesAndNullPathsAreNotPooled) {
  platform::SceneObject* gone = engine().CreateObject("gone");
  const auto keep = gone->shared_from_this();  // destroyed, but its memory stays for the call
  engine().DestroyImmediate(gone);
  EXPECT_FALSE(Helper::AddToModelPool(gone, std::string("a")));
  EXPECT_FALSE(Helper::AddToModelPool(nullptr, std::string("a")));
  EXPECT_FALSE(Helper::AddToModelPool(engine().CreateObject("x"), std::nullopt));
  EXPECT_TRUE(Helper::m_modelPool().empty());

  // An instance destroyed while pooled is taken out all the same, as none.
  engine().DestroyImmediate(Pooled("b").Get());
  // The dead instance is removed from the list even though the caller gets null, so it cannot
  // block the ones pooled after it.
  EXPECT_EQ(Helper::GetModelPoolObj(std::string("b")), nullptr);
  EXPECT_EQ(PoolSize("b"), 0u);
}

TEST_F(ModelPoolTest, TheSweepRunsAtMostEveryThirtySeconds) {
  // Set before pooling, since an instance's expiry is fixed when it enters the pool.
  Helper::fModelPoolInvalidTime() = 5;
  const auto obj = Pooled("a");
  Helper::UpdateModelPoolObj();  // the first call sweeps at once; nothing has expired yet
  // At 10 s the 5 s limit has passed, but the sweep at the start set the next one to 30 s.
  FrameAt(10);
  Helper::UpdateModelPoolObj();
  engine().RunFrame();
  EXPECT_TRUE(obj) << "expired, but the next sweep is due at 30 s";
  FrameAt(30);
  Helper::UpdateModelPoolObj();
  engine().RunFrame();
  EXPECT_FALSE(obj);
  EXPECT_FALSE(Helper::m_modelPool().contains("a"));
}

TEST_F(ModelPoolTest, AnInstanceExpiresAfterTheLimitThatHeldWhenItWasPooled) {
  FrameAt(10);
  const auto obj = Pooled("a");
  Helper::fModelPoolInvalidTime() = 1;  // later changes do not move its expiry
  // Pooled at 10 s under the 60 s limit, the instance expires at 70 s. If the sweep used the new
  // limit of 1 s, it would already be gone at 69.
  SweepAt(69);
  EXPECT_TRUE(obj);
  SweepAt(70);
  EXPECT_FALSE(obj);
}

TEST_F(ModelPoolTest, OneSweepDestroysAtMostAHundredInstancesOfAPath) {
  std::vector<platform::Ref<platform::SceneObject>> objects;
  for (int i = 0; i < 150; ++i) {
    objects.push_back(Pooled("crowd"));
  }
  Pooled("other");
  // All 151 instances have passed the 60 s limit. The cap counts per path, so "crowd" loses 100 of
  // its 150 while "other" is emptied and its key dropped in the same sweep.
  SweepAt(61);
  EXPECT_EQ(PoolSize("crowd"), 50u);
  EXPECT_FALSE(objects[99]);
  EXPECT_TRUE(objects[100]) << "the oldest went first";
  EXPECT_FALSE(Helper::m_modelPool().contains("other"));
  // The 50 left over need a second sweep, which also removes the key.
  SweepAt(91);
  EXPECT_FALSE(objects[149]);
  EXPECT_FALSE(Helper::m_modelPool().contains("crowd"));
}

TEST_F(ModelPoolTest, ClearDestroysEverythingAndKeepsTheSweepTime) {
  const auto a = Pooled("a");
  const auto b = Pooled("b");
  // Any value the clearing would not produce by itself will do; it must come through unchanged.
  Helper::fNextUpdateModelPoolTime() = 42;
  Helper::ClearModelPoolObj();
  engine().RunFrame();
  EXPECT_FALSE(a || b);
  EXPECT_TRUE(Helper::m_modelPool().empty());
  EXPECT_EQ(Helper::fNextUpdateModelPoolTime(), 42);
}

TEST_F(ModelPoolTest, TheBootControllerSweepsEveryFrame) {
  StartShell();
  Helper::fModelPoolInvalidTime() = 1;
  const auto obj = Pooled("a");
  // Nothing here calls the sweep itself; a frame of the started shell has to do it. The time is
  // counted from the current clock because starting the shell may have moved it, and 31 s exceeds
  // both the 1 s limit and the thirty-second interval.
  FrameAt(engine().time().unscaledTime() + 31);
  EXPECT_FALSE(obj);
}

TEST_F(ModelPoolTest, ScriptsUseThePoolAndGetFalseForADestroyedInstance) {
  LuaManager::Instance().Create();
  // The script still holds its variable for the destroyed object, and pooling it returns false
  // instead of raising an error.
  Run(R"(
    obj = SceneObject("pooled")
    gone = SceneObject("gone")
    Object.DestroyImmediate(gone)
    pooled = Helper.AddToModelPool(obj, "a")
    refused = Helper.AddToModelPool(gone, "a")
    back = Helper.GetModelPoolObj("a")
  )");
  EXPECT_TRUE(Eval<bool>("pooled"));
  EXPECT_FALSE(Eval<bool>("refused"));
  EXPECT_TRUE(Eval<bool>("back == obj"));
  // The only instance was already taken into back, so the pool answers nil.
  EXPECT_TRUE(Eval<bool>("Helper.GetModelPoolObj('a') == nil"));
  Run("Helper.fModelPoolInvalidTime = 3 Helper.UpdateModelPoolObj() Helper.ClearModelPoolObj()");
  // The script's assignment reaches the same static value that C++ reads.
  EXPECT_EQ(Helper::fModelPoolInvalidTime(), 3);
}

}  // namespace
}  // namespace qorvale

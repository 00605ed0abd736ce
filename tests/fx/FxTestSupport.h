#pragma once

// Fixtures of the effect tests: effect resources in small bundles, a running shell (its boot
// logic object set, its script state built) and an effect container at the origin. Frames
// are 1/30 s of game time on the manual clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "core/SharedValues.h"
#include "fx/FxComp.h"
#include "fx/FxManager.h"
#include "resources/ResourceTestSupport.h"

namespace qorvale::testing {

// A main script that records every follow-effect notice.
constexpr const char* kNoticeRecorder = R"(
notices = {}
AIModule = {}
function AIModule.OnFollowEffectExplode(str, int) notices[#notices + 1] = {str = str, int = int} end
)";

class FxFixture : public ResourceFixture {
 protected:
  static constexpr double kFrame = 1.0 / 30;

  void SetUp() override {
    StartShell(kNoticeRecorder);
    container = engine().CreateObject("FxContainer")->transform();
    FxManager::fxContainer() = container;
  }

  // An effect resource `name` whose root object is described by `root` (JSON).
  void AddEffect(const std::string& name, const std::string& root) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    AddEntry("fx_" + lower + ".tpl", ePath::ePath_PersistantDataPath,
             {{lower + ".tpl", platform::AssetType::Template, ToBytes(root)}});
  }
  // An effect with an FxComp of this lifetime and nothing else.
  void AddPlainEffect(const std::string& name, float lifeTime, float offsetY = 0) {
    AddEffect(name, R"({"name": ")" + name +
                        R"(", "components": [{"type": "FxComp", "fields": {"lifeTime": )" +
                        std::to_string(lifeTime) + R"(, "offsetY_": )" + std::to_string(offsetY) +
                        "}}]}");
  }

  FxComp* Create(const std::string& name, std::int32_t type = 1,
                 platform::Transform* target = nullptr,
                 const std::optional<std::string>& bone = std::nullopt,
                 platform::Vector3 position = {}) {
    return FxManager::CreateFx(name, type, position, 0, target, bone);
  }

  void Frames(int count) {
    for (int i = 0; i < count; ++i) {
      engine().Tick();
    }
  }
  double Now() { return engine().time().time(); }

  static bool Holds(const std::vector<platform::Ref<FxComp>>& list, const FxComp* fx) {
    return std::any_of(list.begin(), list.end(),
                       [fx](const platform::Ref<FxComp>& entry) { return entry.Get() == fx; });
  }
  bool Live(const FxComp* fx) {
    const auto list = FxManager::fxList().find(fx->nFxType);
    return list != FxManager::fxList().end() && Holds(list->second, fx);
  }
  std::size_t PooledCount(const std::string& name, const FxComp* fx) {
    const auto& pool = FxManager::fxCache()[name];
    return static_cast<std::size_t>(std::count_if(
        pool.begin(), pool.end(), [fx](const platform::Ref<FxComp>& e) { return e.Get() == fx; }));
  }

  platform::Transform* container = nullptr;
};

inline ::testing::AssertionResult Near(const platform::Vector3& actual,
                                       const platform::Vector3& expected, float tolerance = 1e-4f) {
  const platform::Vector3 d = actual - expected;
  if (std::fabs(d.x) <= tolerance && std::fabs(d.y) <= tolerance && std::fabs(d.z) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << platform::ToString(actual) << " is not " << platform::ToString(expected);
}

}  // namespace qorvale::testing

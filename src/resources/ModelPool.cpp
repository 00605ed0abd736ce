/*
 * Parks model instances in one queue per model path and hands them out again from the front.
 * Adding stamps an instance with its expiry and puts it at the back, so the front is the one
 * stored longest. Expired instances are destroyed only when UpdateModelPoolObj is called, so it
 * has to run regularly. The queues live in the current runtime's state.
 */
#include "resources/ModelPool.h"

#include <vector>

#include "platform/runtime/Runtime.h"
#include "resources/HotResManager.h"

namespace qorvale {

namespace {

constexpr float kSweepInterval = 30;
// A large release is spread over several sweeps.
constexpr int kMaxDestroyedPerPathAndSweep = 100;

float UnscaledNow() {
  return static_cast<float>(Runtime::Current().engine().time().unscaledTime());
}

void DestroyInstance(const SModelPoolData& data) {
  if (platform::SceneObject* obj = data.obj.Get()) {
    Runtime::Current().engine().Destroy(obj);
  }
}

std::map<std::string, std::deque<SModelPoolData>>& m_modelPool() {
  return ModelPool::State().m_modelPool;
}

}  // namespace

ModelPoolState& ModelPool::State() {
  return Runtime::Current().State<ModelPoolState>();
}

bool ModelPool::AddToModelPool(platform::SceneObject* obj,
                               const std::optional<std::string>& filename) {
  if (!filename || obj == nullptr || obj->destroyed()) {
    return false;
  }
  // Stored at time 100 with the default lifetime of 60, it expires at 160; changing the lifetime
  // later leaves that stamp alone. The object is neither hidden nor detached here.
  m_modelPool()[*filename].push_back(
      {obj, *filename, UnscaledNow() + State().fModelPoolInvalidTime});
  return true;
}

platform::SceneObject* ModelPool::GetModelPoolObj(const std::optional<std::string>& filename) {
  if (!filename) {
    return nullptr;
  }
  const auto found = m_modelPool().find(*filename);
  if (found == m_modelPool().end() || found->second.empty()) {
    return nullptr;
  }
  const platform::Ref<platform::SceneObject> obj = std::move(found->second.front().obj);
  // The entry is used up even if its instance is already destroyed, so null can come back while
  // later entries remain.
  found->second.pop_front();
  return obj.Get();
}

void ModelPool::UpdateModelPoolObj() {
  const float now = UnscaledNow();
  if (now < State().fNextUpdateModelPoolTime) {
    return;
  }
  State().fNextUpdateModelPoolTime = now + kSweepInterval;
  auto& pool = m_modelPool();
  std::vector<std::string> emptied;
  for (auto& [path, list] : pool) {
    // With 250 expired instances of one path, three sweeps take 100, 100 and 50.
    for (int removed = 0;
         removed < kMaxDestroyedPerPathAndSweep && !list.empty() && list.front().endTime <= now;
         ++removed) {
      DestroyInstance(list.front());
      list.pop_front();
    }
    if (list.empty()) {
      emptied.push_back(path);
    }
  }
  // Erased after the walk, because erasing the current path inside it would invalidate the loop's
  // iterator.
  for (const std::string& path : emptied) {
    pool.erase(path);
  }
}

// Ignores both the expiry and the sweep's limit.
void ModelPool::ClearModelPoolObj() {
  auto& pool = m_modelPool();
  for (auto& [path, list] : pool) {
    for (const SModelPoolData& data : list) {
      DestroyInstance(data);
    }
    list.clear();
  }
  pool.clear();
}

std::shared_ptr<const platform::ObjectTemplate> LoadResourceGameObject(
    const std::optional<std::string>& pathName) {
  return HotResManager::ReadResource<platform::ObjectTemplate>(pathName);
}

std::shared_ptr<const platform::Font> LoadResourceFont(const std::optional<std::string>& fontName) {
  return HotResManager::ReadResource<platform::Font>("Font/" + fontName.value_or(""));
}

}  // namespace qorvale

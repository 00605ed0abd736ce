#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/LogGate.h"
#include "core/SharedValues.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Object.h"
#include "platform/engine/Transform.h"
#include "platform/web/WebRequest.h"
#include "resources/HotResManager.h"
#include "resources/ModelPool.h"

namespace qorvale {

// The static fields of Helper that only scripts and script/ use, one set per runtime; the
// shared ones live in core.
struct HelperState {
  platform::Ref<platform::SceneObject> tTerrainGeometry_;
  bool tIsPoorDevice_ = false;
  std::int32_t tMemoryAvailable_ = 0;
  std::string tIMEI_ = "007";
  bool testFlag = false;
  platform::Ref<platform::Camera> mainCam;
  std::int32_t m_navLayer = 0;
};

// The shell's static utility class: shared values, the gated log functions, the file
// de-scrambling and the search for named objects in a scene-object tree.
class Helper {
 public:
  static HelperState& State();

  static bool& isEditor() { return core::Shared().isEditor; }
  static platform::Ref<platform::SceneObject>& mainLogicObj() {
    return core::Shared().mainLogicObj;
  }
  static platform::Ref<platform::SceneObject>& tTerrainGeometry_() {
    return State().tTerrainGeometry_;
  }
  static bool& tIsPoorDevice_() { return State().tIsPoorDevice_; }
  static std::int32_t& tMemoryAvailable_() { return State().tMemoryAvailable_; }
  static std::string& tIMEI_() { return State().tIMEI_; }
  static std::int64_t& nGameNeedSpace() { return core::Shared().nGameNeedSpace; }
  static std::int64_t& nGameNeedRam() { return core::Shared().nGameNeedRam; }
  static bool& testFlag() { return State().testFlag; }
  static std::int32_t& ZoneChannel() { return core::Shared().ZoneChannel; }
  static platform::Ref<platform::Camera>& mainCam() { return State().mainCam; }
  static std::int32_t& tZoneID_() { return core::Shared().tZoneID_; }
  static std::uint8_t& tPackageSerialNumber() { return core::Shared().tPackageSerialNumber; }
  static bool& m_bHideDownloadTips() { return core::Shared().m_bHideDownloadTips; }
  static std::int32_t& m_navLayer() { return State().m_navLayer; }
  static float& fModelPoolInvalidTime() { return ModelPool::State().fModelPoolInvalidTime; }
  static std::map<std::string, std::deque<SModelPoolData>>& m_modelPool() {
    return ModelPool::State().m_modelPool;
  }
  static float& fNextUpdateModelPoolTime() { return ModelPool::State().fNextUpdateModelPoolTime; }

  // Gated log lines to the engine log: nothing is written while the build stores files
  // scrambled and ZoneChannel is non-zero. Safe from any thread.
  static void Log(const std::string& message);
  static void LogWarning(const std::string& message);
  static void LogError(const std::string& message);
  // Formats with numbered placeholders: "{0} of {1}"; "{{" and "}}" are literal braces.
  static void LogFormat(std::string_view format, std::span<const std::string> args);
  static void LogWarningFormat(std::string_view format, std::span<const std::string> args);
  static void LogErrorFormat(std::string_view format, std::span<const std::string> args);

  // Toggles the on-screen log, then uncaps the frame rate.
  static void OpenTestLog();

  // De-scrambles a completed request's body with the build's key; none when the
  // request is missing or failed. The byte variant works in place on the body.
  static std::optional<std::vector<std::uint8_t>> DecodeWWWFile(platform::WebRequest* www,
                                                                std::span<const std::uint8_t> key,
                                                                bool isText);

  // Forwards to the boot controller found through mainLogicObj; each throws
  // std::runtime_error when there is none.
  static void ReportStep(std::int32_t step, const std::string& desc);
  static std::int32_t GetDownloadQueueStatus();
  static void SetFastDownloadPack(std::int32_t nIsFast);
  static std::int32_t GetFastDownloadPackStatus();
  static void ResetTipDownload(std::int64_t nTotalSize);
  static void SetHideDownloadTips(bool bHide) { m_bHideDownloadTips() = bHide; }
  static bool GetHideDownloadTips() { return m_bHideDownloadTips(); }
  static void StartDownloadPack(std::int32_t nPack, std::int32_t nIsStandAlone);
  static std::int32_t GetDownloadPackStatus(std::int32_t nPack);
  static std::int32_t GetDownloadingPackSize(std::int32_t nPack);
  static std::int32_t GetDownloadingPackLeftSize(std::int32_t nPack);
  static std::int32_t GetDownloadingPackTotal(std::int32_t nPack);
  static std::int32_t GetDownloadingPackLeft(std::int32_t nPack);
  // Bytes of packs 1 to nMaxPack: with a copy (1), missing (2), or all (any other type).
  static std::int32_t GetAllPackSize(std::int32_t nMaxPack, std::int32_t nGetType);

  // The model pool, kept by resources/.
  static bool AddToModelPool(platform::SceneObject* obj,
                             const std::optional<std::string>& filename) {
    return ModelPool::AddToModelPool(obj, filename);
  }
  static platform::SceneObject* GetModelPoolObj(const std::optional<std::string>& filename) {
    return ModelPool::GetModelPoolObj(filename);
  }
  static void UpdateModelPoolObj() { ModelPool::UpdateModelPoolObj(); }
  static void ClearModelPoolObj() { ModelPool::ClearModelPoolObj(); }

  // Forwards to the general resource reader.
  static std::shared_ptr<const platform::ObjectTemplate> LoadResourceGameObject(
      const std::optional<std::string>& pathName) {
    return qorvale::LoadResourceGameObject(pathName);
  }
  static std::shared_ptr<const platform::Font> LoadResourceFont(
      const std::optional<std::string>& fontName) {
    return qorvale::LoadResourceFont(fontName);
  }
  template <class T>
  static std::shared_ptr<const T> LoadResource(const std::optional<std::string>& pathName) {
    return HotResManager::ReadResource<T>(pathName);
  }

  // Terrain and walkable areas (HelperTerrain.cpp). InitTerrain finds the active "CJ"; the
  // engine has no renderers yet, so there is no sorting layer to put them on.
  static void InitTerrain();
  // The area mask of "Walkable", computed once into m_navLayer.
  static std::int32_t GetWalkableLayer();
  // Drops curPos onto the terrain's mesh collider, then to the nearest walkable point within
  // 10 units. maxDistance bounds neither step.
  static bool GetAdjustPosition(const platform::Vector3& curPos, platform::Vector3& result,
                                float maxDistance);

  // Depth-first search that looks at the start itself first, then each child's subtree
  // in child order.
  static platform::Transform* GetChild(platform::Transform* trans, const std::string& name);
  static platform::SceneObject* GetChildByName(platform::SceneObject* go,
                                               const std::string& childName);
  static platform::Transform* GetTransChildByName(platform::Transform* trans,
                                                  const std::string& childName);
};

}  // namespace qorvale

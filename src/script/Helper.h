#pragma once

#include <cstdint>
#include <deque>
#include <functional>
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
#include "platform/fx/Animator.h"
#include "platform/fx/Renderers.h"
#include "platform/ui/Widgets.h"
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

  // Digests and small values (HelperRoutines.cpp).
  // MD5 of the bytes, 32 lowercase hexadecimal digits.
  static std::string getMD5Str(std::string_view str);
  // HMAC-SHA1 of text under key, standard Base64 with padding.
  static std::string HmacSha1Sign(std::string_view text, std::string_view key);
  static std::int32_t GetCSharpVer() { return 101; }
  static bool IsFloatEqual(float a, float b);
  // The part after the last '/', or all of fn.
  static std::string GetAssetBundleName(std::string_view fn);

  // Bit fields of a 32-bit value; indexes wrap (byte n mod 4, half n mod 2, bit n mod 32).
  static std::int32_t GetDivideInt(std::int32_t v, std::int32_t n);
  static std::int32_t SetDivideInt(std::int32_t v, std::int32_t n, std::int32_t s);
  static std::int32_t GetDivideWord(std::int32_t v, std::int32_t n);
  static std::int32_t SetDivideWord(std::int32_t v, std::int32_t n, std::int32_t s);
  static std::int32_t GetBit(std::int32_t v, std::int32_t n) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(v) >> BitIndex(n)) & 1u);
  }
  static std::int32_t SetBit(std::int32_t v, std::int32_t n);
  static std::int32_t ResetBit(std::int32_t v, std::int32_t n);

  // Strings counted in UTF-16 units; the editing routines throw std::out_of_range for a
  // position or count outside the string.
  static std::int32_t GetStringLength(std::string_view str);
  // Empty for a missing string or an index outside it.
  static std::string GetStringChar(const std::optional<std::string>& str, std::int32_t nIndex);
  static std::string StringInsert(std::string_view srcStr, std::string_view addStr,
                                  std::int32_t nIndex);
  static std::string StringRemove(std::string_view srcStr, std::int32_t nIndex);
  static std::string StringRemoveCount(std::string_view srcStr, std::int32_t nIndex,
                                       std::int32_t nCount);

  // Scene objects and transforms; each does nothing for a missing argument.
  static void ResetTransform(platform::Transform* trans);
  // Turns src towards tar about the vertical axis only.
  static void FlatLookat(platform::Transform* src, platform::Transform* tar);
  // The rotation looking along the main camera's forward direction; none without a camera.
  static platform::Quaternion CalcCamearRotation();
  static void DestroyObjAllChild(platform::SceneObject* obj);
  static void DestroyTransAllChild(platform::Transform* trans);
  static void SetLayer(platform::SceneObject* go, std::int32_t layer);
  // These change the renderers' own material copies, so models sharing a material are
  // not tinted with this one.
  static void SetModelColor(platform::SceneObject* obj, float r, float g, float b, float a);
  static void SetModelColorEx(platform::SceneObject* obj, float r, float g, float b, float a);
  static void SetObjectRenderQueue(platform::SceneObject* obj, std::int32_t nRenderQueue);
  static float GetCurAnimationClipLength(platform::Animator* ani);
  // The text's width with the widget's own settings; 0 for a missing widget.
  static float GetTextPreferredWidth(platform::Text* text);

  // Device and system (HelperDevice.cpp). The device queries go through the Android bridge
  // and fall back to 100 when any step fails.
  static float GetBatteryLevel();
  static std::int32_t GetMemeroyAvailable();
  // 0 unreachable, 1 local network, 2 mobile data.
  static std::int32_t GetNetType();
  static void ClearObjMemory();
  static std::int32_t GetIosGeneration() { return 0; }
  static std::int64_t GetGameNeedRam() { return nGameNeedRam(); }
  static std::string GetInstallationUUID();
  static std::string GetNetWorkType();
  static std::int64_t GetAvailableInternalMemorySize();
  static std::int64_t GetAvailableExternalMemorySize();

  // Depth-first search that looks at the start itself first, then each child's subtree
  // in child order.
  static platform::Transform* GetChild(platform::Transform* trans, const std::string& name);
  static platform::SceneObject* GetChildByName(platform::SceneObject* go,
                                               const std::string& childName);
  static platform::Transform* GetTransChildByName(platform::Transform* trans,
                                                  const std::string& childName);

 private:
  static constexpr std::uint32_t BitIndex(std::int32_t n) {
    return static_cast<std::uint32_t>(n) & 31u;
  }
  // Every renderer on obj and on its active descendants (an inactive object hides its
  // subtree); nothing for a missing obj.
  static void ForEachRenderer(platform::SceneObject* obj,
                              const std::function<void(platform::Renderer&)>& visit);
};

}  // namespace qorvale

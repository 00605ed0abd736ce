/*
 * Exposes Helper's static functions to Lua in themed groups, all added to one class builder that
 * the caller supplies. Functions are registered by address or through small lambdas that forward
 * the arguments. GetAdjustPosition needs more, as it returns a flag and also fills a vector: the
 * Vector3Out parameter type and its Convert specialization let it write the answer back into the
 * script's own table.
 */
#include "script/HelperApi.h"

#include "script/Helper.h"

namespace qorvale {

namespace {

// A script's Vector3 passed to receive a result: its fields are overwritten in place, so
// the caller's table holds the answer after the call.
struct Vector3Out {
  // Borrowed from the running call, as is the stack slot in index; the slot means nothing once
  // that call ends, so a Vector3Out must not be kept.
  lua_State* L = nullptr;
  int index = 0;
  void Store(const platform::Vector3& value) const {
    const std::pair<const char*, float> fields[] = {{"x", value.x}, {"y", value.y}, {"z", value.z}};
    for (const auto& [name, number] : fields) {
      // Each push is popped again by lua_setfield, leaving the stack as it was. While the number
      // is on top, a relative index would be off by one: -1 would name the number instead of the
      // table, which is why index has to be absolute.
      lua_pushnumber(L, number);
      lua_setfield(L, index, name);
    }
  }
};

}  // namespace

}  // namespace qorvale

namespace qorvale::lua {
// Lets the binding layer accept a Vector3Out parameter. It has to stand before the registrations
// below, because a specialization must be declared before the first use that would instantiate the
// template for that type.
template <>
struct Convert<Vector3Out> {
  static constexpr const char* kScriptType = "Vector3";
  static Vector3Out Get(lua_State* L, int index) {
    // Rejects a wrong argument during conversion, so Store can count on finding a Vector3 in that
    // slot.
    if (!Is(L, index)) detail::ThrowExpected(L, index, "Vector3");
    return {L, index};  // arguments sit at absolute indexes
  }
  static bool Is(lua_State* L, int index) {
    return detail::IsValueType(L, index, detail::ValueType::kVector3);
  }
};
}  // namespace qorvale::lua

namespace qorvale {

namespace {

using platform::SceneObject;
using platform::Transform;
using Bytes = std::vector<std::uint8_t>;

void AddValueRoutines(lua::ClassBuilder<Helper>& helper) {
  // GetLuaByteBuffer has no counterpart in Helper: its lambda returns a copy of the bytes it was
  // given.
  helper.StaticMethod("getMD5Str", [](std::string_view s) { return Helper::getMD5Str(s); })
      .StaticMethod("HmacSha1Sign",
                    [](std::string_view text, std::string_view key) {
                      return Helper::HmacSha1Sign(text, key);
                    })
      .StaticMethod("GetCSharpVer", &Helper::GetCSharpVer)
      .StaticMethod("IsFloatEqual", &Helper::IsFloatEqual)
      .StaticMethod("GetAssetBundleName",
                    [](std::string_view fn) { return Helper::GetAssetBundleName(fn); })
      .StaticMethod("GetLuaByteBuffer", [](const Bytes& bytes) { return bytes; })
      .StaticMethod("GetDivideInt", &Helper::GetDivideInt)
      .StaticMethod("SetDivideInt", &Helper::SetDivideInt)
      .StaticMethod("GetDivideWord", &Helper::GetDivideWord)
      .StaticMethod("SetDivideWord", &Helper::SetDivideWord)
      .StaticMethod("GetBit", &Helper::GetBit)
      .StaticMethod("SetBit", &Helper::SetBit)
      .StaticMethod("ResetBit", &Helper::ResetBit);
}

void AddStringRoutines(lua::ClassBuilder<Helper>& helper) {
  // Indexes and counts pass through unchanged, with no shift for Lua's one-based string positions.
  // StringRemove and StringRemoveCount are separate script names, so argument count does not have
  // to tell them apart.
  helper
      .StaticMethod("GetStringLength",
                    [](std::string_view s) { return Helper::GetStringLength(s); })
      .StaticMethod("GetStringChar", &Helper::GetStringChar)
      .StaticMethod("StringInsert",
                    [](std::string_view src, std::string_view add, std::int32_t index) {
                      return Helper::StringInsert(src, add, index);
                    })
      .StaticMethod(
          "StringRemove",
          [](std::string_view src, std::int32_t index) { return Helper::StringRemove(src, index); })
      .StaticMethod("StringRemoveCount",
                    [](std::string_view src, std::int32_t index, std::int32_t count) {
                      return Helper::StringRemoveCount(src, index, count);
                    });
}

void AddSceneRoutines(lua::ClassBuilder<Helper>& helper) {
  helper.StaticMethod("ResetTransform", &Helper::ResetTransform)
      .StaticMethod("FlatLookat", &Helper::FlatLookat)
      .StaticMethod("CalcCamearRotation", &Helper::CalcCamearRotation)
      .StaticMethod("DestroyObjAllChild", &Helper::DestroyObjAllChild)
      .StaticMethod("DestroyTransAllChild", &Helper::DestroyTransAllChild)
      .StaticMethod("SetLayer", &Helper::SetLayer)
      .StaticMethod("SetModelColor", &Helper::SetModelColor)
      .StaticMethod("SetModelColorEx", &Helper::SetModelColorEx)
      .StaticMethod("SetObjectRenderQueue", &Helper::SetObjectRenderQueue)
      .StaticMethod("GetCurAnimationClipLength", &Helper::GetCurAnimationClipLength)
      .StaticMethod("GetTextPreferredWidth", &Helper::GetTextPreferredWidth)
      .StaticMethod("InitTerrain", &Helper::InitTerrain)
      .StaticMethod("GetWalkableLayer", &Helper::GetWalkableLayer)
      .StaticMethod("GetAdjustPosition",
                    [](const platform::Vector3& curPos, Vector3Out result, float maxDistance) {
                      // A local receives the result, so the script's table stays untouched until
                      // the search has returned.
                      platform::Vector3 adjusted;
                      const bool found = Helper::GetAdjustPosition(curPos, adjusted, maxDistance);
                      // Written whether or not a point was found, so after a false return the
                      // table holds whatever the call left in adjusted; scripts must test the flag
                      // before using it.
                      result.Store(adjusted);
                      return found;
                    });
}

void AddDeviceQueries(lua::ClassBuilder<Helper>& helper) {
  // Two of these ask the device nothing: GetIosGeneration is a constant 0, and GetGameNeedRam
  // reads the shared nGameNeedRam value.
  helper.StaticMethod("GetBatteryLevel", &Helper::GetBatteryLevel)
      .StaticMethod("GetMemeroyAvailable", &Helper::GetMemeroyAvailable)
      .StaticMethod("GetNetType", &Helper::GetNetType)
      .StaticMethod("ClearObjMemory", &Helper::ClearObjMemory)
      .StaticMethod("GetIosGeneration", &Helper::GetIosGeneration)
      .StaticMethod("GetGameNeedRam", &Helper::GetGameNeedRam)
      .StaticMethod("GetInstallationUUID", &Helper::GetInstallationUUID)
      .StaticMethod("GetNetWorkType", &Helper::GetNetWorkType)
      .StaticMethod("GetAvailableInternalMemorySize", &Helper::GetAvailableInternalMemorySize)
      .StaticMethod("GetAvailableExternalMemorySize", &Helper::GetAvailableExternalMemorySize);
}

void AddHotUpdateForwards(lua::ClassBuilder<Helper>& helper) {
  // Registering needs no boot controller, but calling most of these does: before mainLogicObj
  // leads to one, they throw std::runtime_error. SetHideDownloadTips and GetHideDownloadTips are
  // the exceptions, since they only write and read the shared m_bHideDownloadTips flag and so work
  // at that stage too.
  helper.StaticMethod("ReportStep", &Helper::ReportStep)
      .StaticMethod("GetDownloadQueueStatus", &Helper::GetDownloadQueueStatus)
      .StaticMethod("SetFastDownloadPack", &Helper::SetFastDownloadPack)
      .StaticMethod("GetFastDownloadPackStatus", &Helper::GetFastDownloadPackStatus)
      .StaticMethod("ResetTipDownload", &Helper::ResetTipDownload)
      .StaticMethod("SetHideDownloadTips", &Helper::SetHideDownloadTips)
      .StaticMethod("GetHideDownloadTips", &Helper::GetHideDownloadTips)
      .StaticMethod("StartDownloadPack", &Helper::StartDownloadPack)
      .StaticMethod("GetDownloadPackStatus", &Helper::GetDownloadPackStatus)
      .StaticMethod("GetDownloadingPackSize", &Helper::GetDownloadingPackSize)
      .StaticMethod("GetDownloadingPackLeftSize", &Helper::GetDownloadingPackLeftSize)
      .StaticMethod("GetDownloadingPackTotal", &Helper::GetDownloadingPackTotal)
      .StaticMethod("GetDownloadingPackLeft", &Helper::GetDownloadingPackLeft)
      .StaticMethod("GetAllPackSize", &Helper::GetAllPackSize);
}

}  // namespace

// The builder is passed by reference, so the groups extend the same script class the caller began.
// No name appears in two groups, so none of them replaces another's entry.
void RegisterHelperRoutines(lua::ClassBuilder<Helper>& helper) {
  AddValueRoutines(helper);
  AddStringRoutines(helper);
  AddSceneRoutines(helper);
  AddDeviceQueries(helper);
  AddHotUpdateForwards(helper);
}

}  // namespace qorvale

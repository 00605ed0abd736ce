/*
 * Exposes the class SDK to scripts, with a conversion that turns a Lua table into the name and
 * value pairs of a web form. The script methods for the token check and the form post look up the
 * live SDK component at each call. The identifier, the user id and the MD5 helper need no
 * component and go straight to static functions.
 */
#include "sdk/SdkApi.h"

#include <algorithm>
#include <stdexcept>

#include "sdk/SDK.h"

namespace qorvale {

namespace sdk {
// A web form from a script: a table of field names to text or bytes.
struct FormFields {
  platform::WebHeaders fields;
};
}  // namespace sdk

namespace lua {
template <>
struct Convert<sdk::FormFields> {
  static constexpr const char* kScriptType = "table<string, string>";
  // Fields in name order, so that the body does not depend on the table's layout.
  static sdk::FormFields Get(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TTABLE) detail::ThrowExpected(L, index, "table of form fields");
    // Made absolute before lua_pushnil, since pushed values shift what a negative index means:
    // with five values on the stack, -2 becomes 4.
    const int table = lua_gettop(L) + (index < 0 ? index + 1 : 0);
    const int at = index < 0 ? table : index;
    sdk::FormFields form;
    lua_pushnil(L);
    while (lua_next(L, at) != 0) {
      // The types are tested before any conversion: turning a number key into a string in place
      // would confuse lua_next.
      if (lua_type(L, -2) != LUA_TSTRING || lua_type(L, -1) != LUA_TSTRING) {
        lua_pop(L, 2);
        throw std::invalid_argument("form fields must be strings named by strings");
      }
      form.fields.emplace_back(Convert<std::string>::Get(L, -2), Convert<std::string>::Get(L, -1));
      // Drops the value only; lua_next needs the key to find the next pair.
      lua_pop(L, 1);
    }
    std::sort(form.fields.begin(), form.fields.end());
    return form;
  }
  // Looks at the type alone; the entries are checked in Get.
  static bool Is(lua_State* L, int index) { return lua_type(L, index) == LUA_TTABLE; }
};
}  // namespace lua

namespace {

SDK& Bridge(const char* operation) {
  SDK* bridge = SDK::Find();
  if (bridge == nullptr) {
    throw std::logic_error(std::string("SDK.") + operation +
                           ": there is no SDK component on Helper.mainLogicObj");
  }
  return *bridge;
}

}  // namespace

void sdk::Register(lua::State& state) {
  state.Class<SDK>("SDK")
      .Base<platform::Object>()
      .StaticProperty("UUID", [] { return SDK::UUID(); })
      .StaticProperty("SdkUserID", [] { return SDK::SdkUserID(); })
      .StaticMethod("GetMD5WithString", &SDK::GetMD5WithString)
      .StaticMethod("startCheckToken",
                    [](std::int32_t appid, const std::string& umid, const std::string& token,
                       const std::string& sig) {
                      Bridge("startCheckToken").startCheckToken(appid, umid, token, sig);
                    })
      .StaticMethod("SendPost", [](const std::string& url, const FormFields& form) {
        Bridge("SendPost").StartSendPost(url, form.fields);
      });
}

}  // namespace qorvale

/*
 * Turns serialized protobuf bytes into a Lua table, reading the fields through descriptors and
 * reflection. Decode parses into the caller's message, checks required fields, then lets a Decoder
 * walk it: PushMessage builds one table and hands its fields to PushMap, PushArray or PushValue,
 * and PushValue comes back to PushMessage for nested messages. Each push leaves one new value on
 * the Lua stack, which the caller stores in the table below or returns. An error may leave
 * half-built tables there, so the caller of Decode must reset the stack.
 */
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/lua/pb/Codec.h"

namespace qorvale::lua::pb {

namespace gp = google::protobuf;
using Field = gp::FieldDescriptor;

namespace {

// A double holds every whole number up to this magnitude exactly; above it, neighbours start to
// merge.
constexpr std::int64_t kMaxExact = std::int64_t{1} << 53;

// 9007199254740992 is pushed as a number, while 9007199254740993, which as a double would round to
// the former, goes out as a decimal string.
void PushInt64(lua_State* L, std::int64_t value) {
  if (value >= -kMaxExact && value <= kMaxExact) {
    lua_pushnumber(L, static_cast<lua_Number>(value));
  } else {
    const std::string text = std::to_string(value);
    lua_pushlstring(L, text.data(), text.size());
  }
}

void PushUInt64(lua_State* L, std::uint64_t value) {
  if (value <= static_cast<std::uint64_t>(kMaxExact)) {
    lua_pushnumber(L, static_cast<lua_Number>(value));
  } else {
    const std::string text = std::to_string(value);
    lua_pushlstring(L, text.data(), text.size());
  }
}

void PushString(lua_State* L, const std::string& value) {
  lua_pushlstring(L, value.data(), value.size());
}

class Decoder {
 public:
  explicit Decoder(lua_State* L) : L_(L) {}

  void PushMessage(const gp::Message& message) {
    const gp::Descriptor* type = message.GetDescriptor();
    // A level holds up to three slots while a nested message is pushed (its table, a map or array
    // table, and a map key); eight leaves room for temporaries on top.
    if (!lua_checkstack(L_, 8)) throw PbError(type->full_name() + ": messages nested too deep");
    const gp::Reflection* r = message.GetReflection();
    lua_createtable(L_, 0, type->field_count());
    for (int i = 0; i < type->field_count(); ++i) {
      const Field* field = type->field(i);
      if (field->is_map()) {
        PushMap(message, field);
      } else if (field->is_repeated()) {
        PushArray(message, field);
      } else if (!field->has_presence() || r->HasField(message, field)) {
        PushValue(message, field, -1);
      } else {
        // Nothing was pushed, so the setfield below must be skipped; the script reads the missing
        // key as nil.
        continue;
      }
      lua_setfield(L_, -2, field->name().c_str());
    }
  }

 private:
  void PushArray(const gp::Message& message, const Field* field) {
    const int size = message.GetReflection()->FieldSize(message, field);
    lua_createtable(L_, size, 0);
    for (int i = 0; i < size; ++i) {
      PushValue(message, field, i);
      lua_rawseti(L_, -2, i + 1);
    }
  }

  void PushMap(const gp::Message& message, const Field* field) {
    const gp::Reflection* r = message.GetReflection();
    const Field* key_field = field->message_type()->map_key();
    const Field* value_field = field->message_type()->map_value();
    const int size = r->FieldSize(message, field);
    lua_createtable(L_, 0, size);
    for (int i = 0; i < size; ++i) {
      const gp::Message& entry = r->GetRepeatedMessage(message, field, i);
      // Key first, then value, as rawset expects them. A 64-bit key beyond 2^53 becomes a string
      // key, and of two entries with equal keys the later wins.
      PushValue(entry, key_field, -1);
      PushValue(entry, value_field, -1);
      lua_rawset(L_, -3);
    }
  }

  // Pushes the field's value, or with `i` >= 0 its i-th element.
  void PushValue(const gp::Message& message, const Field* field, int i) {
    const gp::Reflection* r = message.GetReflection();
    const bool element = i >= 0;
    switch (field->cpp_type()) {
      case Field::CPPTYPE_INT32:
        lua_pushnumber(
            L_, element ? r->GetRepeatedInt32(message, field, i) : r->GetInt32(message, field));
        break;
      case Field::CPPTYPE_UINT32:
        lua_pushnumber(
            L_, element ? r->GetRepeatedUInt32(message, field, i) : r->GetUInt32(message, field));
        break;
      case Field::CPPTYPE_INT64:
        PushInt64(L_,
                  element ? r->GetRepeatedInt64(message, field, i) : r->GetInt64(message, field));
        break;
      case Field::CPPTYPE_UINT64:
        PushUInt64(
            L_, element ? r->GetRepeatedUInt64(message, field, i) : r->GetUInt64(message, field));
        break;
      case Field::CPPTYPE_FLOAT:
        // Widening to double is exact but shows the float's rounding: a field set to 0.1 reads as
        // about 0.100000001490116.
        lua_pushnumber(
            L_, element ? r->GetRepeatedFloat(message, field, i) : r->GetFloat(message, field));
        break;
      case Field::CPPTYPE_DOUBLE:
        lua_pushnumber(
            L_, element ? r->GetRepeatedDouble(message, field, i) : r->GetDouble(message, field));
        break;
      case Field::CPPTYPE_BOOL:
        lua_pushboolean(
            L_,
            (element ? r->GetRepeatedBool(message, field, i) : r->GetBool(message, field)) ? 1 : 0);
        break;
      case Field::CPPTYPE_ENUM:
        PushEnum(field, element ? r->GetRepeatedEnumValue(message, field, i)
                                : r->GetEnumValue(message, field));
        break;
      case Field::CPPTYPE_STRING: {
        // Reflection may return a reference to this buffer instead of the stored string, so it has
        // to live until the push has copied the bytes.
        std::string scratch;
        PushString(L_, element ? r->GetRepeatedStringReference(message, field, i, &scratch)
                               : r->GetStringReference(message, field, &scratch));
        break;
      }
      case Field::CPPTYPE_MESSAGE:
        PushMessage(element ? r->GetRepeatedMessage(message, field, i)
                            : r->GetMessage(message, field));
        break;
    }
  }

  // Open enums may carry numbers that have no name.
  void PushEnum(const Field* field, int number) {
    const gp::EnumValueDescriptor* value = field->enum_type()->FindValueByNumber(number);
    if (value == nullptr) {
      lua_pushnumber(L_, number);
    } else {
      PushString(L_, value->name());
    }
  }

  lua_State* L_;
};

}  // namespace

void Decode(lua_State* L, std::string_view bytes, gp::Message& message) {
  const std::string& type = message.GetDescriptor()->full_name();
  // The parser takes an int size, so larger input is refused before the cast. The partial parse
  // accepts missing required fields, which lets the check below name them.
  if (bytes.size() > INT_MAX ||
      !message.ParsePartialFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    throw PbError("bytes do not parse as " + type);
  }
  if (!message.IsInitialized()) {
    throw PbError(type + ": missing required fields: " + message.InitializationErrorString());
  }
  Decoder(L).PushMessage(message);
}

}  // namespace qorvale::lua::pb

/*
 * Builds a protobuf message from a Lua table and serializes it. Encode starts an Encoder on the
 * top table; FillMessage looks up each key as a field name and SetField routes the value to
 * FillMap, FillRepeated or Store, which returns to FillMessage through FillNested for nested
 * tables. Conversions throw TypeError without knowing the field; the nearest caller that does
 * rethrows it as PbError, which passes the outer levels unchanged, so the text names the innermost
 * field. Errors leave the Lua stack as it stands, for the caller to reset.
 */
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "platform/lua/Convert.h"
#include "platform/lua/pb/Codec.h"

namespace qorvale::lua::pb {

namespace gp = google::protobuf;
using Field = gp::FieldDescriptor;

namespace {

// Deeper tables would not parse back: the parser stops at 100 nested messages.
constexpr std::size_t kMaxDepth = 100;
constexpr double kMaxArrayIndex = 9007199254740992.0;  // 2^53

// Renders a key for error texts: a string in quotes, a number bare, anything else as its type
// name, such as boolean. It is called only where an error is being thrown, so the key need not
// stay fit for lua_next.
std::string KeyText(lua_State* L, int index) {
  if (lua_type(L, index) == LUA_TSTRING) return '"' + Convert<std::string>::Get(L, index) + '"';
  if (lua_type(L, index) == LUA_TNUMBER) return detail::ToStringValue(L, index);
  return lua_typename(L, lua_type(L, index));
}

template <class I>
[[noreturn]] void ThrowOutOfRange(std::string_view text) {
  throw TypeError("integer " + std::string(text) + " out of range (" +
                  std::to_string(std::numeric_limits<I>::min()) + ".." +
                  std::to_string(std::numeric_limits<I>::max()) + ")");
}

bool IsDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Takes an optional minus and digits only: "+5", " 5", "1e3", "0x10" and a lone "-" are refused.
template <class I>
I ParseDecimal(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (!IsDigits(negative ? text.substr(1) : text)) {
    throw TypeError("decimal integer expected, got '" + std::string(text) + "'");
  }
  // from_chars reads no sign into an unsigned type.
  if (std::is_unsigned_v<I> && negative) ThrowOutOfRange<I>(text);
  I value{};
  // The syntax is already checked, so a failure here can only be overflow, as for
  // "9223372036854775808" read into a signed 64-bit integer.
  if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc{}) {
    ThrowOutOfRange<I>(text);
  }
  return value;
}

// 64-bit integers come as numbers or, beyond what a double holds, decimal strings.
template <class I>
I Get64(lua_State* L, int index) {
  switch (lua_type(L, index)) {
    case LUA_TSTRING:
      return ParseDecimal<I>(Convert<std::string_view>::Get(L, index));
    case LUA_TNUMBER:
      return Convert<I>::Get(L, index);
    default:
      detail::ThrowExpected(L, index, "number or decimal string");
  }
}

// What the first byte of a UTF-8 sequence settles. Only the second byte can have a narrowed range;
// later ones run from 0x80 to 0xBF.
struct Utf8Lead {
  std::size_t length;  // 0: the byte starts no sequence
  unsigned char lo;    // the range of the second byte
  unsigned char hi;
};

Utf8Lead LeadOf(unsigned char byte) {
  if (byte < 0x80) return {1, 0, 0};
  if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x80, 0xBF};
  if (byte == 0xE0) return {3, 0xA0, 0xBF};  // no overlong forms
  if (byte == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (byte >= 0xE1 && byte <= 0xEF) return {3, 0x80, 0xBF};
  if (byte == 0xF0) return {4, 0x90, 0xBF};
  if (byte >= 0xF1 && byte <= 0xF3) return {4, 0x80, 0xBF};
  if (byte == 0xF4) return {4, 0x80, 0x8F};  // nothing past U+10FFFF
  return {0, 0, 0};
}

bool IsUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size;) {
    const Utf8Lead lead = LeadOf(bytes[i]);
    // The length test comes before any later byte is read, so a sequence cut off at the end is
    // refused, not read past. ED A0 80, a surrogate, passes it but fails the next test, as A0 is
    // above 9F.
    if (lead.length == 0 || size - i < lead.length) return false;
    if (lead.length > 1 && (bytes[i + 1] < lead.lo || bytes[i + 1] > lead.hi)) return false;
    for (std::size_t k = 2; k < lead.length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
    }
    i += lead.length;
  }
  return true;
}

// Gives for instance "field 'scores[2]' of game.Player: "; the suffix is empty when the field as a
// whole is meant.
std::string Where(const Field* field, const std::string& suffix) {
  return "field '" + field->name() + suffix + "' of " + field->containing_type()->full_name() +
         ": ";
}

class Encoder {
 public:
  explicit Encoder(lua_State* L) : L_(L) {}

  // The table index must be absolute, since values pile up above it. The top table goes on the
  // path too, so a nested reference back to it is recognized.
  void FillTop(int table, gp::Message& message) {
    path_.push_back(lua_topointer(L_, table));
    FillMessage(table, message);
  }

 private:
  void FillMessage(int table, gp::Message& message) {
    const gp::Descriptor* type = message.GetDescriptor();
    // A level keeps up to four slots while a nested table is read: its own key and value and those
    // of a map inside it.
    if (!lua_checkstack(L_, 8)) throw PbError(type->full_name() + ": tables nested too deep");
    lua_pushnil(L_);
    while (lua_next(L_, table) != 0) {
      const int value = lua_gettop(L_);
      // Tested before the key is read as text: lua_tolstring would turn a number key into a string
      // in place and derail lua_next.
      if (lua_type(L_, value - 1) != LUA_TSTRING) {
        throw PbError(type->full_name() + ": field names expected as keys, got key " +
                      KeyText(L_, value - 1));
      }
      const std::string name = Convert<std::string>::Get(L_, value - 1);
      const Field* field = type->FindFieldByName(name);
      if (field == nullptr) throw PbError("unknown field '" + name + "' in " + type->full_name());
      SetField(message, field, value);
      lua_pop(L_, 1);
    }
  }

  void SetField(gp::Message& message, const Field* field, int value) {
    try {
      if (field->is_map()) {
        FillMap(message, field, value);
      } else if (field->is_repeated()) {
        FillRepeated(message, field, value);
      } else {
        // lua_next has no fixed order, so without this check two members of one oneof would leave
        // whichever came last.
        CheckOneof(message, field);
        Store(message, field, value, false);
      }
    } catch (const TypeError& error) {
      throw PbError(Where(field, "") + error.what());
    }
  }

  void CheckOneof(const gp::Message& message, const Field* field) {
    // Leaves out the synthetic oneof that stands behind a proto3 optional field.
    const gp::OneofDescriptor* oneof = field->real_containing_oneof();
    if (oneof == nullptr) return;
    const Field* set = message.GetReflection()->GetOneofFieldDescriptor(message, oneof);
    if (set != nullptr && set != field) {
      throw TypeError("oneof '" + oneof->name() + "' already has field '" + set->name() + "' set");
    }
  }

  void FillRepeated(gp::Message& message, const Field* field, int table) {
    if (lua_type(L_, table) != LUA_TTABLE) detail::ThrowExpected(L_, table, "table");
    const std::size_t count = ArrayLength(table);
    for (std::size_t i = 1; i <= count; ++i) {
      // Read by index, not with lua_next, whose order is unspecified, so the elements keep their
      // order.
      lua_rawgeti(L_, table, static_cast<int>(i));
      try {
        Store(message, field, lua_gettop(L_), true);
      } catch (const TypeError& error) {
        throw PbError(Where(field, "[" + std::to_string(i) + "]") + error.what());
      }
      lua_pop(L_, 1);
    }
  }

  // The length of an array without holes; anything else is refused.
  std::size_t ArrayLength(int table) {
    std::size_t count = 0;
    double last = 0;
    lua_pushnil(L_);
    while (lua_next(L_, table) != 0) {
      lua_pop(L_, 1);
      if (!detail::IsIntegral(L_, -1, 1, kMaxArrayIndex)) {
        throw TypeError("array expected, got key " + KeyText(L_, -1));
      }
      ++count;
      last = std::max(last, lua_tonumber(L_, -1));
    }
    // The keys are distinct whole numbers from 1 up, so they fill 1..count exactly when the
    // largest equals the count. Keys 1, 2, 4 give count 3 and last 4 and are refused; an empty
    // table gives 0 and 0 and passes.
    if (last != static_cast<double>(count)) throw TypeError("array expected, got one with holes");
    return count;
  }

  void FillMap(gp::Message& message, const Field* field, int table) {
    if (lua_type(L_, table) != LUA_TTABLE) detail::ThrowExpected(L_, table, "table");
    const Field* key_field = field->message_type()->map_key();
    const Field* value_field = field->message_type()->map_value();
    lua_pushnil(L_);
    while (lua_next(L_, table) != 0) {
      const int value = lua_gettop(L_);
      // Reflection presents a map as repeated entry messages, so each pair becomes an appended
      // entry with its key and value set as plain fields.
      gp::Message* entry = message.GetReflection()->AddMessage(&message, field);
      try {
        Store(*entry, key_field, value - 1, false);
      } catch (const TypeError& error) {
        // A bad key is reported as "field 'm' of T: key "x": ...", a bad value as "field 'm["x"]'
        // of T: ...".
        throw PbError(Where(field, "") + "key " + KeyText(L_, value - 1) + ": " + error.what());
      }
      try {
        Store(*entry, value_field, value, false);
      } catch (const TypeError& error) {
        throw PbError(Where(field, "[" + KeyText(L_, value - 1) + "]") + error.what());
      }
      lua_pop(L_, 1);
    }
  }

  // Sets (or with `add`, appends) one value of the field from the value at `index`.
  void Store(gp::Message& message, const Field* field, int index, bool add) {
    const gp::Reflection* r = message.GetReflection();
    switch (field->cpp_type()) {
      case Field::CPPTYPE_INT32: {
        const auto value = Convert<std::int32_t>::Get(L_, index);
        add ? r->AddInt32(&message, field, value) : r->SetInt32(&message, field, value);
        break;
      }
      case Field::CPPTYPE_UINT32: {
        const auto value = Convert<std::uint32_t>::Get(L_, index);
        add ? r->AddUInt32(&message, field, value) : r->SetUInt32(&message, field, value);
        break;
      }
      case Field::CPPTYPE_INT64: {
        const auto value = Get64<std::int64_t>(L_, index);
        add ? r->AddInt64(&message, field, value) : r->SetInt64(&message, field, value);
        break;
      }
      case Field::CPPTYPE_UINT64: {
        const auto value = Get64<std::uint64_t>(L_, index);
        add ? r->AddUInt64(&message, field, value) : r->SetUInt64(&message, field, value);
        break;
      }
      case Field::CPPTYPE_FLOAT: {
        const auto value = Convert<float>::Get(L_, index);
        add ? r->AddFloat(&message, field, value) : r->SetFloat(&message, field, value);
        break;
      }
      case Field::CPPTYPE_DOUBLE: {
        const auto value = Convert<double>::Get(L_, index);
        add ? r->AddDouble(&message, field, value) : r->SetDouble(&message, field, value);
        break;
      }
      case Field::CPPTYPE_BOOL: {
        const auto value = Convert<bool>::Get(L_, index);
        add ? r->AddBool(&message, field, value) : r->SetBool(&message, field, value);
        break;
      }
      case Field::CPPTYPE_ENUM: {
        const int value = EnumNumber(field, index);
        add ? r->AddEnumValue(&message, field, value) : r->SetEnumValue(&message, field, value);
        break;
      }
      case Field::CPPTYPE_STRING: {
        std::string value(Convert<std::string_view>::Get(L_, index));
        if (NeedsUtf8(field) && !IsUtf8(value)) {
          throw TypeError("invalid UTF-8 in a string field (bytes fields take any bytes)");
        }
        add ? r->AddString(&message, field, std::move(value))
            : r->SetString(&message, field, std::move(value));
        break;
      }
      case Field::CPPTYPE_MESSAGE: {
        if (lua_type(L_, index) != LUA_TTABLE) detail::ThrowExpected(L_, index, "table");
        // Made before its table is read, so an empty table still gives a present, empty message.
        gp::Message* child =
            add ? r->AddMessage(&message, field) : r->MutableMessage(&message, field);
        FillNested(index, *child);
        break;
      }
    }
  }

  // proto3 strings must be UTF-8; the parser refuses them otherwise.
  static bool NeedsUtf8(const Field* field) {
    // Strings and bytes share one C++ type, so the declared type has to tell them apart.
    return field->type() == Field::TYPE_STRING &&
           field->file()->syntax() == gp::FileDescriptor::SYNTAX_PROTO3;
  }

  int EnumNumber(const Field* field, int index) {
    const gp::EnumDescriptor* type = field->enum_type();
    // A string is looked up only as a name: "1" is not taken as the number 1.
    if (lua_type(L_, index) == LUA_TSTRING) {
      const std::string name = Convert<std::string>::Get(L_, index);
      const gp::EnumValueDescriptor* value = type->FindValueByName(name);
      if (value == nullptr) throw TypeError("'" + name + "' is no value of " + type->full_name());
      return value->number();
    }
    if (lua_type(L_, index) != LUA_TNUMBER) {
      detail::ThrowExpected(L_, index, "enum value name or number");
    }
    const auto number = Convert<std::int32_t>::Get(L_, index);
    // Closed (proto2) enums would keep an unnamed number only among the unknown fields.
    const bool open = field->file()->syntax() == gp::FileDescriptor::SYNTAX_PROTO3;
    if (!open && type->FindValueByNumber(number) == nullptr) {
      throw TypeError(std::to_string(number) + " is no value of " + type->full_name());
    }
    return number;
  }

  void FillNested(int table, gp::Message& message) {
    const void* address = lua_topointer(L_, table);
    // Only the enclosing tables are on the path, so one table may appear in several places; it is
    // refused only inside itself, as after t.child = t.
    if (std::find(path_.begin(), path_.end(), address) != path_.end()) {
      throw TypeError("the table contains itself");
    }
    // The top table counts as level 1: with 99 on the path a table still enters as the 100th, and
    // the next one down is refused.
    if (path_.size() >= kMaxDepth) {
      throw TypeError("messages nested deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    path_.push_back(address);
    FillMessage(table, message);
    path_.pop_back();
  }

  lua_State* L_;
  // The tables of the messages being filled, outermost first.
  std::vector<const void*> path_;
};

}  // namespace

std::string Encode(lua_State* L, int index, gp::Message& message) {
  Encoder(L).FillTop(index, message);
  const std::string& type = message.GetDescriptor()->full_name();
  if (!message.IsInitialized()) {
    throw PbError(type + ": missing required fields: " + message.InitializationErrorString());
  }
  std::string bytes;
  bool written = false;
  {
    // The streams hand back unused buffer space when destroyed, so the string has its final length
    // only after this block.
    gp::io::StringOutputStream stream(&bytes);
    gp::io::CodedOutputStream coded(&stream);
    // Writes map entries in key order; otherwise their order could differ between equal tables.
    coded.SetSerializationDeterministic(true);
    written = message.SerializePartialToCodedStream(&coded) && !coded.HadError();
  }
  if (!written) throw PbError(type + ": the message is too large to encode");
  return bytes;
}

}  // namespace qorvale::lua::pb

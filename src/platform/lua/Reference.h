#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "platform/lua/Registry.h"

// The script surface of a state as people and editors read it, produced from the registry
// itself: types, members, argument and result types, overloads, read-only marks and
// enumerations, in registration order.
namespace qorvale::lua {

enum class ReferenceFormat { kText, kMarkdown, kLuaLs };

// "text", "markdown" or "luals"; none for anything else.
std::optional<ReferenceFormat> ParseReferenceFormat(std::string_view name);

void WriteReference(const detail::Registry& registry, ReferenceFormat format, std::ostream& out);

// The script name of a type: "integer", "Transform?" (may be nil), "KeyCode".
std::string ScriptTypeName(const detail::Registry& registry, const detail::ScriptType& type);

}  // namespace qorvale::lua

// The value types every state starts with. C++ Vector3, Quaternion, Color, Rect and Vector2
// values reach scripts as tables carrying these metatables.

namespace qorvale::lua::detail {

// Returns Lua source that, when run, defines five global class tables with their constructors and
// operators. ValueType builds each class: the table is its own __index, so instances find methods
// such as Magnitude through it, and its own metatable has a __call that forwards to New, making
// Vector3(1, 2, 3) the same as Vector3.New(1, 2, 3). New attaches the class as the metatable of a
// fresh table, and the arithmetic operators build their results through New, leaving the operands
// unchanged. Field names must agree with the layouts in Convert.cpp, which read and write these
// tables by name.
const char* BaseScript() {
  // The raw string reaches Lua verbatim, so notes inside it must be Lua comments. Vector3 has to
  // stay above Quaternion, whose __mul compares metatables with that local to choose rotation over
  // composition. The rotation formula assumes a unit quaternion: (0, 0, 0.7071, 0.7071) times (1,
  // 0, 0) gives ty = 1.4142 and tx = tz = 0, hence about (0, 1, 0). The vector __mul swaps its
  // operands when the number comes first, so 2 * v and v * 2 agree.
  return R"lua(
local sqrt, format, type, setmetatable = math.sqrt, string.format, type, setmetatable

local function ValueType(name)
  local class = {}
  class.__index = class
  setmetatable(class, {__call = function(_, ...) return class.New(...) end})
  _G[name] = class
  return class
end

local Vector3 = ValueType("Vector3")
function Vector3.New(x, y, z)
  return setmetatable({x = x or 0, y = y or 0, z = z or 0}, Vector3)
end
function Vector3.__add(a, b) return Vector3.New(a.x + b.x, a.y + b.y, a.z + b.z) end
function Vector3.__sub(a, b) return Vector3.New(a.x - b.x, a.y - b.y, a.z - b.z) end
function Vector3.__unm(a) return Vector3.New(-a.x, -a.y, -a.z) end
function Vector3.__mul(a, b)
  if type(a) == "number" then a, b = b, a end
  return Vector3.New(a.x * b, a.y * b, a.z * b)
end
function Vector3.__div(a, d) return Vector3.New(a.x / d, a.y / d, a.z / d) end
function Vector3.__eq(a, b) return a.x == b.x and a.y == b.y and a.z == b.z end
function Vector3.__tostring(a) return format("(%g, %g, %g)", a.x, a.y, a.z) end
function Vector3.Magnitude(a) return sqrt(a.x * a.x + a.y * a.y + a.z * a.z) end

local Quaternion = ValueType("Quaternion")
function Quaternion.New(x, y, z, w)
  return setmetatable({x = x or 0, y = y or 0, z = z or 0, w = w or 1}, Quaternion)
end
-- q * q composes (the right one first); q * v rotates the vector.
function Quaternion.__mul(a, b)
  if getmetatable(b) == Vector3 then
    local tx, ty, tz = 2 * (a.y * b.z - a.z * b.y), 2 * (a.z * b.x - a.x * b.z),
                       2 * (a.x * b.y - a.y * b.x)
    return Vector3.New(b.x + tx * a.w + a.y * tz - a.z * ty, b.y + ty * a.w + a.z * tx - a.x * tz,
                       b.z + tz * a.w + a.x * ty - a.y * tx)
  end
  return Quaternion.New(a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
                        a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                        a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
                        a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z)
end
function Quaternion.__eq(a, b) return a.x == b.x and a.y == b.y and a.z == b.z and a.w == b.w end
function Quaternion.__tostring(a) return format("(%g, %g, %g, %g)", a.x, a.y, a.z, a.w) end

local Color = ValueType("Color")
function Color.New(r, g, b, a)
  return setmetatable({r = r or 0, g = g or 0, b = b or 0, a = a or 1}, Color)
end
function Color.__eq(a, b) return a.r == b.r and a.g == b.g and a.b == b.b and a.a == b.a end
function Color.__tostring(c) return format("RGBA(%g, %g, %g, %g)", c.r, c.g, c.b, c.a) end

local Rect = ValueType("Rect")
function Rect.New(x, y, width, height)
  return setmetatable({x = x or 0, y = y or 0, width = width or 0, height = height or 0}, Rect)
end
function Rect.__eq(a, b)
  return a.x == b.x and a.y == b.y and a.width == b.width and a.height == b.height
end
function Rect.__tostring(r)
  return format("(x:%g, y:%g, width:%g, height:%g)", r.x, r.y, r.width, r.height)
end

local Vector2 = ValueType("Vector2")
function Vector2.New(x, y)
  return setmetatable({x = x or 0, y = y or 0}, Vector2)
end
function Vector2.__add(a, b) return Vector2.New(a.x + b.x, a.y + b.y) end
function Vector2.__sub(a, b) return Vector2.New(a.x - b.x, a.y - b.y) end
function Vector2.__unm(a) return Vector2.New(-a.x, -a.y) end
function Vector2.__mul(a, b)
  if type(a) == "number" then a, b = b, a end
  return Vector2.New(a.x * b, a.y * b)
end
function Vector2.__div(a, d) return Vector2.New(a.x / d, a.y / d) end
function Vector2.__eq(a, b) return a.x == b.x and a.y == b.y end
function Vector2.__tostring(a) return format("(%g, %g)", a.x, a.y) end
)lua";
}

}  // namespace qorvale::lua::detail

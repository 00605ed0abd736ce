/*
 * Gives the script tables of the vector types, Quaternion and Color their operators, constants and
 * computed properties, and defines Ray. Nearly all of it is one Lua chunk that edits class tables
 * it finds as globals, so those tables, their New functions and their metatables must exist before
 * RegisterMath runs. Rotation maths that C++ already has reaches the chunk as a table of native
 * functions, which it wraps or stores directly in Quaternion. Once the chunk has run, the Ray
 * class is also filed in the registry under an address known to C++.
 */
#include "platform/lua/MathBindings.h"

#include "platform/engine/Math.h"
#include "platform/lua/Natives.h"
#include "platform/lua/RayValue.h"

namespace qorvale::lua::detail {
// Registry key of the Ray class. Its address is the key, pushed as light userdata, so it cannot
// clash with a string key or another variable's address; the value is not used.
const char kRayKey = 0;
}

namespace qorvale::platform::engine {

namespace {

// Each class table is the metatable of its own values, which is why Check compares
// getmetatable(value) with the class. Members makes __index a function that tries methods first,
// then getters, and yields nil for an unknown key. It uses rawget because a plain lookup would
// fall through to the class's own metatable, and a value would then answer to statics such as
// zero. Functions put in the class work both ways, as Vector3.Dot(a, b) and as a:Dot(b).
const char* MathScript() {
  return R"lua(
local native = ...
local sqrt, abs, acos, min, max, deg = math.sqrt, math.abs, math.acos, math.min, math.max, math.deg
local type, rawget, setmetatable, getmetatable, error = type, rawget, setmetatable, getmetatable, error
local kEqual = 9.99999944e-11  -- squared distance under which two values are the same

-- Methods live in the class table; `getters` are read-only properties computed from the
-- value; `statics` make a new value on every read.
local function Members(class, getters, statics)
  class.__index = function(self, key)
    local method = rawget(class, key)
    if method ~= nil then return method end
    local get = getters[key]
    if get ~= nil then return get(self) end
  end
  getmetatable(class).__index = function(_, key)
    local make = statics[key]
    if make ~= nil then return make() end
  end
end

local function Check(value, class, what)
  if getmetatable(value) ~= class then
    error(what .. ": " .. rawget(class, "__name") .. " expected, got " .. type(value), 3)
  end
end

local function Clamp01(t) return t < 0 and 0 or (t > 1 and 1 or t) end

-- The components of each vector type, so the operators below are written once.
local function VectorType(class, name, fields)
  class.__name = name
  local n = #fields
  local New = class.New
  local function Map(a, f)
    local r = {}
    for i = 1, n do local k = fields[i]; r[k] = f(a[k], k) end
    return setmetatable(r, class)
  end
  local function Dot(a, b)
    local s = 0
    for i = 1, n do local k = fields[i]; s = s + a[k] * b[k] end
    return s
  end
  class.Dot = Dot
  class.__add = function(a, b)
    Check(a, class, name .. " +"); Check(b, class, name .. " +")
    return Map(a, function(v, k) return v + b[k] end)
  end
  class.__sub = function(a, b)
    Check(a, class, name .. " -"); Check(b, class, name .. " -")
    return Map(a, function(v, k) return v - b[k] end)
  end
  class.__unm = function(a) return Map(a, function(v) return -v end) end
  class.__mul = function(a, b)
    if type(a) == "number" then a, b = b, a end
    if type(b) ~= "number" then error(name .. " *: number expected, got " .. type(b), 2) end
    return Map(a, function(v) return v * b end)
  end
  class.__div = function(a, d)
    if type(d) ~= "number" then error(name .. " /: number expected, got " .. type(d), 2) end
    return Map(a, function(v) return v / d end)
  end
  class.__eq = function(a, b) local d = a - b; return Dot(d, d) < kEqual end
  function class.Clone(a) return Map(a, function(v) return v end) end
  function class.SqrMagnitude(a) return Dot(a, a) end
  function class.Magnitude(a) return sqrt(Dot(a, a)) end
  function class.Distance(a, b) local d = a - b; return sqrt(Dot(d, d)) end
  -- The zero vector (or one too short to scale) stays zero.
  function class.Normalize(a)
    local m = sqrt(Dot(a, a))
    if m > 1e-5 then return a / m end
    return Map(a, function() return 0 end)
  end
  function class.SetNormalize(a)
    local u = class.Normalize(a)
    for i = 1, n do local k = fields[i]; a[k] = u[k] end
    return a
  end
  function class.Scale(a, b) return Map(a, function(v, k) return v * b[k] end) end
  function class.LerpUnclamped(a, b, t) return Map(a, function(v, k) return v + (b[k] - v) * t end) end
  function class.Lerp(a, b, t) return class.LerpUnclamped(a, b, Clamp01(t)) end
  function class.Max(a, b) return Map(a, function(v, k) return max(v, b[k]) end) end
  function class.Min(a, b) return Map(a, function(v, k) return min(v, b[k]) end) end
  -- Moves `current` at most `maxDelta` towards `target`, never past it.
  function class.MoveTowards(current, target, maxDelta)
    local d = target - current
    local m = sqrt(Dot(d, d))
    if m <= maxDelta or m == 0 then return class.Clone(target) end
    return current + d * (maxDelta / m)
  end
  function class.ClampMagnitude(a, length)
    local m = sqrt(Dot(a, a))
    if m > length then return a * (length / m) end
    return class.Clone(a)
  end
  function class.Set(a, ...)
    local values = {...}
    for i = 1, n do a[fields[i]] = values[i] or 0 end
    return a
  end
  local getters = {
    magnitude = class.Magnitude, sqrMagnitude = class.SqrMagnitude, normalized = class.Normalize,
  }
  return getters
end

local function Constants(New, table)
  local statics = {}
  for key, components in pairs(table) do
    statics[key] = function() return New(unpack(components)) end
  end
  return statics
end

-- Unsigned angle in degrees between two vectors; 0 when either is zero.
local function Angle(Dot)
  return function(a, b)
    local lengths = sqrt(Dot(a, a) * Dot(b, b))
    if lengths < 1e-15 then return 0 end
    local c = Dot(a, b) / lengths
    return deg(acos(c < -1 and -1 or (c > 1 and 1 or c)))
  end
end

local Vector2, Vector3, Vector4, Quaternion, Color = Vector2, Vector3, Vector4, Quaternion, Color

local getters2 = VectorType(Vector2, "Vector2", {"x", "y"})
Vector2.Angle = Angle(Vector2.Dot)
Members(Vector2, getters2, Constants(Vector2.New, {
  zero = {0, 0}, one = {1, 1}, up = {0, 1}, down = {0, -1}, left = {-1, 0}, right = {1, 0},
}))

local getters3 = VectorType(Vector3, "Vector3", {"x", "y", "z"})
Vector3.Angle = Angle(Vector3.Dot)
function Vector3.Cross(a, b)
  return Vector3.New(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x)
end
function Vector3.Project(a, normal)
  local s = Vector3.Dot(normal, normal)
  if s < 1e-15 then return Vector3.New(0, 0, 0) end
  return normal * (Vector3.Dot(a, normal) / s)
end
Members(Vector3, getters3, Constants(Vector3.New, {
  zero = {0, 0, 0}, one = {1, 1, 1}, up = {0, 1, 0}, down = {0, -1, 0}, left = {-1, 0, 0},
  right = {1, 0, 0}, forward = {0, 0, 1}, back = {0, 0, -1},
}))

local getters4 = VectorType(Vector4, "Vector4", {"x", "y", "z", "w"})
Members(Vector4, getters4, Constants(Vector4.New, {zero = {0, 0, 0, 0}, one = {1, 1, 1, 1}}))

Quaternion.__name = "Quaternion"
local rotate = Quaternion.__mul
function Quaternion.__mul(a, b)
  Check(a, Quaternion, "Quaternion *")
  local mb = getmetatable(b)
  if mb ~= Vector3 and mb ~= Quaternion then
    error("Quaternion *: Quaternion or Vector3 expected, got " .. type(b), 2)
  end
  return rotate(a, b)
end
function Quaternion.__eq(a, b) return abs(Quaternion.Dot(a, b)) > 1 - 1e-6 end
function Quaternion.Dot(a, b) return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w end
function Quaternion.Inverse(q) return Quaternion.New(-q.x, -q.y, -q.z, q.w) end
function Quaternion.Normalize(q)
  local m = sqrt(Quaternion.Dot(q, q))
  if m == 0 then return Quaternion.New(0, 0, 0, 1) end
  return Quaternion.New(q.x / m, q.y / m, q.z / m, q.w / m)
end
function Quaternion.Euler(x, y, z)
  if type(x) == "table" then x, y, z = x.x, x.y, x.z end
  return native.Euler(x, y, z)
end
Quaternion.AngleAxis = native.AngleAxis
function Quaternion.LookRotation(forward, up) return native.LookRotation(forward, up or Vector3.up) end
Quaternion.Slerp = native.Slerp
Quaternion.Angle = native.Angle
-- Along the shorter arc, then normalised; cheaper than Slerp for small steps.
function Quaternion.Lerp(a, b, t)
  t = Clamp01(t)
  local s = Quaternion.Dot(a, b) < 0 and -1 or 1
  return Quaternion.Normalize(Quaternion.New(a.x + (s * b.x - a.x) * t, a.y + (s * b.y - a.y) * t,
                                             a.z + (s * b.z - a.z) * t, a.w + (s * b.w - a.w) * t))
end
Members(Quaternion, {eulerAngles = native.EulerAngles, normalized = Quaternion.Normalize},
        {identity = function() return Quaternion.New(0, 0, 0, 1) end})

Color.__name = "Color"
local function ColorMap(a, f) return Color.New(f(a.r, "r"), f(a.g, "g"), f(a.b, "b"), f(a.a, "a")) end
function Color.__add(a, b) return ColorMap(a, function(v, k) return v + b[k] end) end
function Color.__sub(a, b) return ColorMap(a, function(v, k) return v - b[k] end) end
function Color.__mul(a, b)
  if type(a) == "number" then a, b = b, a end
  if type(b) == "number" then return ColorMap(a, function(v) return v * b end) end
  Check(b, Color, "Color *")
  return ColorMap(a, function(v, k) return v * b[k] end)
end
function Color.__div(a, d) return ColorMap(a, function(v) return v / d end) end
function Color.Lerp(a, b, t)
  t = Clamp01(t)
  return ColorMap(a, function(v, k) return v + (b[k] - v) * t end)
end
Members(Color, {}, Constants(Color.New, {
  white = {1, 1, 1, 1}, black = {0, 0, 0, 1}, red = {1, 0, 0, 1}, green = {0, 1, 0, 1},
  blue = {0, 0, 1, 1}, clear = {0, 0, 0, 0}, yellow = {1, 0.92156863, 0.015686275, 1},
  cyan = {0, 1, 1, 1}, magenta = {1, 0, 1, 1}, gray = {0.5, 0.5, 0.5, 1}, grey = {0.5, 0.5, 0.5, 1},
}))

-- A half line; the direction is normalised on construction.
local Ray = {__name = "Ray"}
Ray.__index = Ray
setmetatable(Ray, {__call = function(_, ...) return Ray.New(...) end})
function Ray.New(origin, direction)
  Check(origin, Vector3, "Ray.New"); Check(direction, Vector3, "Ray.New")
  return setmetatable({origin = origin:Clone(), direction = direction:Normalize()}, Ray)
end
function Ray.GetPoint(r, distance) return r.origin + r.direction * distance end
function Ray.__tostring(r)
  return "Origin: " .. tostring(r.origin) .. ", Dir: " .. tostring(r.direction)
end
_G.Ray = Ray
)lua";
}

}  // namespace

// Vectors are equal when closer than about 1e-5: points 0.000005 apart have a squared distance of
// 2.5e-11, under kEqual, while 0.00002 apart gives 4e-10 and they differ. Table keys ignore __eq,
// so equal vectors are still separate keys. Quaternions compare by the size of their dot product,
// so q and -q, the same rotation, are equal.
void RegisterMath(lua::State& state) {
  lua_State* L = state.L();
  // This table is the chunk's one argument, `native`. Every SetNative call leaves the stack height
  // unchanged, so -1 keeps meaning this table.
  lua_newtable(L);
  // The chunk's wrapper unpacks Quaternion.Euler(vector) into three numbers, so one signature is
  // enough here. The first string is the field the chunk reads, the second the name shown in
  // argument errors.
  lua::detail::SetNative(L, -1, "Euler", "Quaternion.Euler",
                         [](float x, float y, float z) { return Quaternion::Euler(x, y, z); });
  lua::detail::SetNative(
      L, -1, "AngleAxis", "Quaternion.AngleAxis",
      [](float degrees, const Vector3& axis) { return Quaternion::AngleAxis(degrees, axis); });
  // The wrapper passes Vector3.up when the script leaves `up` out, so both arguments are required
  // here.
  lua::detail::SetNative(L, -1, "LookRotation", "Quaternion.LookRotation",
                         [](const Vector3& forward, const Vector3& up) {
                           return Quaternion::LookRotation(forward, up);
                         });
  // Lerp stays in Lua and flips b when the dot product is negative. From w = 1 to w = -1 at t =
  // 0.5 that gives 1 + (1 - 1) * 0.5 = 1; without the flip the blend would collapse to 0.
  lua::detail::SetNative(
      L, -1, "Slerp", "Quaternion.Slerp",
      [](const Quaternion& a, const Quaternion& b, float t) { return Quaternion::Slerp(a, b, t); });
  // The angle between vectors is computed in the chunk instead. It clamps the cosine to -1..1,
  // because rounding can push it just past 1, where acos gives NaN.
  lua::detail::SetNative(
      L, -1, "Angle", "Quaternion.Angle",
      [](const Quaternion& a, const Quaternion& b) { return Quaternion::Angle(a, b); });
  // Runs as a property getter with the quaternion as its only argument. Scripts can write any
  // components, so the value is normalised before it is turned into angles.
  lua::detail::SetNative(L, -1, "EulerAngles", "Quaternion.eulerAngles",
                         [](const Quaternion& q) { return q.Normalized().eulerAngles(); });
  // Pops the native table and leaves nothing. Inside the chunk, Quaternion.__mul is saved as
  // `rotate` before being replaced by a version that checks its operands; defining the new one
  // first would make it call itself.
  lua::detail::RunBindingChunk(L, MathScript(), "=qorvale.math");
  lua_pushlightuserdata(L, const_cast<char*>(&lua::detail::kRayKey));
  // Ray is a global only after the chunk has run; read earlier, it would be nil and the key would
  // stay empty. The registry entry still holds this class if a script later assigns another value
  // to the global. Ray.New copies the origin and normalises the direction, so distances are in
  // world units: from (1, 0, 0) along (0, 0, 2), GetPoint(5) is (1, 0, 5).
  lua_getglobal(L, "Ray");
  lua_rawset(L, LUA_REGISTRYINDEX);
}

}  // namespace qorvale::platform::engine

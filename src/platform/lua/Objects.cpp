/*
 * Carries engine objects between C++ and scripts. PushObject wraps an object in a userdata box or
 * finds the box it already has; PeekObject and LockObject go the other way and tell nil, foreign
 * values and destroyed objects apart. Both rely on ClassOfBox to prove that a value is a box
 * before reading it. The cache table and the class metatables must be in the registry before the
 * first push.
 */
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/lua/Convert.h"
#include "platform/lua/Internal.h"

// Engine objects in scripts: userdata holding a weak reference, one userdata per
// object (kept in a weak-valued cache) so that the same object is the same value.
namespace qorvale::lua::detail {

const char kObjectCacheKey = 0;
const char kObjectBoxTag = 0;

namespace {

ObjectBox* BoxAt(lua_State* L, int index) {
  return static_cast<ObjectBox*>(lua_touserdata(L, index));
}

// An object can be dead while still held: destroyed() may be set before the last shared pointer
// goes.
bool IsDead(const std::shared_ptr<platform::Object>& object) {
  return !object || object->destroyed();
}

// The class scripts see: the registered class named by the object's TypeName when
// it really is one, else the class of the static type.
const ClassInfo& ClassFor(lua_State* L, const platform::Object& object, std::size_t static_type) {
  const Registry& registry = RegistryOf(L);
  const ClassInfo* fallback = registry.FindClass(static_type);
  const char* dynamic = object.TypeName();
  if (fallback != nullptr && fallback->is_instance != nullptr && fallback->name == dynamic) {
    return *fallback;
  }
  const ClassInfo* named = registry.FindClass(std::string_view(dynamic));
  // TypeName is only a string, so is_instance confirms that the object really has the named class
  // before its members are offered.
  if (named != nullptr && named->is_instance != nullptr && named->is_instance(&object)) {
    return *named;
  }
  // An unregistered subclass pushed through a registered base appears as that base.
  if (fallback != nullptr && fallback->is_instance != nullptr) return *fallback;
  throw TypeError(std::string("no script class is registered for ") + dynamic);
}

void PushCache(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(&kObjectCacheKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
}

int ObjectGc(lua_State* L) {
  // Lua frees the memory itself; the destructor only releases the references.
  BoxAt(L, 1)->~ObjectBox();
  return 0;
}

int ObjectEq(lua_State* L) {
  const ClassInfo* a = ClassOfBox(L, 1);
  const ClassInfo* b = ClassOfBox(L, 2);
  bool same = false;
  if (a != nullptr && b != nullptr) {
    const auto& x = BoxAt(L, 1)->object;
    const auto& y = BoxAt(L, 2)->object;
    // Compares control blocks, which still works after the objects are gone, when lock() would
    // give null for both.
    same = !x.owner_before(y) && !y.owner_before(x);
  }
  lua_pushboolean(L, same ? 1 : 0);
  return 1;
}

int ObjectToString(lua_State* L) {
  const ClassInfo* info = ClassOfBox(L, 1);
  return Entry(L, "tostring", [&] {
    if (info == nullptr) ThrowExpected(L, 1, "object");
    auto object = BoxAt(L, 1)->object.lock();
    const std::string text = IsDead(object)
                                 ? info->name + ": destroyed"
                                 : std::string(object->TypeName()) + ": " + object->name();
    lua_pushlstring(L, text.data(), text.size());
    return 1;
  });
}

}  // namespace

// Light userdata has no length, so only a full userdata of our size gets its tag read.
const ClassInfo* ClassOfBox(lua_State* L, int index) {
  const ObjectBox* box = BoxAt(L, index);
  if (box == nullptr || lua_objlen(L, index) != sizeof(ObjectBox) || box->tag != &kObjectBoxTag) {
    return nullptr;
  }
  return box->info;
}

bool IsA(const ClassInfo* info, std::size_t type_id) {
  for (; info != nullptr; info = info->base) {
    if (info->type_id == type_id) return true;
  }
  return false;
}

void SetObjectMetamethods(lua_State* L, int metatable) {
  lua_pushcfunction(L, ObjectGc);
  lua_setfield(L, metatable, "__gc");
  lua_pushcfunction(L, ObjectEq);
  lua_setfield(L, metatable, "__eq");
  lua_pushcfunction(L, ObjectToString);
  lua_setfield(L, metatable, "__tostring");
}

void PushObject(lua_State* L, const platform::Object* object, std::size_t static_type,
                bool owning) {
  if (object == nullptr) {
    lua_pushnil(L);
    return;
  }
  auto* target = const_cast<platform::Object*>(object);
  std::weak_ptr<platform::Object> weak = target->weak_from_this();
  std::shared_ptr<platform::Object> locked = weak.lock();
  // A weak reference needs a shared owner. This throws before anything is pushed.
  if (!locked) {
    throw TypeError(std::string("cannot pass a ") + object->TypeName() +
                    " that no shared pointer owns");
  }
  PushCache(L);
  lua_pushlightuserdata(L, target);
  lua_rawget(L, -2);
  if (lua_type(L, -1) == LUA_TUSERDATA) {
    ObjectBox* box = BoxAt(L, -1);
    // An address can be reused after its object is freed while the old box is still cached, so the
    // box must also lock to this very object.
    if (box->object.lock() == locked) {
      // A later owning push upgrades the existing box; a non-owning push does not take ownership
      // away.
      if (owning && !box->owner) box->owner = locked;
      lua_remove(L, -2);
      return;
    }
  }
  lua_pop(L, 1);
  const ClassInfo& info = ClassFor(L, *target, static_type);
  void* memory = lua_newuserdata(L, sizeof(ObjectBox));
  new (memory) ObjectBox{
      .object = std::move(weak), .owner = owning ? std::move(locked) : nullptr, .info = &info};
  // The metatable is set only after the box is constructed, so __gc cannot run on raw memory.
  lua_rawgeti(L, LUA_REGISTRYINDEX, info.metatable_ref);
  lua_setmetatable(L, -2);
  lua_pushlightuserdata(L, target);
  lua_pushvalue(L, -2);
  // The stack is cache, box, key, box, so -4 is the cache. The remove below leaves just the box.
  lua_rawset(L, -4);
  lua_remove(L, -2);
}

ObjectState PeekObject(lua_State* L, int index, platform::Object** object) {
  if (IsNil(L, index)) return ObjectState::kNil;
  const ClassInfo* info = ClassOfBox(L, index);
  if (info == nullptr) return ObjectState::kOther;
  auto locked = BoxAt(L, index)->object.lock();
  // `object` is written only for a live object, and as a raw pointer: the lock ends on return, so
  // something else must keep the object alive.
  if (IsDead(locked)) return ObjectState::kDead;
  *object = locked.get();
  return ObjectState::kAlive;
}

// `expected_type` only words the error; a box of any class is returned, and the caller can check
// `found` with IsA. Nil gives a null pointer, a destroyed object throws.
std::shared_ptr<platform::Object> LockObject(lua_State* L, int index, std::size_t expected_type,
                                             const ClassInfo** found) {
  const ClassInfo* info = ClassOfBox(L, index);
  if (info == nullptr) {
    if (IsNil(L, index)) return nullptr;
    ThrowWrongClass(L, index, expected_type);
  }
  auto locked = BoxAt(L, index)->object.lock();
  if (IsDead(locked)) throw DestroyedError("attempt to use a destroyed " + info->name);
  if (found != nullptr) *found = info;
  return locked;
}

void ThrowWrongClass(lua_State* L, int index, std::size_t type_id) {
  const ClassInfo* info = RegistryOf(L).FindClass(type_id);
  ThrowExpected(L, index, info != nullptr ? info->name : "object");
}

}  // namespace qorvale::lua::detail

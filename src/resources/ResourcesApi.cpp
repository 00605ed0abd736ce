/*
 * Binds the resource system to Lua: bundles, assets, the download catalogue, HotResManager's
 * static members and part of Helper. Script calls pass through the Convert specialisations into
 * C++ values, then through small lambdas to HotResManager, ModelPool or the asset itself. Assets
 * come back wrapped in holder objects that share ownership, whereas the wrappers around the
 * catalogue refer to its live entries. The classes here keep no resource state of their own beyond
 * those pointers; the tables, bundle slots and catalogue are reached through HotResManager's
 * static functions when a script uses them.
 */
#include "resources/ResourcesApi.h"

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/engine/Transform.h"
#include "platform/lua/FxBindings.h"
#include "platform/registry/ComponentRegistry.h"
#include "platform/runtime/Runtime.h"
#include "resources/HotResManager.h"
#include "resources/ModelPool.h"

namespace qorvale {

namespace {

using platform::SceneObject;
using Name = std::optional<std::string>;

// Bundles and assets reach scripts as objects of these classes. Each holds its bundle or
// asset for as long as the script value lives; every read hands out a new holder.
template <class T>
class ScriptHeld final : public platform::Object {
 public:
  // `held` must not be null, because its name is read for the base class. The base is initialised
  // before the members, so that read happens before the pointer is moved into `held_`.
  ScriptHeld(std::shared_ptr<T> held, const char* typeName)
      : Object(held->name()), held_(std::move(held)), typeName_(typeName) {}
  const std::shared_ptr<T>& held() const { return held_; }
  const char* TypeName() const override { return typeName_; }

 private:
  // Shared ownership: dropping the asset elsewhere, for example by emptying a bundle slot, does
  // not free it while a script still has this holder.
  std::shared_ptr<T> held_;
  // The pointer is stored without copying the text, so it must outlive the holder; the constants
  // below have static lifetime.
  const char* typeName_;
};

using ScriptBundle = ScriptHeld<platform::AssetBundle>;
using ScriptTemplate = ScriptHeld<const platform::ObjectTemplate>;
using ScriptTexture = ScriptHeld<const platform::Texture2D>;
using ScriptAtlas = ScriptHeld<const platform::SpriteAtlas>;
using ScriptFont = ScriptHeld<const platform::Font>;

// The same constants name the class at registration and answer TypeName() on the holders, so the
// two cannot drift apart.
constexpr const char* kBundleClass = "AssetBundle";
constexpr const char* kTemplateClass = "ObjectTemplate";
constexpr const char* kTextureClass = "Texture2D";
constexpr const char* kAtlasClass = "SpriteAtlas";
constexpr const char* kFontClass = "Font";

// Wraps an asset in holder type H, which is given explicitly while T is deduced. A null asset
// yields a null holder, so a read that found nothing stays distinguishable and the ScriptHeld
// constructor never receives null from here.
template <class H, class T>
std::shared_ptr<H> Hold(std::shared_ptr<T> held, const char* typeName) {
  return held ? std::make_shared<H>(std::move(held), typeName) : nullptr;
}

std::shared_ptr<ScriptBundle> HoldBundle(std::shared_ptr<platform::AssetBundle> bundle) {
  return Hold<ScriptBundle>(std::move(bundle), kBundleClass);
}

// The way back from HoldBundle, used when a script assigns a bundle slot. A null holder becomes a
// null bundle.
std::shared_ptr<platform::AssetBundle> Held(const std::shared_ptr<ScriptBundle>& bundle) {
  return bundle ? bundle->held() : nullptr;
}

std::shared_ptr<ScriptTemplate> HoldTemplate(std::shared_ptr<const platform::ObjectTemplate> t) {
  return Hold<ScriptTemplate>(std::move(t), kTemplateClass);
}

std::shared_ptr<ScriptTexture> HoldTexture(std::shared_ptr<const platform::Texture2D> texture) {
  return Hold<ScriptTexture>(std::move(texture), kTextureClass);
}

// An object argument that may name a destroyed object, which reads as none: the pool
// answers false for it instead of raising an error.
struct AnySceneObject {
  SceneObject* object = nullptr;
};

// The lambdas receive a live holder and go straight through held(), relying on Hold never having
// wrapped a null asset.
void RegisterAssetClasses(lua::State& state) {
  state.Class<ScriptBundle>(kBundleClass)
      .Property("name", [](ScriptBundle& b) { return b.held()->name(); })
      .Property("isLoaded", [](ScriptBundle& b) { return b.held()->isLoaded(); })
      .Method("Contains",
              [](ScriptBundle& b, const std::string& name) { return b.held()->Contains(name); });
  // Instantiate has two overloads, with and without a parent. Both look up the current Runtime at
  // the time of the call rather than at registration, so the binding keeps no reference to a
  // particular runtime.
  state.Class<ScriptTemplate>(kTemplateClass)
      .Property("name", [](ScriptTemplate& t) { return t.held()->name(); })
      .Method(
          "Instantiate",
          [](ScriptTemplate& t) {
            Runtime& runtime = Runtime::Current();
            return t.held()->Instantiate(runtime.engine(), runtime.components());
          },
          [](ScriptTemplate& t, platform::Transform* parent) {
            Runtime& runtime = Runtime::Current();
            // A parent decides which engine gets the new object, so that child and parent belong
            // to the same one. A null parent falls back to the runtime's engine, as in the
            // overload without a parent.
            platform::Engine& engine =
                parent != nullptr ? parent->gameObject()->engine() : runtime.engine();
            return t.held()->Instantiate(engine, runtime.components(), parent);
          });
  state.Class<ScriptTexture>(kTextureClass)
      .Property("name", [](ScriptTexture& t) { return t.held()->name(); })
      .Property("width", [](ScriptTexture& t) { return t.held()->width(); })
      .Property("height", [](ScriptTexture& t) { return t.held()->height(); });
  state.Class<ScriptAtlas>(kAtlasClass)
      .Property("name", [](ScriptAtlas& a) { return a.held()->name(); })
      .Property("spriteCount", [](ScriptAtlas& a) { return a.held()->spriteCount(); })
      .Method("HasSprite", [](ScriptAtlas& a, const std::string& name) {
        // Scripts learn whether the sprite exists, not the sprite itself; a null result from
        // GetSprite counts as absent.
        return a.held()->GetSprite(name) != nullptr;
      });
  state.Class<ScriptFont>(kFontClass)
      .Property("name", [](ScriptFont& f) { return f.held()->name(); })
      .Property("familyName", [](ScriptFont& f) { return f.held()->familyName(); });
}

using Item = HotResManager::Item;

// A catalogue entry as scripts hold it; shared with the catalogue once added, so writes
// from either side are seen by the other.
class ScriptItem final : public platform::Object {
 public:
  // `item` must not be null: its name is read for the base class before the pointer moves into the
  // member. HoldItem checks this, and the script constructor passes a fresh Item.
  explicit ScriptItem(std::shared_ptr<Item> item) : Object(item->name), item_(std::move(item)) {}
  Item& item() const { return *item_; }
  const std::shared_ptr<Item>& shared() const { return item_; }
  const char* TypeName() const override { return "HotResManager.Item"; }

 private:
  // May be a non-owning pointer when it comes from CatalogueEntry; an Item that a script
  // constructed is owned here until the catalogue shares it.
  std::shared_ptr<Item> item_;
};

// The catalogue as scripts see it: a dictionary from file name to entry.
class ScriptCatalogue final : public platform::Object {
 public:
  // Carries no data: the bound methods ignore the instance and go to HotResManager::items_(), so
  // any two instances behave alike.
  ScriptCatalogue() : Object("items_") {}
  const char* TypeName() const override { return "HotResManager.ItemDictionary"; }
};

// The test looks at the stored pointer, not at ownership, so the non-owning pointers made by
// CatalogueEntry pass it as well.
std::shared_ptr<ScriptItem> HoldItem(const std::shared_ptr<Item>& item) {
  return item ? std::make_shared<ScriptItem>(item) : nullptr;
}

// Catalogue entries are never removed and the catalogue outlives the script state, so a
// script's handle on one need not share its ownership.
std::shared_ptr<ScriptItem> CatalogueEntry(std::string_view name) {
  Item* item = HotResManager::items_().Find(name);
  // The aliasing constructor with an empty owner gives a shared_ptr that points at the entry but
  // has no reference count and never deletes it. It would dangle if entries could be removed or
  // replaced, so adding a removal operation means changing this line too.
  return item != nullptr ? HoldItem(std::shared_ptr<Item>(std::shared_ptr<void>(), item)) : nullptr;
}

// Lists travel as script arrays of strings.
struct NameList {
  std::vector<std::string> names;
};

// A dedicated bundle slot, readable and writable.
template <std::shared_ptr<platform::AssetBundle>& (*Slot)()>
void AddBundleSlot(lua::ClassBuilder<HotResManager>& manager, std::string_view name) {
  // Slot is a template argument that returns a reference, so the lambdas need no capture and work
  // on the live slot, not on a copy taken at registration. Assigning a null holder empties the
  // slot.
  manager.StaticProperty(
      name, [] { return HoldBundle(Slot()); },
      [](const std::shared_ptr<ScriptBundle>& bundle) { Slot() = Held(bundle); });
}

}  // namespace

}  // namespace qorvale

namespace qorvale::lua {
template <>
struct Convert<NameList> {
  // Leaves one new table on the stack. C++ index i goes to Lua index i + 1, so {"a", "b"} becomes
  // t[1] = "a" and t[2] = "b".
  static void Push(lua_State* L, const NameList& list) {
    lua_createtable(L, static_cast<int>(list.names.size()), 0);
    for (std::size_t i = 0; i < list.names.size(); ++i) {
      // Passing the length keeps zero bytes inside a name intact. The lua_rawseti that follows
      // pops the string, leaving the table on top for the next round.
      lua_pushlstring(L, list.names[i].data(), list.names[i].size());
      lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
  }
  // An array of strings; anything else in it is a TypeError.
  static NameList Get(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TTABLE) detail::ThrowExpected(L, index, "array of strings");
    NameList list;
    // Reads from index 1 up to the first nil, without metamethods. A gap therefore ends the list:
    // {"a", nil, "c"} gives just "a". Named keys are not looked at, and an empty table gives an
    // empty list.
    for (int i = 1;; ++i) {
      lua_rawgeti(L, index, i);
      if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return list;
      }
      // The type is tested strictly because lua_tolstring would also accept a number. {"a", 5}
      // throws "element 2 is no string". The element is popped first so that the stack is as it
      // was when the exception leaves.
      if (lua_type(L, -1) != LUA_TSTRING) {
        lua_pop(L, 1);
        throw TypeError("element " + std::to_string(i) + " is no string");
      }
      std::size_t size = 0;
      // The text belongs to Lua and is sure to stay valid only while the string is on the stack,
      // so it is copied into the list before the pop.
      const char* text = lua_tolstring(L, -1, &size);
      list.names.emplace_back(text, size);
      lua_pop(L, 1);
    }
  }
  // Tests for a table without looking inside, so Get can still throw on an element after this has
  // answered true.
  static bool Is(lua_State* L, int index) { return lua_type(L, index) == LUA_TTABLE; }
};

template <>
struct Convert<std::map<std::string, std::string>> {
  static void Push(lua_State* L, const std::map<std::string, std::string>& map) {
    // The size goes in as the count of non-array fields, since the keys are strings; it only
    // preallocates.
    lua_createtable(L, 0, static_cast<int>(map.size()));
    for (const auto& [key, value] : map) {
      lua_pushlstring(L, key.data(), key.size());
      lua_pushlstring(L, value.data(), value.size());
      // The table lies at -3, below key and value; lua_rawset pops those two and leaves the table
      // on top.
      lua_rawset(L, -3);
    }
  }
  // A table of string keys and values; anything else in it is a TypeError.
  static std::map<std::string, std::string> Get(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TTABLE) detail::ThrowExpected(L, index, "table of strings");
    std::map<std::string, std::string> map;
    // A nil key makes lua_next start at the first pair. From here on the stack is one deeper, so
    // `index` must be an absolute position; a negative one would now point at another slot.
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
      // The key's type must be checked before lua_tolstring touches it: that function turns a
      // number key into a string in place, which would confuse the next lua_next.
      if (lua_type(L, -2) != LUA_TSTRING || lua_type(L, -1) != LUA_TSTRING) {
        // Drops both key and value, since the traversal is abandoned here, and so restores the
        // stack before throwing.
        lua_pop(L, 2);
        throw TypeError("keys and values must be strings");
      }
      std::size_t keySize = 0;
      std::size_t valueSize = 0;
      const char* key = lua_tolstring(L, -2, &keySize);
      const char* value = lua_tolstring(L, -1, &valueSize);
      map.emplace(std::string(key, keySize), std::string(value, valueSize));
      // Removes the value but keeps the key, from which lua_next continues. After the last pair
      // lua_next pops the key itself, so nothing is left over on return.
      lua_pop(L, 1);
    }
    return map;
  }
  static bool Is(lua_State* L, int index) { return lua_type(L, index) == LUA_TTABLE; }
};

template <>
struct Convert<AnySceneObject> {
  // Nil and destroyed objects both become a null pointer instead of an error. There is no Push:
  // the type serves for arguments, not for results.
  static AnySceneObject Get(lua_State* L, int index) {
    platform::Object* object = nullptr;
    switch (detail::PeekObject(L, index, &object)) {
      case detail::ObjectState::kNil:
      case detail::ObjectState::kDead:
        return {};
      case detail::ObjectState::kAlive:
        // A live object of another class fails the cast, leaves the switch and ends in the same
        // type error as a value that is no object.
        if (auto* sceneObject = dynamic_cast<SceneObject*>(object)) {
          return {sceneObject};
        }
        break;
      case detail::ObjectState::kOther:
        break;
    }
    // Must not return, as no value follows it.
    detail::ThrowExpected(L, index, "SceneObject");
  }
  static bool Is(lua_State* L, int index) {
    platform::Object* object = nullptr;
    const detail::ObjectState state = detail::PeekObject(L, index, &object);
    // Accepts the same cases as Get: nil, a destroyed object or a live SceneObject. Keep the two
    // in step, or a value could pass this test and then throw in Get. PeekObject runs in its own
    // statement first because it fills `object`.
    return state == detail::ObjectState::kNil || state == detail::ObjectState::kDead ||
           (state == detail::ObjectState::kAlive && dynamic_cast<SceneObject*>(object) != nullptr);
  }
};
}  // namespace qorvale::lua

namespace qorvale {

namespace {

// Binds one plain data member for reading and writing. V is deduced from the member pointer, so
// the setter converts to the field's own type. Writes go directly into the Item, and with a
// catalogue entry they take effect in the catalogue at once.
template <class V>
void AddItemField(lua::ClassBuilder<ScriptItem>& item, std::string_view name, V Item::*field) {
  item.Property(
      name, [field](ScriptItem& i) { return i.item().*field; },
      [field](ScriptItem& i, const V& value) { i.item().*field = value; });
}

void RegisterCatalogue(lua::State& state) {
  using HRM = HotResManager;
  state.Enum<HRM::eDownStatus>("HotResManager.eDownStatus")
      .Value("eDownStatus_None", HRM::eDownStatus::eDownStatus_None)
      .Value("eDownStatus_Downloading", HRM::eDownStatus::eDownStatus_Downloading)
      .Value("eDownStatus_Finish", HRM::eDownStatus::eDownStatus_Finish);
  state.Enum<HRM::eZipStatus>("HotResManager.eZipStatus")
      .Value("eZipStatus_None", HRM::eZipStatus::eZipStatus_None)
      .Value("eZipStatus_Wait", HRM::eZipStatus::eZipStatus_Wait)
      .Value("eZipStatus_Zipping", HRM::eZipStatus::eZipStatus_Zipping)
      .Value("eZipStatus_Finish", HRM::eZipStatus::eZipStatus_Finish);
  state.Enum<HRM::ePath>("HotResManager.ePath")
      .Value("ePath_None", HRM::ePath::ePath_None)
      .Value("ePath_StreamingAssets", HRM::ePath::ePath_StreamingAssets)
      .Value("ePath_PersistantDataPath", HRM::ePath::ePath_PersistantDataPath);

  auto item = state.Class<ScriptItem>("HotResManager.Item");
  // A script-made Item starts with its default values and stays outside the catalogue until it is
  // passed to the dictionary's Add.
  item.Base<platform::Object>().Constructor(
      [] { return std::make_shared<ScriptItem>(std::make_shared<Item>()); });
  AddItemField(item, "pack", &Item::pack);
  AddItemField(item, "zipType", &Item::zipType);
  AddItemField(item, "downStatus", &Item::downStatus);
  AddItemField(item, "zipStatus", &Item::zipStatus);
  AddItemField(item, "ver", &Item::ver);
  AddItemField(item, "size", &Item::size);
  AddItemField(item, "zipsize", &Item::zipsize);
  AddItemField(item, "path", &Item::path);
  AddItemField(item, "urlIndex", &Item::urlIndex);
  AddItemField(item, "type", &Item::type);
  // Unlike the plain fields, these need their own accessors: the name is guarded, the two md5
  // values cross as strings, and `ab` has no setter, so scripts can read an entry's bundle but not
  // replace it.
  item.Property(
          "name", [](ScriptItem& i) { return i.item().name; },
          [](ScriptItem& i, const std::string& name) {
            // The catalogue's index keys on the name.
            if (HotResManager::items_().Find(i.item().name) == &i.item()) {
              // The check compares addresses, not names. An Item outside the catalogue may be
              // renamed even when an entry of the same name exists; the entry itself may not, as
              // lookups by its old name would go wrong.
              throw std::logic_error("the name of a catalogue entry cannot change");
            }
            i.item().name = name;
          })
      .Property(
          "md5", [](ScriptItem& i) { return i.item().md5.str(); },
          [](ScriptItem& i, const std::string& md5) { i.item().md5 = md5; })
      .Property(
          "md5zip", [](ScriptItem& i) { return i.item().md5zip.str(); },
          [](ScriptItem& i, const std::string& md5) { i.item().md5zip = md5; })
      .Property("ab", [](ScriptItem& i) { return HoldBundle(i.item().ab); });

  // TryGetValue returns the entry itself, or null when the name is absent, rather than a flag plus
  // a value. Count is converted to double, Lua's usual number type.
  state.Class<ScriptCatalogue>("HotResManager.ItemDictionary")
      .Base<platform::Object>()
      .Property(
          "Count",
          [](ScriptCatalogue&) { return static_cast<double>(HotResManager::items_().size()); })
      .Method("ContainsKey",
              [](ScriptCatalogue&, const std::string& name) {
                return HotResManager::items_().Find(name) != nullptr;
              })
      .Method("TryGetValue",
              [](ScriptCatalogue&, const std::string& name) { return CatalogueEntry(name); })
      .Method("Add",
              [](ScriptCatalogue&, const std::string& name, const std::shared_ptr<ScriptItem>& it) {
                // Name and key must agree, because the catalogue indexes by the entry's own name.
                // Add("a", item) with an item named "b" throws "the entry must be named a"; a null
                // item throws the same message.
                if (!it || it->item().name != name) {
                  throw std::invalid_argument("the entry must be named " + name);
                }
                // A name already present is refused with an exception. On success the catalogue
                // shares the script's Item, and from then on the name setter rejects changes to
                // it.
                if (!HotResManager::items_().Add(it->shared())) {
                  throw std::invalid_argument("the catalogue already has " + name);
                }
              })
      .Method("Keys", [](ScriptCatalogue&) {
        // A snapshot in the catalogue's inOrder() sequence: entries added later do not appear in a
        // list already handed out.
        NameList list;
        for (const auto& entry : HotResManager::items_().inOrder())
          list.names.push_back(entry->name);
        return list;
      });
}

}  // namespace

// Registers the asset classes and the catalogue first, then builds HotResManager's own members on
// one class builder, which is also handed to AddBundleSlot.
void resources::Register(lua::State& state) {
  RegisterAssetClasses(state);
  RegisterCatalogue(state);
  auto manager = state.Class<HotResManager>("HotResManager");
  // Scripts get copies of the two tables; assigning one back replaces the shell's.
  manager
      .StaticProperty(
          "abcodes_", [] { return HotResManager::abcodes_(); },
          [](const std::map<std::string, std::string>& codes) {
            // Replaces the whole table, so keys missing from the assigned one are gone. Changing a
            // table that a script read has no effect until it is assigned back.
            HotResManager::abcodes_() = codes;
          })
      .StaticProperty(
          "url_", [] { return NameList{HotResManager::url_()}; },
          [](const NameList& urls) { HotResManager::url_() = urls.names; })
      // There is one catalogue: assigning its dictionary back changes nothing.
      .StaticProperty(
          "items_", [] { return std::make_shared<ScriptCatalogue>(); },
          [](const std::shared_ptr<ScriptCatalogue>&) {});
  // Properties given a single function cannot be assigned by scripts. The functions run on access,
  // so a script sees the current value and not the one at registration.
  manager.StaticProperty("UseHotBundle", [] { return HotResManager::UseHotBundle(); })
      .StaticProperty("url_ver", [] { return HotResManager::url_ver(); })
      .StaticProperty("resourcesDir_", [] { return HotResManager::resourcesDir_(); })
      .StaticProperty("pbDir_", [] { return HotResManager::pbDir_(); })
      .StaticProperty("luaDir_", [] { return HotResManager::luaDir_(); })
      .StaticProperty("WWW_STREAM_ASSET_PATH",
                      [] { return HotResManager::WWW_STREAM_ASSET_PATH(); })
      .StaticProperty("FILE_STREAM_ASSET_PATH",
                      [] { return HotResManager::FILE_STREAM_ASSET_PATH(); })
      .StaticProperty(
          "nDownloadShowRate", [] { return HotResManager::nDownloadShowRate(); },
          [](double rate) { HotResManager::nDownloadShowRate() = rate; })
      .StaticMethod("DecodeStreamingAssetsFileName",
                    [](const std::string& name) {
                      return HotResManager::DecodeStreamingAssetsFileName(name);
                    })
      .StaticMethod("GetDownloadUrl",
                    [](std::int32_t index) { return HotResManager::GetDownloadUrl(index); })
      .StaticMethod("IsUsePack", [](std::int32_t pack) { return HotResManager::IsUsePack(pack); })
      .StaticMethod("SetUsePack", [](std::int32_t pack) { HotResManager::SetUsePack(pack); })
      .StaticMethod("GetBundlePackID",
                    [](const Name& name) { return HotResManager::GetBundlePackID(name); })
      .StaticMethod("GetModelABName",
                    [](const Name& name) { return HotResManager::GetModelABName(name); })
      .StaticMethod("GetSceneABName",
                    [](const Name& name) { return HotResManager::GetSceneABName(name); });

  // The slots differ in nothing but the accessor and the script name; a further slot needs one
  // more line here and an accessor that returns a reference.
  AddBundleSlot<&HotResManager::Pb_>(manager, "Pb_");
  AddBundleSlot<&HotResManager::Lua_>(manager, "Lua_");
  AddBundleSlot<&HotResManager::Resource_>(manager, "Resource_");
  AddBundleSlot<&HotResManager::UI_>(manager, "UI_");
  // Parameters of type Name may be absent, and that case is passed on to HotResManager to decide.
  // GetAssetBundle takes a plain string, so it needs an actual name.
  manager.StaticMethod("Cache", [] { HotResManager::Cache(); })
      .StaticMethod(
          "GetAssetBundle",
          [](const std::string& name) { return HoldBundle(HotResManager::GetAssetBundle(name)); })
      .StaticMethod("LoadAssetBundleAsync",
                    [](const Name& name) { HotResManager::LoadAssetBundleAsync(name); })
      .StaticMethod("IsBundleLoaded",
                    [](const Name& name) { return HotResManager::IsBundleLoaded(name); })
      .StaticMethod("IsBundleDownloaded",
                    [](const Name& name) { return HotResManager::IsBundleDownloaded(name); });

  // The readers that return assets wrap them on the way out: templates, atlases and textures in
  // the holders above, sounds through HoldClip. Wrapping keeps null as null for the holders made
  // by Hold. ReadScene hands nothing back.
  manager
      .StaticMethod("ReadPb", [](const std::string& name) { return HotResManager::ReadPb(name); })
      .StaticMethod("ReadLua", [](const std::string& name) { return HotResManager::ReadLua(name); })
      .StaticMethod("ReadUI",
                    [](const Name& name) { return HoldTemplate(HotResManager::ReadUI(name)); })
      .StaticMethod("ReadAtlas",
                    [](const Name& name) {
                      return Hold<ScriptAtlas>(HotResManager::ReadAtlas(name), kAtlasClass);
                    })
      .StaticMethod("ReadImage",
                    [](const Name& name) { return HoldTexture(HotResManager::ReadImage(name)); })
      .StaticMethod("ReadModel",
                    [](const Name& name) { return HoldTemplate(HotResManager::ReadModel(name)); })
      .StaticMethod("ReadSound",
                    [](const Name& name) {
                      return platform::engine::HoldClip(HotResManager::ReadSound(name));
                    })
      .StaticMethod("ReadFx",
                    [](const Name& name) { return HoldTemplate(HotResManager::ReadFx(name)); })
      .StaticMethod("ReadScene", [](const Name& name) { HotResManager::ReadScene(name); })
      .StaticMethod("ReadTile2D",
                    [](const Name& name) { return HoldTexture(HotResManager::ReadTile2D(name)); })
      .StaticMethod("ReadModelAsync",
                    [](SceneObject* parent, const Name& name, lua::FunctionRef callback,
                       ScriptValue param, bool isCreature) {
                      // The callback and `param` are moved along because they must survive this
                      // call. `param` may be any script value: ScriptValue keeps it alive through
                      // a function handle.
                      return HotResManager::ReadModelAsync(parent, name, std::move(callback),
                                                           std::move(param), isCreature);
                    });

  // Web image cache
  using WebTexture = HotResManager::WebTexture;
  // Needs no ScriptHeld wrapper, as it is registered as a platform object itself. The cache and
  // its callers share one texture per address.
  state.Class<WebTexture>("WebTexture")
      .Base<platform::Object>()
      .Property("width", [](WebTexture& t) { return t.width(); })
      .Property("height", [](WebTexture& t) { return t.height(); });
  manager
      .StaticMethod("ReadImageWWW",
                    [](const Name& url, const Name& folderName, const Name& fileName,
                       lua::FunctionRef callback, ScriptValue param) {
                      // False means the arguments were refused and the callback will not run. True
                      // means a task was started: the callback comes in a later frame, with a null
                      // texture if the image could not be had.
                      return HotResManager::ReadImageWWW(url, folderName, fileName,
                                                         std::move(callback), std::move(param));
                    })
      .StaticMethod("ReleaseImageWWW",
                    [](const Name& url) { return HotResManager::ReleaseImageWWW(url); })
      .StaticMethod("CheckReleaseImageWWW", [] { HotResManager::CheckReleaseImageWWW(); });
}

// Works on a builder the caller supplies, so Helper's class is set up elsewhere and these members
// are added to it.
void resources::RegisterHelperMembers(lua::ClassBuilder<Helper>& helper) {
  helper
      .StaticMethod("AddToModelPool",
                    [](AnySceneObject obj, const Name& filename) {
                      // `obj.object` is null for nil and for a destroyed object, so AddToModelPool
                      // has to cope with null.
                      return ModelPool::AddToModelPool(obj.object, filename);
                    })
      .StaticMethod("GetModelPoolObj",
                    [](const Name& filename) { return ModelPool::GetModelPoolObj(filename); })
      .StaticMethod("UpdateModelPoolObj", [] { ModelPool::UpdateModelPoolObj(); })
      .StaticMethod("ClearModelPoolObj", [] { ModelPool::ClearModelPoolObj(); })
      .StaticMethod("LoadResourceGameObject",
                    [](const Name& path) { return HoldTemplate(LoadResourceGameObject(path)); })
      .StaticMethod("LoadResourceFont", [](const Name& font) {
        return Hold<ScriptFont>(LoadResourceFont(font), kFontClass);
      });
}

}  // namespace qorvale

/*
 * Turns JSON descriptions into trees of TemplateNode, and those trees into live objects. Parsing
 * checks what can be checked without a registry and copies what it keeps, so one parsed asset can
 * be instantiated repeatedly. An Instantiate call uses one Builder in a fixed order: Check for
 * each root, Build for each root, then Finish once. Check stores component types and setters in
 * flat lists that Create and Finish consume by position, so all three must visit components in the
 * same order: a node's own first, then its children's. If building or finishing fails, DestroyAll
 * removes the roots and the exception goes on.
 */
#include "platform/assets/ObjectTemplate.h"

#include <nlohmann/json.hpp>
#include <unordered_map>

#include "platform/engine/Engine.h"
#include "platform/engine/Transform.h"
#include "platform/registry/ComponentRegistry.h"
#include "platform/registry/Json.h"

namespace qorvale::platform {

namespace detail {

// One component as parsed. The type and field names stay plain strings until Builder::Check
// resolves them against a registry.
struct TemplateComponent {
  std::string type;
  bool enabled = true;
  // Kept in the order the JSON object yields its keys, which nlohmann::json sorts by name. Setters
  // therefore run in that order, not in the order of the text.
  std::vector<std::pair<std::string, nlohmann::json>> fields;
};

// One object as parsed; the initial values stand for keys left out. Children are held by value, so
// a root owns its whole tree. Builder keeps pointers into that tree, which must not change while a
// Builder uses it.
struct TemplateNode {
  std::string name;
  bool active = true;
  std::string tag = "Untagged";
  int layer = 0;
  Vector3 position{};
  Quaternion rotation{};
  Vector3 scale = Vector3::one();
  std::vector<TemplateComponent> components;
  std::vector<TemplateNode> children;
};

}  // namespace detail

namespace {

using detail::TemplateComponent;
using detail::TemplateNode;

std::string Join(const std::string& path, const std::string& name) {
  return path.empty() ? name : path + "/" + name;
}

bool GetBool(const nlohmann::json& value, const std::string& where) {
  if (!value.is_boolean()) {
    throw AssetError(where + " must be true or false");
  }
  return value.get<bool>();
}

// A float such as 3.0 is refused too. An unsigned value too large for int64 converts to a negative
// one, so the first range test catches it.
int GetLayer(const nlohmann::json& value, const std::string& where) {
  if (!value.is_number_integer() || value.get<std::int64_t>() < 0 ||
      value.get<std::int64_t>() > 31) {
    throw AssetError(where + " must be a whole number from 0 to 31");
  }
  return value.get<int>();
}

// Whether arrays and objects nest in `value` more than `limit` levels deep, found without
// recursion.
bool NestedDeeperThan(const nlohmann::json& value, int limit) {
  // Each entry carries the number of arrays and objects around it. With limit 2, [[1]] passes,
  // since the 1 at depth 2 is no container, while [[[]]] fails: its innermost array sits at depth
  // 2, making a third level, even though it is empty.
  std::vector<std::pair<const nlohmann::json*, int>> open{{&value, 0}};
  while (!open.empty()) {
    const auto [item, depth] = open.back();
    open.pop_back();
    if (!item->is_structured()) {
      continue;
    }
    if (depth == limit) {
      return true;
    }
    for (const auto& member : *item) {
      open.emplace_back(&member, depth + 1);
    }
  }
  return false;
}

TemplateComponent ParseComponent(const nlohmann::json& item, const std::string& where) {
  if (!item.is_object()) {
    throw AssetError(where + " must be an object");
  }
  TemplateComponent component;
  for (const auto& [key, value] : item.items()) {
    if (key == "type") {
      component.type = json_input::String(value, "'type' of " + where);
    } else if (key == "enabled") {
      component.enabled = GetBool(value, "'enabled' of " + where);
    } else if (key == "fields") {
      if (!value.is_object()) {
        throw AssetError("'fields' of " + where + " must be an object");
      }
      for (const auto& [field, fieldValue] : value.items()) {
        // Copying a JSON value recurses once a level, and so may a setter reading it.
        if (NestedDeeperThan(fieldValue, ObjectTemplate::kMaxFieldDepth)) {
          throw AssetError("field '" + field + "' of " + where + " is nested deeper than " +
                           std::to_string(ObjectTemplate::kMaxFieldDepth) + " levels");
        }
        component.fields.emplace_back(field, fieldValue);
      }
    } else {
      throw AssetError(where + " has an unknown key '" + key + "'");
    }
  }
  // Tested after the loop because keys may come in any order. An empty string counts as no type.
  if (component.type.empty()) {
    throw AssetError(where + " has no 'type'");
  }
  return component;
}

TemplateNode ParseNode(const nlohmann::json& description, const std::string& parentPath,
                       int depth) {
  // Names the object in errors raised before its own name has been read.
  const std::string unnamed =
      parentPath.empty() ? "the root object" : "a child of '" + parentPath + "'";
  if (!description.is_object()) {
    throw AssetError(unnamed + " must be a JSON object");
  }
  // The root has depth 0, so depth 64 is still accepted and 65 is refused. This bounds the
  // recursion here and in Builder, which walks the same tree.
  if (depth > ObjectTemplate::kMaxDepth) {
    throw AssetError("objects are nested deeper than " + std::to_string(ObjectTemplate::kMaxDepth) +
                     " levels below '" + parentPath + "'");
  }
  TemplateNode node;
  // Read ahead of the loop because the messages and the paths of children need it, and "children"
  // sorts before "name" in the loop.
  node.name =
      json_input::String(json_input::Member(description, "name", unnamed), "'name' of " + unnamed);
  const std::string path = Join(parentPath, node.name);
  const std::string where = "object '" + path + "'";
  bool rotated = false;
  for (const auto& [key, value] : description.items()) {
    const std::string what = "'" + key + "' of " + where;
    if (key == "name") {
      continue;
    } else if (key == "active") {
      node.active = GetBool(value, what);
    } else if (key == "tag") {
      node.tag = json_input::String(value, what);
    } else if (key == "layer") {
      node.layer = GetLayer(value, what);
    } else if (key == "position") {
      node.position = json_input::Vector(value, what);
    } else if (key == "scale") {
      node.scale = json_input::Vector(value, what);
    } else if (key == "rotation" || key == "euler") {
      // Both keys write node.rotation, so without this test the one visited later would silently
      // win.
      if (rotated) {
        throw AssetError(where + " has both 'rotation' and 'euler'");
      }
      rotated = true;
      if (key == "rotation") {
        const auto q = json_input::Numbers(value, 4, what);
        node.rotation = {q[0], q[1], q[2], q[3]};
      } else {
        const Vector3 e = json_input::Vector(value, what);
        node.rotation = Quaternion::Euler(e.x, e.y, e.z);
      }
    } else if (key == "components") {
      if (!value.is_array()) {
        throw AssetError(what + " must be an array");
      }
      for (std::size_t i = 0; i < value.size(); ++i) {
        node.components.push_back(
            ParseComponent(value[i], "component " + std::to_string(i) + " of " + where));
      }
    } else if (key == "children") {
      if (!value.is_array()) {
        throw AssetError(what + " must be an array");
      }
      for (const auto& child : value) {
        node.children.push_back(ParseNode(child, path, depth + 1));
      }
    } else {
      throw AssetError(where + " has an unknown key '" + key + "'");
    }
  }
  return node;
}

// Makes objects from nodes in two passes, so that every field is set, and every reference
// between objects resolved, before any component runs: first all objects and components
// under inactive roots, then all fields, then activation. Paths are only spelt out for an
// error message or a reference, so the common case builds no strings.
class Builder {
 public:
  Builder(Engine& engine, const ComponentRegistry& registry, std::string what)
      : engine_(engine), registry_(registry), what_(std::move(what)) {
    // Captures this, so a Builder must stay where it was constructed: a copy's lookup would still
    // search the original.
    lookup_ = [this](std::string_view path) { return Find(path); };
  }

  // The names from a root down to a node, spelt out only for a message.
  struct Link {
    // Links sit on the stack of Check's recursion, each pointing to its caller's, so a chain is
    // valid only while those calls run.
    const Link* parent;
    const std::string& name;
    std::string Path() const { return parent == nullptr ? name : Join(parent->Path(), name); }
  };

  // Refuses unknown component types and fields before anything is made.
  void Check(const TemplateNode& node, const Link* parent = nullptr) {
    const Link link{parent, node.name};
    for (const auto& component : node.components) {
      const auto* type = registry_.Find(component.type);
      if (type == nullptr) {
        throw TemplateError(what_ + ": object '" + link.Path() + "': unknown component type '" +
                            component.type + "'");
      }
      for (const auto& [field, value] : component.fields) {
        const auto setter = type->fields.find(field);
        if (setter == type->fields.end()) {
          throw TemplateError(what_ + ": object '" + link.Path() + "': component '" +
                              component.type + "' has no field '" + field + "'");
        }
        // Points into the registry's own entry, which must stay in place until Finish has called
        // it.
        setters_.push_back(&setter->second);
      }
      types_.push_back(type);
    }
    for (const auto& child : node.children) {
      Check(child, &link);
    }
  }

  // A template's references are relative to its root; a scene's start with a root's name.
  SceneObject* Build(const TemplateNode& root, Transform* parent, bool rootInPaths) {
    SceneObject* object = engine_.CreateObject(root.name, parent);
    // Recorded before anything else is done to the object, so that DestroyAll also reaches a root
    // whose building fails halfway.
    roots_.push_back(object);
    object->SetActive(false);
    Create(root, object, rootInPaths ? kNamedRoot : kUnnamedRoot);
    return object;
  }

  // Call once, after every Build, with the roots in the order they were built: roots[i] supplies
  // the active flag for roots_[i]. Waiting for all builds lets a field in the first root refer to
  // an object in the last.
  void Finish(const std::vector<const TemplateNode*>& roots) {
    std::size_t next = 0;
    for (const auto& pending : pending_) {
      for (const auto& [field, value] : pending.source->fields) {
        // Covers both the reading of the value and the setter, adding the object, component and
        // field to whatever message they give.
        try {
          (*setters_[next++])(*pending.component, FieldValue(value, lookup_));
        } catch (const std::exception& error) {
          throw TemplateError(what_ + ": object '" + PathOf(pending.made, true) + "': component '" +
                              pending.source->type + "': field '" + field + "': " + error.what());
        }
      }
    }
    // Starts only when the fields of all roots are set, so a component that runs in the first root
    // finds those in later roots already filled in.
    for (std::size_t i = 0; i < roots.size(); ++i) {
      roots_[i]->SetActive(roots[i]->active);
    }
  }

  // Only roots are listed, because every other object was created beneath one of them.
  void DestroyAll() {
    for (SceneObject* root : roots_) {
      engine_.DestroyImmediate(root);
    }
  }

 private:
  // These marks take the place of a parent index and lie far above any index made_ can reach.
  static constexpr std::size_t kUnnamedRoot = SIZE_MAX;
  static constexpr std::size_t kNamedRoot = SIZE_MAX - 1;

  struct Made {
    const TemplateNode* node;
    std::size_t parent;  // index into made_, or one of the root marks
    SceneObject* object;
  };
  struct Pending {
    Component* component;
    const TemplateComponent* source;
    std::size_t made;
  };

  void Create(const TemplateNode& node, SceneObject* object, std::size_t parent) {
    // Children and pending components refer to this entry by index, since made_ may reallocate as
    // it grows.
    const std::size_t index = made_.size();
    made_.push_back({&node, parent, object});
    // "Untagged" is what a node holds when the key is absent; the object then keeps the tag
    // CreateObject gave it.
    if (node.tag != "Untagged") {
      object->set_tag(node.tag);
    }
    object->set_layer(node.layer);
    Transform* transform = object->transform();
    // The object already has its parent here, so these local values are relative to it.
    transform->set_localPosition(node.position);
    transform->set_localRotation(node.rotation);
    transform->set_localScale(node.scale);
    for (const auto& component : node.components) {
      // Takes the next type that Check recorded; visiting components in another order would create
      // the wrong types.
      Component* added = types_[nextType_++]->create(*object);
      added->set_enabled(component.enabled);
      pending_.push_back({added, &component, index});
    }
    for (const auto& child : node.children) {
      SceneObject* childObject = engine_.CreateObject(child.name, transform);
      // The root above is still inactive, so an active child does not start running yet.
      childObject->SetActive(child.active);
      Create(child, childObject, index);
    }
  }

  // The object's path from its root; `forMessage` always names the root.
  std::string PathOf(std::size_t index, bool forMessage) const {
    const Made& made = made_[index];
    if (made.parent == kUnnamedRoot || made.parent == kNamedRoot) {
      // For Hero/Body/Arm in a template, the lookup path of the arm is "Body/Arm", as the unnamed
      // root adds nothing. In a scene, and in any message, it is "Hero/Body/Arm".
      return forMessage || made.parent == kNamedRoot ? made.node->name : std::string();
    }
    return Join(PathOf(made.parent, forMessage), made.node->name);
  }

  SceneObject* Find(std::string_view path) {
    // Built at the first reference. Lookups are handed out only in Finish, when made_ is complete,
    // so the index never misses an object. Parents come before children in made_, and earlier
    // siblings before later ones, which decides who wins a shared path.
    if (byPath_.empty()) {
      for (std::size_t i = 0; i < made_.size(); ++i) {
        byPath_.emplace(PathOf(i, false), made_[i].object);  // the first of a path wins
      }
    }
    const auto it = byPath_.find(std::string(path));
    return it != byPath_.end() ? it->second : nullptr;
  }

  Engine& engine_;
  const ComponentRegistry& registry_;
  std::string what_;
  FieldValue::ObjectLookup lookup_;
  std::vector<const ComponentRegistry::ComponentType*> types_;  // in Check's order
  std::vector<const ComponentRegistry::Setter*> setters_;       // in Check's order
  std::size_t nextType_ = 0;
  std::vector<SceneObject*> roots_;
  std::vector<Made> made_;
  std::vector<Pending> pending_;
  std::unordered_map<std::string, SceneObject*> byPath_;
};

}  // namespace

// Takes over the tree. The root must not be null, as the other methods dereference it without a
// test.
ObjectTemplate::ObjectTemplate(std::string_view entryName,
                               std::unique_ptr<detail::TemplateNode> root)
    : Asset(AssetNameOf(entryName)), root_(std::move(root)) {}

// Defined here because destroying the unique_ptr needs the complete TemplateNode, which the header
// only declares.
ObjectTemplate::~ObjectTemplate() = default;

std::shared_ptr<const ObjectTemplate> ObjectTemplate::Parse(
    std::string_view entryName, std::span<const std::uint8_t> description) {
  // The parsed JSON is a temporary; the nodes hold copies of everything they need from it.
  auto root = std::make_unique<TemplateNode>(ParseNode(json_input::Parse(description), "", 0));
  return std::make_shared<const ObjectTemplate>(entryName, std::move(root));
}

const std::string& ObjectTemplate::rootName() const {
  return root_->name;
}

// Counts the root as well: Hero with a child Body that has a child Arm gives 3.
std::size_t ObjectTemplate::objectCount() const {
  std::size_t count = 0;
  std::vector<const TemplateNode*> stack{root_.get()};
  while (!stack.empty()) {
    const TemplateNode* node = stack.back();
    stack.pop_back();
    ++count;
    for (const auto& child : node->children) {
      stack.push_back(&child);
    }
  }
  return count;
}

SceneObject* ObjectTemplate::Instantiate(Engine& engine, const ComponentRegistry& registry,
                                         Transform* parent) const {
  Builder builder(engine, registry, "template '" + name() + "'");
  // Stays outside the try block because it creates nothing that would need destroying.
  builder.Check(*root_);
  try {
    SceneObject* object = builder.Build(*root_, parent, false);
    builder.Finish({root_.get()});
    return object;
  } catch (...) {
    builder.DestroyAll();
    throw;
  }
}

SceneAsset::SceneAsset(std::string_view entryName,
                       std::vector<std::unique_ptr<detail::TemplateNode>> roots)
    : Asset(AssetNameOf(entryName)), roots_(std::move(roots)) {}

// Defined here for the same reason as ObjectTemplate's destructor.
SceneAsset::~SceneAsset() = default;

std::shared_ptr<const SceneAsset> SceneAsset::Parse(std::string_view entryName,
                                                    std::span<const std::uint8_t> description) {
  const nlohmann::json scene = json_input::Parse(description);
  if (!scene.is_object()) {
    throw AssetError("a scene description must be a JSON object");
  }
  // Runs before 'objects' is looked up, so {"object": []} is reported as an unknown key, not as a
  // missing one. An empty 'objects' array is accepted and gives a scene without roots.
  for (const auto& [key, value] : scene.items()) {
    if (key != "objects") {
      throw AssetError("the scene has an unknown key '" + key + "'");
    }
  }
  const auto& objects = json_input::Member(scene, "objects", "the scene");
  if (!objects.is_array()) {
    throw AssetError("'objects' of the scene must be an array");
  }
  std::vector<std::unique_ptr<TemplateNode>> roots;
  for (const auto& object : objects) {
    roots.push_back(std::make_unique<TemplateNode>(ParseNode(object, "", 0)));
  }
  return std::make_shared<const SceneAsset>(entryName, std::move(roots));
}

void SceneAsset::Instantiate(Engine& engine, const ComponentRegistry& registry) const {
  Builder builder(engine, registry, "scene '" + name() + "'");
  std::vector<const TemplateNode*> roots;
  for (const auto& root : roots_) {
    // All roots are checked before the first is built, so an unknown type in the last one is found
    // while the scene is still untouched.
    builder.Check(*root);
    roots.push_back(root.get());
  }
  try {
    for (const auto& root : roots_) {
      // Must follow the order of the Check loop, since the recorded types are consumed across all
      // roots in one sequence.
      builder.Build(*root, nullptr, true);
    }
    builder.Finish(roots);
  } catch (...) {
    builder.DestroyAll();
    throw;
  }
}

}  // namespace qorvale::platform

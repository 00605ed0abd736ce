#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/assets/Assets.h"

namespace qorvale::platform {

class ComponentRegistry;
class Engine;
class SceneObject;
class Transform;

// A template that cannot be made into objects: a component type the registry does not know,
// a field the component type does not have, or a field value its setter refuses. The message
// names the template, the object path ("Hero/Body/Arm"), the component and the field.
class TemplateError : public AssetError {
 public:
  using AssetError::AssetError;
};

namespace detail {
struct TemplateNode;
}

// A tree of scene objects described in JSON, made into objects by Instantiate. One object:
//
//   {"name": "Hero",                 required
//    "active": true,                 default true
//    "tag": "Untagged",              default "Untagged"
//    "layer": 0,                     0 to 31; default 0
//    "position": [0, 0, 0],          local; default zero
//    "rotation": [0, 0, 0, 1],       local quaternion (x, y, z, w); or
//    "euler": [0, 90, 0],            local Euler angles in degrees; default none
//    "scale": [1, 1, 1],             local; default one
//    "components": [{"type": "Text", "enabled": true, "fields": {"text": "Hello"}}],
//    "children": [ ...objects... ]}
//
// Unknown keys are errors (a misspelt key would otherwise be dropped silently). Component
// types and fields are looked up in a ComponentRegistry when the template is instantiated.
class ObjectTemplate final : public Asset {
 public:
  static constexpr AssetType kType = AssetType::Template;
  // Deeper trees, and field values of arrays and objects nested deeper, are refused when the
  // description is read.
  static constexpr int kMaxDepth = 64;
  static constexpr int kMaxFieldDepth = 32;

  // Throws AssetError naming the object path and the key at fault.
  static std::shared_ptr<const ObjectTemplate> Parse(std::string_view entryName,
                                                     std::span<const std::uint8_t> description);

  ObjectTemplate(std::string_view entryName, std::unique_ptr<detail::TemplateNode> root);
  ~ObjectTemplate() override;
  AssetType type() const override { return kType; }

  const std::string& rootName() const;
  std::size_t objectCount() const;

  // Makes the template's objects under `parent` (at the top of the active scene when null):
  // the root keeps the template's local position, rotation and scale relative to `parent`.
  // Fields are set before any component of the new objects is awakened or enabled, then the
  // objects are activated as the template says. Throws TemplateError, leaving no object
  // behind, when a component type, a field or a field value is refused.
  SceneObject* Instantiate(Engine& engine, const ComponentRegistry& registry,
                           Transform* parent = nullptr) const;

 private:
  std::unique_ptr<detail::TemplateNode> root_;
};

// A scene: the root objects it starts with, described as in a template.
//
//   {"objects": [ ...objects... ]}
//
// A scene in a loaded bundle is loaded by name through Engine::LoadScene (see AssetBundle).
class SceneAsset final : public Asset {
 public:
  static constexpr AssetType kType = AssetType::Scene;

  static std::shared_ptr<const SceneAsset> Parse(std::string_view entryName,
                                                 std::span<const std::uint8_t> description);

  SceneAsset(std::string_view entryName, std::vector<std::unique_ptr<detail::TemplateNode>> roots);
  ~SceneAsset() override;
  AssetType type() const override { return kType; }

  std::size_t rootCount() const { return roots_.size(); }

  // Makes the root objects in the engine's active scene, as ObjectTemplate::Instantiate.
  void Instantiate(Engine& engine, const ComponentRegistry& registry) const;

 private:
  std::vector<std::unique_ptr<detail::TemplateNode>> roots_;
};

}  // namespace qorvale::platform

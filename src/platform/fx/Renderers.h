#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/Component.h"
#include "platform/engine/Math.h"
#include "platform/engine/Object.h"

namespace qorvale::platform {

class FxWorld;

// An axis-aligned box.
struct Bounds {
  Vector3 center;
  Vector3 size;

  Vector3 extents() const { return size * 0.5f; }
  Vector3 min() const { return center - extents(); }
  Vector3 max() const { return center + extents(); }
  bool operator==(const Bounds&) const = default;
};

// Colours by property name and a render queue, shared by every renderer that holds it.
// "_Color" is the main colour.
class Material final : public Object {
 public:
  static constexpr const char* kMainColor = "_Color";
  static constexpr int kGeometryQueue = 2000;

  explicit Material(std::string name = "Default-Material", std::string shader = "Standard");
  // A copy under another name, for a renderer's own instance.
  std::shared_ptr<Material> Clone(std::string name) const;

  const std::string& shader() const { return shader_; }
  void set_shader(std::string shader) { shader_ = std::move(shader); }
  Color color() const { return GetColor(kMainColor); }
  void set_color(const Color& color) { SetColor(kMainColor, color); }
  int renderQueue() const { return renderQueue_; }
  void set_renderQueue(int queue) { renderQueue_ = queue; }
  // A colour never set reads as black (white for the main colour, which starts white).
  Color GetColor(std::string_view property) const;
  void SetColor(std::string_view property, const Color& color);
  bool HasProperty(std::string_view property) const;

  const char* TypeName() const override { return "Material"; }

 private:
  std::string shader_;
  int renderQueue_ = kGeometryQueue;
  std::map<std::string, Color, std::less<>> colors_;
};

// Something drawn with materials at its transform. `material` and `materials` give this
// renderer's own copies (made on first use, replacing the shared ones), `sharedMaterial(s)`
// the materials as shared. The world box is the local box carried through the transform.
class Renderer : public Component {
 public:
  Renderer() = default;
  ~Renderer() override;

  std::shared_ptr<Material> sharedMaterial() const;
  void set_sharedMaterial(std::shared_ptr<Material> material);
  const std::vector<std::shared_ptr<Material>>& sharedMaterials() const { return materials_; }
  void set_sharedMaterials(std::vector<std::shared_ptr<Material>> materials);
  std::shared_ptr<Material> material();
  void set_material(std::shared_ptr<Material> material) { set_sharedMaterial(std::move(material)); }
  const std::vector<std::shared_ptr<Material>>& materials();
  void set_materials(std::vector<std::shared_ptr<Material>> materials) {
    set_sharedMaterials(std::move(materials));
  }

  const std::string& sortingLayerName() const { return sortingLayerName_; }
  // A name not known yet becomes a new sorting layer (SortingLayers).
  void set_sortingLayerName(const std::string& name);
  int sortingLayerID() const;
  int sortingOrder() const { return sortingOrder_; }
  void set_sortingOrder(int order) { sortingOrder_ = order; }

  const Bounds& localBounds() const { return localBounds_; }
  void set_localBounds(const Bounds& bounds) { localBounds_ = bounds; }
  // The smallest world box holding the local box after the transform.
  Bounds bounds() const;

  const char* TypeName() const override { return "Renderer"; }

 protected:
  void OnEnable() override;
  void OnDisable() override;

 private:
  friend class FxWorld;

  std::vector<std::shared_ptr<Material>> materials_;
  std::vector<bool> instanced_;  // per material: already this renderer's own copy
  std::string sortingLayerName_ = "Default";
  int sortingOrder_ = 0;
  Bounds localBounds_{{0, 0, 0}, {1, 1, 1}};
  FxWorld* world_ = nullptr;
  std::size_t index_ = 0;
};

class MeshRenderer final : public Renderer {
 public:
  const char* TypeName() const override { return "MeshRenderer"; }
};

class SkinnedMeshRenderer final : public Renderer {
 public:
  const char* TypeName() const override { return "SkinnedMeshRenderer"; }
};

// A sprite by name, tinted by `color` on top of its material.
class SpriteRenderer final : public Renderer {
 public:
  const std::string& sprite() const { return sprite_; }
  void set_sprite(std::string sprite) { sprite_ = std::move(sprite); }
  const Color& color() const { return color_; }
  void set_color(const Color& color) { color_ = color; }
  bool flipX = false;
  bool flipY = false;

  const char* TypeName() const override { return "SpriteRenderer"; }

 private:
  std::string sprite_;
  Color color_ = Color::white();
};

}  // namespace qorvale::platform

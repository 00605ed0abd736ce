#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/engine/Object.h"

namespace qorvale {

namespace platform {
class SceneObject;
class ObjectTemplate;
class Font;
}  // namespace platform

// One pooled model instance.
struct SModelPoolData {
  platform::Ref<platform::SceneObject> obj;
  std::string filename;
  float endTime = 0;  // unscaled time at which it expires
};

// The pool's fields, one set per runtime; scripts see them as Helper's.
struct ModelPoolState {
  float fModelPoolInvalidTime = 60;
  std::map<std::string, std::deque<SModelPoolData>> m_modelPool;
  float fNextUpdateModelPoolTime = 0;
};

// Instances that scripts no longer show, kept by the model path they were read with, oldest
// first, for the next asynchronous read of the same path; each is destroyed by the sweep (at
// most every 30 s) once it has stayed fModelPoolInvalidTime.
class ModelPool {
 public:
  static ModelPoolState& State();

  static bool AddToModelPool(platform::SceneObject* obj,
                             const std::optional<std::string>& filename);
  // The oldest pooled instance, taken out; null when there is none or it has been destroyed.
  static platform::SceneObject* GetModelPoolObj(const std::optional<std::string>& filename);
  static void UpdateModelPoolObj();
  static void ClearModelPoolObj();
};

// Forwards to the general resource reader; a font is read from "Font/<name>".
std::shared_ptr<const platform::ObjectTemplate> LoadResourceGameObject(
    const std::optional<std::string>& pathName);
std::shared_ptr<const platform::Font> LoadResourceFont(const std::optional<std::string>& fontName);

}  // namespace qorvale

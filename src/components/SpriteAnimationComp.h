#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/assets/Assets.h"
#include "platform/engine/Component.h"
#include "platform/engine/Object.h"
#include "platform/ui/Widgets.h"

namespace qorvale {

// A frame animation on the image widget of its object: the sprites prefix + "1", prefix + "2",
// ... of an atlas, shown at `framePerSecond`, from the first again after the last. A frame
// that comes late is shown late; the frames missed meanwhile are skipped, not caught up.
class SpriteAnimationComp : public platform::Component {
 public:
  std::string atlasName;
  std::string prefixName;
  std::int32_t framePerSecond = 12;

  platform::Ref<platform::Image> m_image;
  std::shared_ptr<const platform::SpriteAtlas> m_atlas;
  float m_fFrameTime = 0;
  float m_fFrameStackTime = 0;
  std::int32_t m_nCurIndex = 1;

  // Restarts the animation from its first frame (also whenever the component is enabled).
  void OnEnable() override;
  void SetAtlas(std::shared_ptr<const platform::SpriteAtlas> atlas) { m_atlas = std::move(atlas); }
  // Advances the animation by the frame's time (also every frame, after the per-frame step).
  void LateUpdate() override;

  const char* TypeName() const override { return "SpriteAnimationComp"; }

 protected:
  void Start() override;

 private:
  void StepFrame();
};

}  // namespace qorvale

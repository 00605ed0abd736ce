/*
 * Start looks up the atlas and the image, and StepFrame, called from both OnEnable and LateUpdate,
 * collects frame time and moves on to the next numbered sprite when enough has passed. Until
 * atlas, image and prefix are all present, StepFrame does nothing.
 */
#include "components/SpriteAnimationComp.h"

#include "platform/engine/Engine.h"
#include "platform/engine/SceneObject.h"
#include "resources/HotResManager.h"

namespace qorvale {

void SpriteAnimationComp::Start() {
  platform::ConsoleLog& console = engine().console();
  const std::string& objectName = gameObject()->name();
  if (atlasName.empty() || prefixName.empty()) {
    console.LogWarning("SpriteAnimationComp.Start 未填必要信息 " + objectName);
    return;
  }
  m_atlas = HotResManager::ReadAtlas(atlasName);
  if (m_atlas == nullptr) {
    console.LogWarning("SpriteAnimationComp.Start 找不到对应图集 " + objectName + " " + atlasName);
    return;
  }
  m_image = gameObject()->GetComponent<platform::Image>();
  if (!m_image) {
    console.LogWarning("SpriteAnimationComp.Start 找不到图像组件 " + objectName);
  }
}

void SpriteAnimationComp::OnEnable() {
  m_nCurIndex = 1;
  // 12 frames per second give about 0.083 seconds each; zero or less gives 0, which changes the
  // sprite on each step. The rate is read only here, so a new value takes effect at the next
  // OnEnable.
  m_fFrameTime = framePerSecond > 0 ? 1.0f / static_cast<float>(framePerSecond) : 0.0f;
  m_fFrameStackTime = 0;
  StepFrame();
}

void SpriteAnimationComp::LateUpdate() {
  StepFrame();
}

void SpriteAnimationComp::StepFrame() {
  platform::Image* image = m_image.Get();
  if (m_atlas == nullptr || image == nullptr || prefixName.empty()) {
    return;
  }
  m_fFrameStackTime += static_cast<float>(engine().time().deltaTime());
  if (m_fFrameStackTime < m_fFrameTime) {
    return;
  }
  // The remainder carries over to keep the average rate: with 0.1 per frame, 0.13 leaves 0.03.
  // After a stall, 0.25 leaves 0.15, more than a whole frame, and is dropped.
  m_fFrameStackTime -= m_fFrameTime;
  if (m_fFrameStackTime > m_fFrameTime) {
    m_fFrameStackTime = 0;
  }
  auto sprite = m_atlas->GetSprite(prefixName + std::to_string(m_nCurIndex));
  // A missing number marks the end of the sequence: with sprites 1 to 3, index 4 finds nothing,
  // sprite 1 is shown and 2 comes next. If sprite 1 itself is missing, the image stays as it is.
  if (sprite == nullptr) {
    if (m_nCurIndex == 1) {
      return;
    }
    m_nCurIndex = 1;
    sprite = m_atlas->GetSprite(prefixName + "1");
  }
  ++m_nCurIndex;
  if (sprite != nullptr) {
    image->set_sprite(sprite->name());
  }
}

}  // namespace qorvale

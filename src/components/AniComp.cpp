/*
 * Drives the animators and the audio source of a model. UpdateAnimator fills the list that
 * PlayAnimation and the clip queries work on, so it has to run again after animators are added to
 * the tree. Without it, PlayAnimation falls back to a search on each call, and GetCurAniName can
 * only give the last name asked for.
 */
#include "components/AniComp.h"

#include "core/Utf.h"
#include "platform/engine/SceneObject.h"
#include "platform/engine/Transform.h"
#include "platform/fx/AudioSource.h"
#include "resources/HotResManager.h"

namespace qorvale {

namespace {

using platform::Animator;

constexpr float kSoundSpread = 360;

template <class Visit>
void ForEachInTree(platform::Transform& root, const Visit& visit) {
  visit(*root.gameObject());
  for (platform::Transform* child : root.children()) {
    ForEachInTree(*child, visit);
  }
}

// Depth first, the object before its children, as the engine's search in children goes.
Animator* FirstActiveAnimator(platform::Transform& root) {
  // An inactive object makes its whole subtree inactive, so the search can stop here without
  // looking at the children.
  if (!root.gameObject()->activeInHierarchy()) {
    return nullptr;
  }
  if (auto* animator = root.gameObject()->GetComponent<Animator>()) {
    return animator;
  }
  for (platform::Transform* child : root.children()) {
    if (auto* animator = FirstActiveAnimator(*child)) {
      return animator;
    }
  }
  return nullptr;
}

}  // namespace

void AniComp::UpdateAnimator() {
  // Starting from an empty list keeps a repeated call from entering the same animator twice.
  animators.clear();
  ForEachInTree(*transform(), [this](platform::SceneObject& object) {
    for (const auto& component : object.components()) {
      if (auto* animator = dynamic_cast<Animator*>(component.get());
          animator != nullptr && !animator->destroyed()) {
        animators.emplace_back(animator);
      }
    }
  });
}

void AniComp::PlayAnimation(const std::optional<std::string>& aniName) {
  // The length counts UTF-16 units, not bytes: "é" is 2 bytes in UTF-8 but 1 unit, so it is
  // ignored.
  if (!aniName || Utf8ToUtf16(*aniName).size() < 2) {
    return;
  }
  // Stored before the activity check, so that GetCurAniName can report a name asked for while the
  // object was inactive.
  strLastAni = *aniName;
  if (!gameObject()->activeSelf()) {
    return;
  }
  if (animators.empty()) {
    if (Animator* animator = FirstActiveAnimator(*transform())) {
      animator->Play(*aniName, 0, 0);
    }
    return;
  }
  // An entry whose animator is gone reads as null by itself.
  for (const auto& entry : animators) {
    Animator* animator = entry.Get();
    // The earlier check covers only the object's own flag; an inactive parent or child is caught
    // here, for each animator.
    if (animator != nullptr && animator->gameObject()->activeInHierarchy() &&
        animator->runtimeAnimatorController() != nullptr && animator->HasState(0, *aniName)) {
      animator->Play(*aniName, 0, 0);
    }
  }
}

std::shared_ptr<const platform::AnimationClip> AniComp::GetCurAniClip() {
  // The walk visits the root first, so the front entry is the root's own animator if it has one.
  Animator* animator = animators.empty() ? nullptr : animators.front().Get();
  if (animator == nullptr) {
    return nullptr;
  }
  aniClipCache = animator->GetCurrentAnimatorClipInfo(0);
  return aniClipCache.empty() ? nullptr : aniClipCache.front().clip;
}

std::string AniComp::GetCurAniName() {
  const auto clip = GetCurAniClip();
  return clip != nullptr ? clip->name() : strLastAni;
}

void AniComp::PlaySound(const std::optional<std::string>& strSoundFile, float delay) {
  auto* source = gameObject()->GetComponent<platform::AudioSource>();
  if (source == nullptr) {
    // It has no clip while it is enabled, so nothing plays before it is told to.
    source = gameObject()->AddComponent<platform::AudioSource>();
    source->playOnAwake = false;
  }
  // The source is fetched or added before the sound is read, so it stays on the object even when
  // there is no clip to play.
  auto clip = HotResManager::ReadSound(strSoundFile);
  if (clip == nullptr) {
    return;
  }
  source->set_clip(std::move(clip));
  source->set_time(0);
  source->set_volume(1);
  source->rolloffMode = platform::AudioRolloffMode::Linear;
  source->set_spread(kSoundSpread);
  source->loop = false;
  if (delay <= 0) {
    source->Play();
  } else {
    source->PlayDelayed(delay);
  }
}

}  // namespace qorvale

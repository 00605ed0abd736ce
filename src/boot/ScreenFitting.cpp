/*
 * Drives the loading screen from the first logo frame to the message box. Awake shows the logo and
 * publishes the boot object; Update then holds everything back until the logo phase is over,
 * activates the remaining parts and the boot object, and from then on only rotates the background
 * picture. The boot and update code uses the setters to show progress and reads the message box
 * answer by polling m_nMsgBoxSel. References to scene objects are tested before use, so a layout
 * without some of the widgets still works.
 */
#include "boot/ScreenFitting.h"

#include <random>

#include "net/Premier.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Transform.h"
#include "platform/runtime/Runtime.h"
#include "resources/HotResManager.h"
#include "resources/LoaderSupport.h"
#include "script/Helper.h"

namespace qorvale {

namespace {

float UnscaledNow(platform::Engine& engine) {
  return static_cast<float>(engine.time().unscaledTime());
}

void SetActive(const platform::Ref<platform::SceneObject>& object, bool active) {
  if (platform::SceneObject* o = object.Get()) {
    o->SetActive(active);
  }
}

}  // namespace

void ScreenFitting::OnGameInit() {
  Premier::Instance().Create();
}

void ScreenFitting::Awake() {
  SetActive(loadingObj, true);
  // Keeps the screen alive across scene loads, so it can go on showing progress.
  engine().DontDestroyOnLoad(gameObject());
  Helper::mainLogicObj() = logicObj;
  if (platform::Text* caption = msgBoxBtn1Text.Get()) {
    caption->set_text("确定");
  }
  if (platform::Button* button = msgBoxBtn1.Get()) {
    // Holds a Ref instead of a bare pointer, so a click after this component is gone does nothing.
    button->onClick().Connect([self = platform::Ref<ScreenFitting>(this)] {
      if (ScreenFitting* s = self.Get()) {
        s->OnClickMsgBtn1();
      }
    });
  }
  if (!selfComps.empty()) {
    SetActive(selfComps[0], true);
  }
}

void ScreenFitting::OnEnable() {
  m_loadingPicChangeTime = UnscaledNow(engine());
}

// RunLogoPhase returns true in the frame that ends the logo, so picture rotation is already
// checked in that same frame.
void ScreenFitting::Update() {
  const float now = UnscaledNow(engine());
  if (!m_isInited && !RunLogoPhase(now)) {
    return;
  }
  RotatePicture(now);
}

bool ScreenFitting::RunLogoPhase(float now) {
  // Zero means the clock has not been started; the logo is timed from the first Update, not from
  // the creation of the object.
  if (m_initTime == 0) {
    m_initTime = now;
  }
  if (hasFadeLogo) {
    const float t = now - m_initTime;
    if (t < kLogoShownSeconds) {
      return false;
    }
    if (t < kLogoGoneSeconds) {
      platform::SceneObject* logo = selfComps.empty() ? nullptr : selfComps[0].Get();
      if (platform::Image* image = logo ? logo->GetComponent<platform::Image>() : nullptr) {
        platform::Color color = image->color();
        // Alpha falls in a straight line from 1 to 0 between 4.0 and 4.5 seconds: at t = 4.25 it
        // is 0.25 / 0.5 = 0.5.
        color.a =
            static_cast<float>((kLogoGoneSeconds - t) / (kLogoGoneSeconds - kLogoShownSeconds));
        image->set_color(color);
      }
      return false;
    }
  }
  if (!selfComps.empty()) {
    SetActive(selfComps[0], false);
  }
  // The background, bar and tips become active before the boot object does, so they are already
  // there when the controller starts to use them.
  for (std::size_t i = 1; i < selfComps.size(); ++i) {
    SetActive(selfComps[i], true);
  }
  if (++m_initCount >= 1) {
    m_isInited = true;
    SetActive(logicObj, true);
  }
  return true;
}

// Fewer than two names means nothing to rotate. With the last change at 10 and an interval of 3,
// the next falls in the first frame later than 13. The random choice may pick the same picture
// again.
void ScreenFitting::RotatePicture(float now) {
  if (loadingPicList.size() < 2 || !(now > m_loadingPicChangeTime + loadingPicChangeInterval)) {
    return;
  }
  // Stamped before the checks below, so a picture that cannot be loaded is tried and logged once
  // per interval, not in every frame.
  m_loadingPicChangeTime = now;
  static thread_local std::mt19937 random{std::random_device{}()};
  const std::string& name = loadingPicList[std::uniform_int_distribution<std::size_t>(
      0, loadingPicList.size() - 1)(random)];
  if (name.empty()) {
    return;
  }
  platform::SceneObject* background = selfComps.size() > 1 ? selfComps[1].Get() : nullptr;
  platform::RawImage* picture =
      background != nullptr ? background->GetComponent<platform::RawImage>() : nullptr;
  if (picture == nullptr) {
    return;
  }
  const std::string fileName = "image_" + name + ".png";
  HotResManager::Item* item = HotResManager::items_().Find(fileName);
  if (item == nullptr) {
    Helper::LogError("version里找不到" + fileName);
    return;
  }
  // The loaded bundle is kept on the item, so later rounds skip the disk. A copy in the persistent
  // folder takes precedence; the streaming assets serve when it is absent or fails to load.
  if (!item->ab) {
    const auto persistent = Runtime::Current().config().persistentDataPath / fileName;
    if (std::filesystem::exists(persistent)) {
      Helper::Log("persistentDataPath File Exists " + persistent.string());
      item->ab = resources::LoadBundleFile(persistent);
    }
    if (!item->ab) {
      item->ab = resources::LoadBundleFile(
          std::filesystem::path(HotResManager::FILE_STREAM_ASSET_PATH()) / fileName);
    }
  }
  if (!item->ab) {
    Helper::LogError("找不到替换的loading图片 " + name);
    return;
  }
  std::shared_ptr<const platform::Texture2D> texture;
  try {
    texture = item->ab->LoadAsset<platform::Texture2D>(name);
  } catch (const platform::AssetError& error) {
    // The texture stays null after this, so the message for a missing texture below is logged as
    // well.
    Helper::LogError("ScreenFitting cannot read loading picture " + name + ": " + error.what());
  }
  if (texture) {
    picture->set_texture(texture->name());
  } else {
    Helper::LogError("找不到Texture2D资源 " + name);
  }
}

void ScreenFitting::SetTipsText(const std::string& msg) {
  if (platform::Text* label = textLabel.Get()) {
    label->set_text(msg);
  }
}

void ScreenFitting::SetBarRate(double fRate) {
  if (platform::Slider* bar = loadingBar.Get()) {
    bar->set_value(static_cast<float>(fRate));
  }
}

void ScreenFitting::SetBarActive(bool isActive) {
  if (platform::Slider* bar = loadingBar.Get()) {
    bar->gameObject()->SetActive(isActive);
  }
}

// The path is searched from this object's transform; the result is null when the child or its Text
// is absent, and SetBarText then does nothing.
platform::Text* ScreenFitting::FindBarText() const {
  platform::Transform* child = transform()->Find("Sld_ProgressBar/Txt_BarTip");
  return child != nullptr ? child->gameObject()->GetComponent<platform::Text>() : nullptr;
}

void ScreenFitting::SetBarText(const std::string& msg) {
  if (platform::Text* text = FindBarText()) {
    text->set_text(msg);
  }
}

void ScreenFitting::ShowMsgBox(const std::string& msg, std::int32_t nType) {
  platform::SceneObject* box = msgBoxObj.Get();
  // A box already on screen keeps its message and its pending answer; the new request is dropped,
  // so callers must wait until the box is hidden.
  if (box == nullptr || box->activeSelf()) {
    return;
  }
  box->SetActive(true);
  if (platform::Text* text = msgBoxText.Get()) {
    text->set_text(msg);
  }
  // Zero means no answer yet and clears the one from the previous box; a click on the button sets
  // it to 1.
  m_nMsgBoxSel = 0;
  if (nType == 1 || nType == 2) {
    if (platform::Button* button = msgBoxBtn1.Get()) {
      button->gameObject()->SetActive(true);
    }
  }
}

void ScreenFitting::HideMsgBox() {
  SetActive(msgBoxObj, false);
}

// The answer is stored before the box is hidden. HideMsgBox alone leaves the answer as it was.
void ScreenFitting::OnClickMsgBtn1() {
  m_nMsgBoxSel = 1;
  HideMsgBox();
}

}  // namespace qorvale

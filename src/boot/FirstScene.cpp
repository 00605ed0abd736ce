/*
 * Builds the start scene in code: a camera, an inactive boot object and the loading screen that
 * later wakes it. RegisterFirstScene hands the engine a builder, which creates the boot object
 * first because BuildLoadingScreen needs its Bootstrap to link the two in both directions. The
 * small helpers create child objects and lay them out by anchors, so sizes follow the parent
 * rectangle. The screen's root stays inactive until every reference in ScreenFitting is filled in,
 * and activating it is the last step.
 */
#include "boot/FirstScene.h"

#include "boot/Bootstrap.h"
#include "boot/ScreenFitting.h"
#include "platform/engine/Transform.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Widgets.h"

namespace qorvale {

namespace {

// The active flag is the child's own; a child created active still stays hidden while its parent
// is inactive, as the message text does inside MsgBox.
platform::SceneObject* Child(platform::Engine& e, platform::SceneObject* parent, const char* name,
                             bool active) {
  platform::SceneObject* child = e.CreateObject(name, parent->transform());
  child->SetActive(active);
  return child;
}

// Places `object` against its parent's rectangle: between two anchors, grown by `size`,
// its centre `offset` from the anchors' centre.
void Place(platform::SceneObject* object, platform::Vector2 anchorMin, platform::Vector2 anchorMax,
           platform::Vector2 size, platform::Vector2 offset = {}) {
  auto* rect = object->AddComponent<platform::RectTransform>();
  rect->set_anchorMin(anchorMin);
  rect->set_anchorMax(anchorMax);
  rect->set_sizeDelta(size);
  rect->set_anchoredPosition(offset);
}

// Anchors on opposite corners with no extra size make the rectangle equal to the parent's at any
// size.
void Stretch(platform::SceneObject* object) {
  Place(object, {0, 0}, {1, 1}, {0, 0});
}

platform::Text* AddText(platform::SceneObject* object, int size, platform::TextAnchor alignment,
                        const platform::Color& color) {
  auto* text = object->AddComponent<platform::Text>();
  text->set_fontSize(size);
  text->set_alignment(alignment);
  text->set_color(color);
  return text;
}

platform::Image* AddImage(platform::SceneObject* object, const platform::Color& color) {
  auto* image = object->AddComponent<platform::Image>();
  image->set_color(color);
  return image;
}

// The boot object: the boot controller, inactive until the loading screen starts it.
Bootstrap* BuildBootObject(platform::Engine& e) {
  platform::SceneObject* boot = e.CreateObject(kBootObjectName);
  // Switched off before Bootstrap is added, so the controller cannot start here; ScreenFitting
  // activates this object through logicObj when the logo phase ends.
  boot->SetActive(false);
  return boot->AddComponent<Bootstrap>();
}

// The loading screen: logo, background picture, progress bar with its caption, tips line
// and the message box with its one button, laid out on a canvas relative to the screen so
// that any resolution shows it. Set up inactive, then started.
void BuildLoadingScreen(platform::Engine& e, Bootstrap* bootstrap) {
  using platform::TextAnchor;
  constexpr platform::Color kWhite{1, 1, 1, 1};
  platform::SceneObject* root = e.CreateObject("LoadingScreen");
  // ScreenFitting's Awake reads logicObj, loadingObj, selfComps and the button references, so the
  // root must not be active until they are assigned below.
  root->SetActive(false);
  root->AddComponent<platform::RectTransform>();
  root->AddComponent<platform::Canvas>()->FitScreen();
  platform::SceneObject* backdrop = Child(e, root, "Backdrop", true);
  Stretch(backdrop);
  AddImage(backdrop, {0.07f, 0.09f, 0.13f, 1});
  // Created hidden; ScreenFitting switches it on in Awake through loadingObj.
  platform::SceneObject* content = Child(e, root, "Content", false);
  Stretch(content);
  platform::SceneObject* logo = Child(e, root, "Logo", false);
  Place(logo, {0.5f, 0.5f}, {0.5f, 0.5f}, {520, 150});
  AddImage(logo, {0.15f, 0.34f, 0.6f, 1});
  platform::SceneObject* logoText = Child(e, logo, "Txt_Logo", true);
  Stretch(logoText);
  AddText(logoText, 72, TextAnchor::MiddleCenter, kWhite)->set_text("QORVALE");
  platform::SceneObject* background = Child(e, root, "Background", false);
  Stretch(background);
  // Has no texture yet; RotatePicture looks for this RawImage on the second entry of selfComps.
  background->AddComponent<platform::RawImage>();
  // This name and Txt_BarTip below form the path that FindBarText searches, so renaming either
  // means changing that path too.
  platform::SceneObject* bar = Child(e, root, "Sld_ProgressBar", false);
  // Equal vertical anchors give no height of their own, so the size supplies it: on a canvas 1000
  // wide the bar is 800 wide and 26 high.
  Place(bar, {0.1f, 0.12f}, {0.9f, 0.12f}, {0, 26});
  auto* slider = bar->AddComponent<platform::Slider>();
  platform::SceneObject* barTip = Child(e, bar, "Txt_BarTip", true);
  Stretch(barTip);
  AddText(barTip, 16, TextAnchor::MiddleCenter, kWhite);
  platform::SceneObject* tips = Child(e, root, "Txt_Tips", false);
  Place(tips, {0.1f, 0.18f}, {0.9f, 0.18f}, {0, 36});
  auto* tipsText = AddText(tips, 22, TextAnchor::MiddleCenter, {0.88f, 0.9f, 0.94f, 1});
  platform::SceneObject* box = Child(e, root, "MsgBox", false);
  Place(box, {0.5f, 0.5f}, {0.5f, 0.5f}, {640, 300});
  AddImage(box, {0.13f, 0.15f, 0.21f, 0.97f});
  platform::SceneObject* message = Child(e, box, "Txt_Msg", true);
  // In the 640 by 300 box the text covers heights 108 to 282, while the button, centred at 51 and
  // 56 high, covers 23 to 79, so they do not overlap.
  Place(message, {0.06f, 0.36f}, {0.94f, 0.94f}, {0, 0});
  auto* boxText = AddText(message, 24, TextAnchor::MiddleCenter, kWhite);
  // Stays hidden until ShowMsgBox is called with a type that shows the button.
  platform::SceneObject* button = Child(e, box, "Btn_OK", false);
  Place(button, {0.5f, 0.17f}, {0.5f, 0.17f}, {200, 56});
  AddImage(button, {0.22f, 0.52f, 0.88f, 1});
  auto* buttonComponent = button->AddComponent<platform::Button>();
  platform::SceneObject* captionObject = Child(e, button, "Txt_OK", true);
  Stretch(captionObject);
  auto* caption = AddText(captionObject, 24, TextAnchor::MiddleCenter, kWhite);

  auto* screen = root->AddComponent<ScreenFitting>();
  screen->logicObj = bootstrap->gameObject();
  screen->loadingObj = content;
  // The order matters: entry 0 is the logo, shown first and then hidden, entry 1 must carry the
  // RawImage, and everything after entry 0 is shown once the logo phase ends.
  screen->selfComps = {logo, background, bar, tips};
  screen->textLabel = tipsText;
  screen->loadingBar = slider;
  screen->msgBoxObj = box;
  screen->msgBoxText = boxText;
  screen->msgBoxBtn1 = buttonComponent;
  screen->msgBoxBtn1Text = caption;
  screen->hasFadeLogo = Runtime::Current().config().fadeLogo;
  bootstrap->loadingUI = screen;
  root->SetActive(true);
}

}  // namespace

void RegisterFirstScene(platform::Engine& engine) {
  engine.RegisterScene(kFirstSceneName, [](platform::Engine& e) {
    platform::SceneObject* camera = e.CreateObject("Main Camera");
    camera->set_tag("MainCamera");
    camera->AddComponent<platform::Camera>();
    BuildLoadingScreen(e, BuildBootObject(e));
  });
}

}  // namespace qorvale

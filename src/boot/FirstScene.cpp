#include "boot/FirstScene.h"

#include "boot/Bootstrap.h"
#include "boot/ScreenFitting.h"
#include "platform/engine/Transform.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/Widgets.h"

namespace qorvale {

namespace {

platform::SceneObject* Child(platform::Engine& e, platform::SceneObject* parent, const char* name,
                             bool active) {
  platform::SceneObject* child = e.CreateObject(name, parent->transform());
  child->SetActive(active);
  return child;
}

// The boot object: the boot controller, inactive until the loading screen starts it.
Bootstrap* BuildBootObject(platform::Engine& e) {
  platform::SceneObject* boot = e.CreateObject(kBootObjectName);
  boot->SetActive(false);
  return boot->AddComponent<Bootstrap>();
}

// The loading screen: logo, background picture, progress bar with its caption, tips line
// and the message box with its one button. Set up inactive, then started.
void BuildLoadingScreen(platform::Engine& e, Bootstrap* bootstrap) {
  platform::SceneObject* root = e.CreateObject("LoadingScreen");
  root->SetActive(false);
  platform::SceneObject* content = Child(e, root, "Content", false);
  platform::SceneObject* logo = Child(e, root, "Logo", false);
  logo->AddComponent<platform::Image>();
  platform::SceneObject* background = Child(e, root, "Background", false);
  background->AddComponent<platform::RawImage>();
  platform::SceneObject* bar = Child(e, root, "Sld_ProgressBar", false);
  auto* slider = bar->AddComponent<platform::Slider>();
  Child(e, bar, "Txt_BarTip", true)->AddComponent<platform::Text>();
  platform::SceneObject* tips = Child(e, root, "Txt_Tips", false);
  auto* tipsText = tips->AddComponent<platform::Text>();
  platform::SceneObject* box = Child(e, root, "MsgBox", false);
  auto* boxText = Child(e, box, "Txt_Msg", true)->AddComponent<platform::Text>();
  platform::SceneObject* button = Child(e, box, "Btn_OK", false);
  auto* buttonComponent = button->AddComponent<platform::Button>();
  auto* caption = Child(e, button, "Txt_OK", true)->AddComponent<platform::Text>();

  auto* screen = root->AddComponent<ScreenFitting>();
  screen->logicObj = bootstrap->gameObject();
  screen->loadingObj = content;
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

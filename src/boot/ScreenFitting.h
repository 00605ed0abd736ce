#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine/Component.h"
#include "platform/engine/SceneObject.h"
#include "platform/ui/Widgets.h"
#include "update/LoadingView.h"

namespace qorvale {

// The loading screen of the first scene: plays the logo, then shows the loading screen
// and starts the boot object; offers tips, a progress bar and a one-button message box
// to the boot and hot-update chain, and rotates the loading picture.
class ScreenFitting : public platform::Component, public update::LoadingView {
 public:
  void SetTipsText(const std::string& msg) override;
  void SetBarRate(double fRate) override;
  void SetBarActive(bool isActive);
  void SetBarText(const std::string& msg) override;
  // The bar's caption at "Sld_ProgressBar/Txt_BarTip", if the layout has one.
  platform::Text* FindBarText() const;
  void ShowMsgBox(const std::string& msg, std::int32_t nType) override;
  void HideMsgBox() override;
  std::int32_t GetMsgBoxSel() const override { return m_nMsgBoxSel; }
  bool IsShown() const override { return gameObject()->activeInHierarchy(); }
  void OnClickMsgBtn1();

  // Once, when the game starts, before the first scene loads.
  static void OnGameInit();

  const char* TypeName() const override { return "ScreenFitting"; }

  // Set by the scene layout.
  platform::Ref<platform::SceneObject> logicObj;
  platform::Ref<platform::SceneObject> loadingObj;
  std::vector<platform::Ref<platform::SceneObject>> selfComps;
  platform::Ref<platform::Text> textLabel;
  platform::Ref<platform::Slider> loadingBar;
  platform::Ref<platform::SceneObject> msgBoxObj;
  platform::Ref<platform::Text> msgBoxText;
  platform::Ref<platform::Button> msgBoxBtn1;
  platform::Ref<platform::Text> msgBoxBtn1Text;
  bool hasFadeLogo = true;
  std::vector<std::string> loadingPicList;
  float loadingPicChangeInterval = 3;

  bool m_isInited = false;
  std::int32_t m_initCount = 0;
  float m_initTime = 0;
  std::int32_t m_nMsgBoxSel = 0;
  float m_loadingPicChangeTime = 0;

  static constexpr double kLogoShownSeconds = 4.0;
  static constexpr double kLogoGoneSeconds = 4.5;

 protected:
  void Awake() override;
  void OnEnable() override;
  void Update() override;

 private:
  // False while the logo phase still holds this frame.
  bool RunLogoPhase(float now);
  void RotatePicture(float now);
};

}  // namespace qorvale

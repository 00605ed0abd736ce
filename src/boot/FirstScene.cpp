#include "boot/FirstScene.h"

#include "boot/Bootstrap.h"
#include "script/Helper.h"

namespace qorvale {

void RegisterFirstScene(platform::Engine& engine) {
  engine.RegisterScene(kFirstSceneName, [](platform::Engine& e) {
    platform::SceneObject* camera = e.CreateObject("Main Camera");
    camera->set_tag("MainCamera");
    camera->AddComponent<platform::Camera>();

    // The boot object waits inactive until it is started; its start-up hook runs then.
    platform::SceneObject* boot = e.CreateObject(kBootObjectName);
    boot->SetActive(false);
    boot->AddComponent<Bootstrap>();
    Helper::mainLogicObj() = boot;
    boot->SetActive(true);
  });
}

}  // namespace qorvale

#include "boot/Bootstrap.h"

#include "boot/LuaManager.h"
#include "boot/ScreenFitting.h"
#include "log/LogCenter.h"
#include "net/Premier.h"
#include "platform/lua/ScriptFramePump.h"
#include "platform/runtime/DateTime.h"
#include "platform/runtime/Runtime.h"
#include "platform/web/WebClient.h"
#include "script/Helper.h"

namespace qorvale {

Bootstrap::Bootstrap() {
  const auto& screen = Runtime::Current().engine().screen();
  m_nLastWidth = screen.width();
  m_nLastHeight = screen.height();
}

void Bootstrap::Awake() {
  auto& runtime = Runtime::Current();
  auto& web = platform::WebClient::Instance();
  web.set_connectTimeout(10);
  web.set_requestTimeout(300);
  web.set_beforeQuit([self = platform::Ref<Bootstrap>(this)] {
    const Bootstrap* bootstrap = self.Get();
    return bootstrap == nullptr || bootstrap->CanQuit();
  });
  sceneLoadedId_ = engine().sceneLoaded().Connect(
      [this](const platform::Scene& scene, platform::LoadSceneMode mode) {
        OnSceneLoaded(scene, mode);
      });
  RecordFirstGameTime();
  LogCenter::Create();
  if (runtime.settings().GetInt("ShowScreenLogTrace") > 0) {
    LogCenter::OpenTrace(LogTraceType::Screen);
  }
  engine().time().set_targetFrameRate(runtime.config().frameRate);
  engine().screen().set_sleepTimeout(platform::Screen::kNeverSleep);
  Helper::Log("开始运行游戏");
  engine().DontDestroyOnLoad(gameObject());
  if (runtime.config().hotUpdate) {
    StartHotUpdate();
    return;
  }
  LuaManager::Instance().Create();
  ShowTip("非热更版本，直接加载资源");
  Go();
}

void Bootstrap::RecordFirstGameTime() {
  auto& settings = Runtime::Current().settings();
  if (settings.GetString("FirstGameTime").empty()) {
    settings.SetString("FirstGameTime", std::to_string(platform::FileTimeNow()));
  }
}

void Bootstrap::ShowTip(const std::string& tip) {
  if (ScreenFitting* screen = loadingUI.Get()) {
    screen->SetTipsText(tip);
  }
}

void Bootstrap::StartHotUpdate() {
  ShowTip("开始加载服务器资源版本文件");
  Helper::LogError(
      "hot update is switched on, but this build has no update chain yet; set [update] "
      "hot_update = false to run the built-in scripts");
}

void Bootstrap::Go() {
  try {
    LuaManager::Instance().RunLuaFile("Main");
  } catch (const std::exception&) {
    launchFailed_ = true;
    throw;
  }
  auto& lua = LuaManager::Instance();
  gameObject()->AddComponent<lua::ScriptFramePump>(*lua.LuaState_());
  luafunc_update = lua.LuaState_()->GetFunction("Main_Update");
  luafunc_downloadFinish = lua.LuaState_()->GetFunction("Main_OnDownloadFinish");
  loading_over = true;
  lua.RunLuaFunction("Main_OnGameStart");
}

void Bootstrap::Update() {
  LogCenter::Update();
  if (luafunc_update) {
    luafunc_update.Call();
  }
  CheckScreenSize();
  Premier::Instance().ProcessNetMessage();
}

void Bootstrap::CheckScreenSize() {
  const auto& screen = engine().screen();
  if (screen.width() == m_nLastWidth && screen.height() == m_nLastHeight) {
    return;
  }
  if (LuaManager::Instance().LuaState_() != nullptr) {
    LuaManager::Instance().RunLuaFunction("Main_OnScreenSizeChanged");
  }
  m_nLastWidth = screen.width();
  m_nLastHeight = screen.height();
}

void Bootstrap::OnGUI() {
  LogCenter::OnGUI();
}

void Bootstrap::OnSceneLoaded(const platform::Scene& /*scene*/, platform::LoadSceneMode /*mode*/) {
  engine().UnloadUnusedAssets();
  engine().CollectGarbage();
  LuaManager::Instance().OnSceneLoaded();
  Helper::mainCam() = engine().mainCamera();
}

void Bootstrap::OnDestroy() {
  Premier::Instance().Destroy();
  LuaManager::Instance().Destroy();
  LogCenter::Release();
  engine().sceneLoaded().Disconnect(sceneLoadedId_);
}

}  // namespace qorvale

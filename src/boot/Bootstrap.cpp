/*
 * Takes the game from the boot object's activation to running scripts, then drives the per-frame
 * work. Awake wires up the services and either starts the version task or, without hot update,
 * creates the script state and calls Go at once. On the hot-update path, update_ calls back into
 * CheckLoading, which lets Go run when the catalogue is ready. Go runs Main and hands over to
 * StartScripts, which sets loading_over; from then on the gate stays shut and script reloads are
 * allowed.
 */
#include "boot/Bootstrap.h"

#include "boot/LuaManager.h"
#include "boot/ScreenFitting.h"
#include "core/SharedValues.h"
#include "core/ShellSettings.h"
#include "log/LogCenter.h"
#include "net/Premier.h"
#include "platform/lua/ScriptFramePump.h"
#include "platform/runtime/DateTime.h"
#include "platform/runtime/Runtime.h"
#include "platform/web/WebClient.h"
#include "script/Helper.h"
#include "sdk/SDK.h"

namespace qorvale {

// loadingUI is declared after update_ and so is not yet constructed here; the lambda reads it at
// each call, which also picks up a screen assigned later.
Bootstrap::Bootstrap()
    : update_(
          *this, device_, [this]() -> update::LoadingView* { return loadingUI.Get(); },
          [this] { CheckLoading(); }) {
  const auto& screen = Runtime::Current().engine().screen();
  m_nLastWidth = screen.width();
  m_nLastHeight = screen.height();
}

Bootstrap* Bootstrap::Find() {
  platform::SceneObject* object = core::Shared().mainLogicObj.Get();
  return object != nullptr ? object->GetComponent<Bootstrap>() : nullptr;
}

void Bootstrap::Awake() {
  auto& runtime = Runtime::Current();
  resources::SetLoaderHost(this);
  update_.MakeCurrent();
  auto& web = runtime.web();
  web.set_connectTimeout(10);
  web.set_requestTimeout(300);
  // The handler holds a Ref and not a bare this, so once the component is gone it answers true and
  // does not block quitting.
  web.set_beforeQuit([self = platform::Ref<Bootstrap>(this)] {
    const Bootstrap* bootstrap = self.Get();
    return bootstrap == nullptr || bootstrap->CanQuit();
  });
  sceneLoadedId_ = engine().sceneLoaded().Connect(
      [this](const platform::Scene& scene, platform::LoadSceneMode mode) {
        OnSceneLoaded(scene, mode);
      });
  if (gameObject()->GetComponent<SDK>() == nullptr) {
    gameObject()->AddComponent<SDK>();
  }
  RecordFirstGameTime();
  LogCenter::Create();
  if (core::Settings().dev) {
    WatchScripts();
  }
  if (runtime.settings().GetInt("ShowScreenLogTrace") > 0) {
    LogCenter::OpenTrace(LogTraceType::Screen);
  }
  engine().time().set_targetFrameRate(runtime.config().frameRate);
  engine().screen().set_sleepTimeout(platform::Screen::kNeverSleep);
  Helper::Log("开始运行游戏");
  engine().DontDestroyOnLoad(gameObject());
  if (HotResManager::UseHotBundle()) {
    Tips("开始加载服务器资源版本文件");
    StartTask(LoadVersionRemote(std::nullopt));
    return;
  }
  LuaManager::Instance().Create();
  ReportStep(2, "create lua state ok");
  Tips("非热更版本，直接加载资源");
  Go();
}

void Bootstrap::RecordFirstGameTime() {
  auto& settings = Runtime::Current().settings();
  // Written only while the stored text is empty, so later starts keep the time of the first one.
  if (settings.GetString("FirstGameTime").empty()) {
    settings.SetString("FirstGameTime", std::to_string(platform::FileTimeNow()));
  }
}

void Bootstrap::CheckLoading() {
  if (loading_over || !HotUpdateDone()) {
    return;
  }
  if (doc_) {
    SavePersistentManifest();
  }
  Tips("正在加载场景");
  try {
    HotResManager::Cache();
  } catch (const std::exception&) {
    // Set before the exception travels on, because loading_over is still false and this flag is
    // what tells callers that the launch failed.
    launchFailed_ = true;
    throw;
  }
  LuaManager::Instance().Create();
  ReportStep(2, "create lua state ok");
  engine().CollectGarbage();
  Go();
}

// Before the launch an entry never goes back from ready to pending: downloads only take
// entries without a copy, and packs are started only by running scripts. So the walk
// resumes where the last one stopped, and all calls together walk the catalogue once.
bool Bootstrap::HotUpdateDone() {
  const auto& entries = HotResManager::items_().inOrder();
  for (; checkLoadingCursor_ < entries.size(); ++checkLoadingCursor_) {
    const HotResManager::Item& item = *entries[checkLoadingCursor_];
    // An entry holds the gate while it has no path or is being unpacked; entries of packs not in
    // use are passed over. With entries 0 and 1 ready and 2 pending, the cursor stays at 2 and the
    // next call tests 2 first. An empty catalogue counts as done.
    if (HotResManager::IsUsePack(item.pack) &&
        (item.path == HotResManager::ePath::ePath_None ||
         item.zipStatus == HotResManager::eZipStatus::eZipStatus_Zipping)) {
      return false;
    }
  }
  return true;
}

void Bootstrap::Go() {
  ReportStep(3, "hot update ok");
  try {
    LuaManager::Instance().RunLuaFile("Main");
  } catch (const std::exception&) {
    launchFailed_ = true;
    throw;
  }
  ReportStep(4, "run main.lua ok");
  StartScripts();
  if (!lateUnZipList.empty()) {
    StartTask(LateUnZipFiles());
  }
}

void Bootstrap::StartScripts() {
  auto& lua = LuaManager::Instance();
  gameObject()->AddComponent<lua::ScriptFramePump>(*lua.LuaState_());
  luafunc_update = lua.LuaState_()->GetFunction("Main_Update");
  luafunc_downloadFinish = lua.LuaState_()->GetFunction("Main_OnDownloadFinish");
  // Set before Main_OnGameStart runs, so that a CheckLoading reached from the script returns at
  // once and does not launch a second time.
  loading_over = true;
  lua.RunLuaFunction("Main_OnGameStart");
}

// At the start of a frame, so that no component of the old state is running when it goes.
void Bootstrap::WatchScripts() {
  scriptWatch_.emplace(DevelopmentScripts(Runtime::Current()));
  Helper::Log("development run: scripts from " + scriptWatch_->folder().string() +
              ", made anew when they change");
  scriptWatchId_ = engine().frame().Add(platform::FramePhase::Poll, [this] {
    // Waiting for loading_over keeps a reload from creating a script state before the first launch
    // has finished.
    if (loading_over && scriptWatch_->Poll(engine().time().realtimeSinceStartup())) {
      ReloadScripts();
    }
  });
}

void Bootstrap::ReloadScripts() {
  Helper::Log("scripts changed: the script state is made anew and Main runs again");
  if (auto* pump = gameObject()->GetComponent<lua::ScriptFramePump>()) {
    // The pump was built on the old state and the two function references come from it, so all
    // three go before Create replaces that state. StartScripts makes them again.
    engine().DestroyImmediate(pump);
  }
  luafunc_update.Release();
  luafunc_downloadFinish.Release();
  auto& lua = LuaManager::Instance();
  lua.Create();
  try {
    lua.RunLuaFile("Main");
  } catch (const std::exception& error) {
    Helper::LogError(std::string("Main failed after the change; fix it and save again: ") +
                     error.what());
    // loading_over stays true, so polling goes on and the next saved change tries again; meanwhile
    // Update skips the released luafunc_update.
    return;
  }
  StartScripts();
}

void Bootstrap::Update() {
  LogCenter::Update();
  if (luafunc_update) {
    luafunc_update.Call();
  }
  if (!SDK::escapeUp() && engine().input().GetKeyUp(platform::KeyCode::Escape)) {
    SDK::exit();
  }
  CheckScreenSize();
  Helper::UpdateModelPoolObj();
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
  // Stored even when there is no script state yet, so a change made before then is not reported
  // later. Going from 1280x720 to 720x1280 calls the script once, and the next frame finds equal
  // sizes.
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

// Undoes what Awake registered. The frame hook and the scene handler both capture this, so leaving
// either connected would let it run on a destroyed component.
void Bootstrap::OnDestroy() {
  engine().frame().Remove(scriptWatchId_);
  Premier::Instance().Destroy();
  LuaManager::Instance().Destroy();
  LogCenter::Release();
  engine().sceneLoaded().Disconnect(sceneLoadedId_);
  update_.Retire();
  resources::ClearLoaderHost(this);
}

}  // namespace qorvale

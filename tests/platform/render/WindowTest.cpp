// The window on a virtual X server started by the test, driven by xdotool like a user.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "boot/FirstScene.h"
#include "boot/ScreenFitting.h"
#include "platform/engine/Component.h"
#include "platform/engine/Transform.h"
#include "platform/render/RenderTestSupport.h"
#include "platform/render/Renderer.h"
#include "platform/ui/RectTransform.h"
#include "platform/window/Window.h"
#include "support/ChildProcess.h"
#include "support/ShellFixture.h"

extern char** environ;

namespace qorvale {
namespace {

using platform::window::Window;
using platform::window::WindowError;

// An Xvfb of its own on a display number it picks (-displayfd), for the whole suite.
class VirtualDisplay {
 public:
  static std::optional<std::string> Start() {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) {
      return std::nullopt;
    }
    int fds[2];
    if (pipe(fds) != 0) {
      return std::nullopt;
    }
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", fd,   "-screen", "0",
                                     "1280x800x24",   "-nolisten",  "tcp"};
    std::vector<char*> argv;
    for (std::string& a : args) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
      close(fds[0]);
      return std::nullopt;
    }
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&wait, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
      number += c;
    }
    close(fds[0]);
    if (number.empty()) {
      Stop();
      return std::nullopt;
    }
    return ":" + number;
  }

  static void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
  }

 private:
  static inline pid_t pid_ = 0;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Remembers whether Escape was released on any frame.
class EscapeWatch : public platform::Component {
 public:
  bool released = false;

 protected:
  void Update() override {
    released = released || engine().input().GetKeyUp(platform::KeyCode::Escape);
  }
};

// Remembers where the engine's pointer was pressed.
class PressWatch : public platform::Component {
 public:
  std::vector<platform::Vector2> presses;

 protected:
  void Update() override {
    for (const platform::PointerEvent& event : engine().input().pointerEvents()) {
      if (event.action == platform::PointerAction::Press) {
        presses.push_back(event.position);
      }
    }
  }
};

class WindowTest : public testing::ShellFixture {
 protected:
  static void SetUpTestSuite() { display_ = VirtualDisplay::Start(); }
  static void TearDownTestSuite() { VirtualDisplay::Stop(); }

  WindowTest() {
    engine().screen().SetResolution(640, 360);
    engine().time().set_targetFrameRate(10);
    RegisterFirstScene(engine());
    engine().LoadScene(kFirstSceneName);
    screen = engine().Find("LoadingScreen")->GetComponent<ScreenFitting>();
    screen->logicObj = nullptr;
    screen->hasFadeLogo = false;
  }

  // Runs `xdotool args...` on the test's display.
  testing::ChildRun Xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), {"env", "DISPLAY=" + *display_, "xdotool"});
    return testing::RunChild(args);
  }

  // Frames, a few milliseconds of real time apart so the X server's events arrive, until
  // `done` or `seconds` have passed.
  template <class F>
  bool FramesUntil(F&& done, double seconds = 5) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      engine().Tick();
      if (done()) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The id of the window xdotool finds by its title.
  std::string WindowId(const std::string& title) {
    const testing::ChildRun found = Xdotool({"search", "--sync", "--name", title});
    EXPECT_EQ(found.exitCode, 0) << found.err;
    return found.out.substr(0, found.out.find('\n'));
  }

  static inline std::optional<std::string> display_;
  ScreenFitting* screen = nullptr;
};

TEST_F(WindowTest, WithoutADisplayItFailsWithAClearMessage) {
  const ScopedEnv noX("DISPLAY", nullptr);
  const ScopedEnv noWayland("WAYLAND_DISPLAY", nullptr);
  try {
    Window window(engine(), *runtime->renderer(), "qorvale");
    FAIL() << "a window opened without a display";
  } catch (const WindowError& error) {
    EXPECT_STREQ(error.what(), "no display to open a window on (DISPLAY is not set)");
  }
  EXPECT_FALSE(engine().screen().screenWanted());
}

TEST_F(WindowTest, AClickOnTheMessageBoxButtonAnswersItAndEscapeReachesTheGame) {
  if (!display_) {
    GTEST_SKIP() << "Xvfb is not installed (/usr/bin/Xvfb): no display to test the window on";
  }
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/xdotool"))
      << "xdotool is missing (scripts/install-deps.sh installs it)";
  const ScopedEnv x("DISPLAY", display_->c_str());
  Window window(engine(), *runtime->renderer(), "qorvale window test");
  auto* escape = engine().CreateObject("Watch")->AddComponent<EscapeWatch>();
  screen->ShowMsgBox("Tap the button", 1);
  ASSERT_TRUE(FramesUntil([&] { return window.width() > 0; }));
  EXPECT_TRUE(engine().screen().screenWanted());

  // The button's centre on the screen (y up), then in the window (y down, same scale).
  const auto corners =
      screen->msgBoxBtn1->gameObject()->GetComponent<platform::RectTransform>()->GetWorldCorners();
  const float sx = (corners[0].x + corners[2].x) / 2;
  const float sy = (corners[0].y + corners[2].y) / 2;
  const std::string wx = std::to_string(static_cast<int>(sx * window.width() / 640));
  const std::string wy = std::to_string(static_cast<int>((360 - sy) * window.height() / 360));
  const std::string id = WindowId("qorvale window test");
  // Nowhere near the button first: nothing is answered.
  ASSERT_EQ(Xdotool({"mousemove", "--window", id, "5", "5", "click", "1"}).exitCode, 0);
  FramesUntil([] { return false; }, 0.5);
  EXPECT_EQ(screen->GetMsgBoxSel(), 0);

  const testing::ChildRun click = Xdotool({"mousemove", "--window", id, wx, wy, "click", "1"});
  ASSERT_EQ(click.exitCode, 0) << click.err;
  EXPECT_TRUE(FramesUntil([&] { return screen->GetMsgBoxSel() == 1; }));
  EXPECT_FALSE(screen->msgBoxObj->activeSelf());

  ASSERT_EQ(Xdotool({"key", "--window", id, "Escape"}).exitCode, 0);
  EXPECT_TRUE(FramesUntil([&] { return escape->released; }));
}

TEST_F(WindowTest, AClickReachesAButtonThroughTheEnginesPointerScaledToTheScreenWithYUp) {
  if (!display_) {
    GTEST_SKIP() << "Xvfb is not installed (/usr/bin/Xvfb): no display to test the window on";
  }
  const ScopedEnv x("DISPLAY", display_->c_str());
  Window window(engine(), *runtime->renderer(), "qorvale pointer test");
  // The window opened at 640×360; a screen of half that shows at twice its size.
  engine().screen().SetResolution(320, 180);
  auto* watch = engine().CreateObject("Watch")->AddComponent<PressWatch>();
  // A button near the top left of the screen: 40×20 pixels from (20, 140) up, y up.
  platform::SceneObject* object =
      testing::Placed(engine(), testing::MakeCanvas(engine()), {0, 0}, {0, 0}, "Button");
  auto* rect = object->GetComponent<platform::RectTransform>();
  rect->set_pivot({0, 0});
  rect->set_sizeDelta({40, 20});
  rect->set_anchoredPosition({20, 140});
  object->AddComponent<platform::Image>();
  int clicks = 0;
  object->AddComponent<platform::Button>()->onClick().AddListener([&clicks] { ++clicks; });
  ASSERT_TRUE(FramesUntil([&] { return window.width() > 0; }));
  ASSERT_EQ(window.width(), 640);

  const std::string id = WindowId("qorvale pointer test");
  // The screen point (40, 150) is the window point (80, (180 - 150) * 2).
  ASSERT_EQ(Xdotool({"mousemove", "--window", id, "80", "60", "click", "1"}).exitCode, 0);
  EXPECT_TRUE(FramesUntil([&] { return clicks == 1; }));
  ASSERT_FALSE(watch->presses.empty());
  EXPECT_NEAR(watch->presses.front().x, 40, 1);
  EXPECT_NEAR(watch->presses.front().y, 150, 1);
  // The same place on the screen's other half in y, where the button is not.
  ASSERT_EQ(Xdotool({"mousemove", "--window", id, "80", "300", "click", "1"}).exitCode, 0);
  FramesUntil([] { return false; }, 0.5);
  EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace qorvale

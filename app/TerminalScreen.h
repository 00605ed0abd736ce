#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/engine/Engine.h"
#include "platform/engine/Object.h"

namespace qorvale {
class Bootstrap;
class ScreenFitting;
}  // namespace qorvale

namespace qorvale::app {

// How rich-text colours reach the terminal.
enum class ColorMode { None, Palette256, TrueColor };

// What the loading screen shows; a hidden bar is unset, a hidden text empty.
struct StatusLine {
  std::optional<float> barValue;
  std::string tip;
  std::string barText;
};

// Rich text for a terminal: colour tags ("<color=#RRGGBB>...</color>" and the short
// "[RRGGBB]...[-]", either closed or not) become ANSI colours (dropped with ColorMode::None),
// bold, italic and size tags are dropped, control characters are removed so that text from
// scripts or servers cannot move the cursor, and invalid UTF-8 becomes U+FFFD. Line breaks
// and tabs become spaces unless `keepLineBreaks`. With `columns` of 0 or more the text is
// cut at that many display columns, never inside a character.
std::string RenderRichText(std::string_view text, ColorMode color, int columns = -1,
                           bool keepLineBreaks = false);

// The status line for a terminal `columns` wide: the bar with its value in percent, the
// tip and the bar text, each left out when hidden or empty; cut to `columns`.
std::string RenderStatusLine(const StatusLine& line, ColorMode color, int columns);

// The terminal the shell prints to and reads Enter from (the process's own, or a fake).
class TerminalIo {
 public:
  virtual ~TerminalIo() = default;
  virtual void Write(std::string_view bytes) = 0;
  virtual int Columns() = 0;
  // Line ends typed since the last call; never blocks.
  virtual int TakeEnters() = 0;
  // Whether typed line ends were echoed to the output, each moving the cursor down a line.
  virtual bool EchoesInput() = 0;
};

struct TerminalOptions {
  bool statusLine = false;  // the output is a terminal that redraws a line in place
  bool readsEnter = false;  // Enter typed on the input answers the message box
  bool assumeYes = false;   // answer every message box as soon as it opens
  ColorMode color = ColorMode::None;
};

// Options for the process's stderr and stdin (terminal or not, TERM, NO_COLOR, COLORTERM).
TerminalOptions DetectTerminalOptions(bool assumeYes);
// The process's stderr for output and stdin for Enter.
std::unique_ptr<TerminalIo> OpenStdioTerminal();

// The output side: lines printed on any thread go above the live status line, which is
// drawn again below them. Outlives the runtime so that its last log lines still print.
class Terminal {
 public:
  Terminal(TerminalIo& io, TerminalOptions options) : io_(io), options_(options) {}
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal() { ClearStatus(); }

  const TerminalOptions& options() const { return options_; }
  TerminalIo& io() { return io_; }

  // Any thread. `text` is one or more whole lines.
  void Print(std::string_view text);
  // Main thread. Draws `line` in place of the current status line; false when it was the
  // line already shown.
  bool ShowStatus(const std::string& line);
  void ClearStatus();
  // The cursor went down `lines` lines because typed input was echoed: go back up over it.
  void ForgetEchoedLines(int lines);

 private:
  TerminalIo& io_;
  const TerminalOptions options_;
  std::mutex lock_;  // taken inside the console's output lock, never around a log call
  std::string status_;
};

// Shows the loading screen on a terminal: the status line while it is up, each message
// box as it opens, and answers the box with Enter or --assume-yes. Reads only the loading
// screen's public widgets, once per frame from the engine's frame pollers.
class TerminalScreen {
 public:
  // Least time between two redraws of the status line.
  static constexpr double kRedrawSeconds = 0.2;

  TerminalScreen(platform::Engine& engine, Terminal& terminal, platform::Ref<ScreenFitting> screen,
                 platform::Ref<Bootstrap> bootstrap);
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;
  ~TerminalScreen();

  void Poll();

 private:
  void PollMessageBox(int enters);
  void AnnounceMessageBox(const ScreenFitting& screen, bool answerable);
  void PollStatusLine();
  StatusLine ReadStatusLine(ScreenFitting& screen) const;

  platform::Engine& engine_;
  Terminal& terminal_;
  platform::Ref<ScreenFitting> screen_;
  platform::Ref<Bootstrap> bootstrap_;
  platform::FrameSystems::Id pollerId_ = 0;
  double nextDraw_ = 0;
  bool boxOpen_ = false;
  std::string boxText_;
};

}  // namespace qorvale::app

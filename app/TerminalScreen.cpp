/*
 * Draws the loading screen on a text terminal and lets the user answer its message box there. Once
 * per frame the poller takes typed Enters, handles the message box, then refreshes the status line
 * from the visible widgets. Widget text passes through a renderer that interprets colour tags,
 * drops control characters and counts display columns, so the result fits the line. Terminal
 * remembers the status line last drawn and, under its lock, moves it below anything printed. The
 * real terminal is reached through the TerminalIo interface, here by way of stderr and stdin.
 */
#include "app/TerminalScreen.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <utility>
#include <vector>

#include "boot/Bootstrap.h"
#include "boot/ScreenFitting.h"
#include "platform/engine/Transform.h"
#include "platform/ui/Widgets.h"

namespace qorvale::app {

namespace {

constexpr std::string_view kClearLine = "\r\x1b[K";
constexpr int kBarCells = 20;
constexpr std::string_view kPartSeparator = "  ";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// One decoding step: `length` is the number of bytes to skip, and is at least 1 even for invalid
// input, so a caller's loop moves on.
struct CodePoint {
  char32_t value;
  std::size_t length;
  bool valid;
};

// Needs `at` to be inside `text`. The lead byte gives the length and its payload bits, and each
// following byte adds six more: E2 82 AC goes 0x2, 0x82, 0x20AC. An error consumes a single byte,
// so decoding picks up again at the next valid lead byte.
CodePoint DecodeUtf8(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    return {lead, 1, true};
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return {0xFFFD, 1, false};
  }
  if (at + length > text.size()) {
    return {0xFFFD, 1, false};
  }
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) {
      return {0xFFFD, 1, false};
    }
    value = (value << 6) | (next & 0x3F);
  }
  // `least` rejects overlong forms, such as C0 80 for 0, which could otherwise smuggle in a
  // character under a second spelling. Surrogates and values past U+10FFFF are not characters
  // either.
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return {0xFFFD, 1, false};
  }
  return {value, length, true};
}

// Both ends are included. The tables of ranges must stay sorted and free of overlaps, because
// InRanges does a binary search on `first`.
struct Range {
  char32_t first;
  char32_t last;
};

// Combining marks, zero-width spaces and joiners, direction marks and variation selectors.
constexpr std::array kZeroWidth = {
    Range{0x0300, 0x036F},   Range{0x0483, 0x0489}, Range{0x0591, 0x05BD}, Range{0x0610, 0x061A},
    Range{0x064B, 0x065F},   Range{0x1AB0, 0x1AFF}, Range{0x1DC0, 0x1DFF}, Range{0x200B, 0x200F},
    Range{0x202A, 0x202E},   Range{0x2060, 0x206F}, Range{0x20D0, 0x20FF}, Range{0x302A, 0x302D},
    Range{0x3099, 0x309A},   Range{0xFE00, 0xFE0F}, Range{0xFE20, 0xFE2F}, Range{0xFEFF, 0xFEFF},
    Range{0xE0000, 0xE0FFF},
};

// East Asian wide and full-width characters, and the emoji shown two columns wide.
constexpr std::array kWide = {
    Range{0x1100, 0x115F},   Range{0x231A, 0x231B},   Range{0x2329, 0x232A},
    Range{0x23E9, 0x23EC},   Range{0x23F0, 0x23F0},   Range{0x23F3, 0x23F3},
    Range{0x25FD, 0x25FE},   Range{0x2614, 0x2615},   Range{0x2648, 0x2653},
    Range{0x267F, 0x267F},   Range{0x2693, 0x2693},   Range{0x26A1, 0x26A1},
    Range{0x26AA, 0x26AB},   Range{0x26BD, 0x26BE},   Range{0x26C4, 0x26C5},
    Range{0x26CE, 0x26CE},   Range{0x26D4, 0x26D4},   Range{0x26EA, 0x26EA},
    Range{0x26F2, 0x26F3},   Range{0x26F5, 0x26F5},   Range{0x26FA, 0x26FA},
    Range{0x26FD, 0x26FD},   Range{0x2705, 0x2705},   Range{0x270A, 0x270B},
    Range{0x2728, 0x2728},   Range{0x274C, 0x274C},   Range{0x274E, 0x274E},
    Range{0x2753, 0x2755},   Range{0x2757, 0x2757},   Range{0x2795, 0x2797},
    Range{0x27B0, 0x27B0},   Range{0x27BF, 0x27BF},   Range{0x2B1B, 0x2B1C},
    Range{0x2B50, 0x2B50},   Range{0x2B55, 0x2B55},   Range{0x2E80, 0x303E},
    Range{0x3041, 0x33FF},   Range{0x3400, 0x4DBF},   Range{0x4E00, 0x9FFF},
    Range{0xA000, 0xA4CF},   Range{0xA960, 0xA97F},   Range{0xAC00, 0xD7A3},
    Range{0xF900, 0xFAFF},   Range{0xFE10, 0xFE19},   Range{0xFE30, 0xFE6F},
    Range{0xFF00, 0xFF60},   Range{0xFFE0, 0xFFE6},   Range{0x16FE0, 0x16FE4},
    Range{0x17000, 0x18AFF}, Range{0x1B000, 0x1B2FF}, Range{0x1F004, 0x1F004},
    Range{0x1F0CF, 0x1F0CF}, Range{0x1F18E, 0x1F18E}, Range{0x1F191, 0x1F19A},
    Range{0x1F200, 0x1F251}, Range{0x1F300, 0x1F64F}, Range{0x1F680, 0x1F6FF},
    Range{0x1F900, 0x1F9FF}, Range{0x1FA70, 0x1FAFF}, Range{0x20000, 0x2FFFD},
    Range{0x30000, 0x3FFFD},
};

// Finds the first range that starts after `value`; only the one before it can hold the value. In
// kWide, 0x303F lands before the range starting at 0x3041, and the previous one ends at 0x303E, so
// the answer is false.
template <std::size_t N>
bool InRanges(const std::array<Range, N>& ranges, char32_t value) {
  const auto it = std::upper_bound(ranges.begin(), ranges.end(), value,
                                   [](char32_t v, const Range& r) { return v < r.first; });
  return it != ranges.begin() && value <= std::prev(it)->last;
}

// Zero width is tested first because the tables overlap: the marks 0x302A to 0x302D also lie
// inside the wide range 0x2E80 to 0x303E.
int ColumnWidth(char32_t value) {
  if (InRanges(kZeroWidth, value)) {
    return 0;
  }
  return InRanges(kWide, value) ? 2 : 1;
}

// C0 and C1 controls and DEL: dropped, so no text can send a terminal command.
bool IsControl(char32_t value) {
  return value < 0x20 || (value >= 0x7F && value <= 0x9F);
}

struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
  bool operator==(const Rgb&) const = default;
};

// The colour names the engine's rich text knows.
constexpr std::array<std::pair<std::string_view, Rgb>, 22> kColorNames = {{
    {"aqua", {0, 255, 255}},        {"black", {0, 0, 0}},      {"blue", {0, 0, 255}},
    {"brown", {165, 42, 42}},       {"cyan", {0, 255, 255}},   {"darkblue", {0, 0, 160}},
    {"fuchsia", {255, 0, 255}},     {"green", {0, 128, 0}},    {"grey", {128, 128, 128}},
    {"lightblue", {173, 216, 230}}, {"lime", {0, 255, 0}},     {"magenta", {255, 0, 255}},
    {"maroon", {128, 0, 0}},        {"navy", {0, 0, 128}},     {"olive", {128, 128, 0}},
    {"orange", {255, 165, 0}},      {"purple", {128, 0, 128}}, {"red", {255, 0, 0}},
    {"silver", {192, 192, 192}},    {"teal", {0, 128, 128}},   {"white", {255, 255, 255}},
    {"yellow", {255, 255, 0}},
}};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// RRGGBB or RRGGBBAA; the alpha has no terminal form.
std::optional<Rgb> ParseHexColor(std::string_view digits) {
  // The length check also keeps `digits[i + 1]` in range, as both accepted lengths are even.
  // "FF8000" gives 255, 128, 0; with eight digits the last pair must still be valid hex, though
  // its value is dropped.
  if (digits.size() != 6 && digits.size() != 8) {
    return std::nullopt;
  }
  std::array<int, 4> bytes{};
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int high = HexDigit(digits[i]);
    const int low = HexDigit(digits[i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    bytes[i / 2] = high * 16 + low;
  }
  return Rgb{bytes[0], bytes[1], bytes[2]};
}

// Takes the value with or without double quotes, as "#" and hex digits or as a name. Names match
// exactly, in lower case.
std::optional<Rgb> ParseColor(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  if (!value.empty() && value.front() == '#') {
    return ParseHexColor(value.substr(1));
  }
  for (const auto& [name, rgb] : kColorNames) {
    if (name == value) {
      return rgb;
    }
  }
  return std::nullopt;
}

// None means the text is no tag and is shown as it stands. Format tags are recognised only so that
// they can be removed.
enum class TagKind { None, OpenColor, CloseColor, Format };

// `length` covers the brackets too, so the caller can skip the whole tag; `color` has meaning only
// for OpenColor.
struct Tag {
  TagKind kind = TagKind::None;
  std::size_t length = 0;
  Rgb color;
};

// The short form of colour tags that the loading screen's labels read too: "[RRGGBB]" (or
// "[RRGGBBAA]") starts a colour and "[-]" ends it. Like "<color=...>", a colour that is
// never ended lasts to the end of the text.
Tag ParseBracketTag(std::string_view text, std::size_t at) {
  // Ten characters hold the longest form, eight digits and two brackets. `close` is counted from
  // `at`: for "[FF0000]" it is 7, the inner text is 6 long and the tag 8.
  constexpr std::size_t kLongestTag = 10;
  const std::size_t close = text.substr(at, kLongestTag).find(']');
  if (close == std::string_view::npos) {
    return {};
  }
  const std::string_view inner = text.substr(at + 1, close - 1);
  const std::size_t length = close + 1;
  if (inner == "-") {
    return {TagKind::CloseColor, length, {}};
  }
  if (const auto color = ParseHexColor(inner)) {
    return {TagKind::OpenColor, length, *color};
  }
  return {};
}

// The tag starting at text[at] ('<' or '['), if it is one the engine's rich text knows;
// anything else stays as text, as it does on the device.
Tag ParseTag(std::string_view text, std::size_t at) {
  if (text[at] == '[') {
    return ParseBracketTag(text, at);
  }
  // Unlike in ParseBracketTag, `close` is an index into the whole text here. The limit keeps a
  // stray '<' from pairing with a '>' far away.
  constexpr std::size_t kLongestTag = 32;
  const std::size_t close = text.find('>', at);
  if (close == std::string_view::npos || close - at > kLongestTag) {
    return {};
  }
  const std::string_view inner = text.substr(at + 1, close - at - 1);
  // A second '<' means the first one was plain text. In "1 < 2 <b>" the first stays visible and
  // the second is then parsed as a tag of its own.
  if (inner.find('<') != std::string_view::npos) {
    return {};
  }
  const std::size_t length = close - at + 1;
  if (inner == "/color") {
    return {TagKind::CloseColor, length, {}};
  }
  if (inner.starts_with("color=")) {
    if (const auto color = ParseColor(inner.substr(6))) {
      return {TagKind::OpenColor, length, *color};
    }
    return {};
  }
  if (inner == "b" || inner == "/b" || inner == "i" || inner == "/i" || inner == "/size") {
    return {TagKind::Format, length, {}};
  }
  if (inner.starts_with("size=") && inner.size() > 5 &&
      inner.find_first_not_of("0123456789.", 5) == std::string_view::npos) {
    return {TagKind::Format, length, {}};
  }
  return {};
}

// Nearest colour of the xterm 6x6x6 cube.
int PaletteIndex(const Rgb& rgb) {
  const auto level = [](int v) { return v < 48 ? 0 : (v < 115 ? 1 : (v - 35) / 40); };
  return 16 + 36 * level(rgb.r) + 6 * level(rgb.g) + level(rgb.b);
}

// Writes visible text into a width budget, switching colours only right before the text
// that needs them, so a cut never leaves a colour open.
class Renderer {
 public:
  // A negative `columns` means no limit; 0 leaves no room for visible text.
  Renderer(ColorMode color, int columns) : color_(color), columns_(columns) {}

  // Starts a part of the status line: the separator goes before its first visible text.
  void BeginPart() {
    // Colours left open by one part must not leak into the next. The separator waits for visible
    // text, so an empty part adds no gap.
    colors_.clear();
    separatorPending_ = anyVisible_;
  }

  // Tags change only the colour stack; nothing is written until a visible character arrives. In
  // "[FF0000]a[00FF00]b[-]c" the closing tag uncovers red again for the c. A closing tag with no
  // open colour is dropped without effect.
  void Append(std::string_view text, bool keepLineBreaks) {
    for (std::size_t at = 0; at < text.size() && !full_;) {
      if (text[at] == '<' || text[at] == '[') {
        if (const Tag tag = ParseTag(text, at); tag.kind != TagKind::None) {
          if (tag.kind == TagKind::OpenColor) {
            colors_.push_back(tag.color);
          } else if (tag.kind == TagKind::CloseColor && !colors_.empty()) {
            colors_.pop_back();
          }
          at += tag.length;
          continue;
        }
      }
      // A raw control byte such as 0x9B is invalid UTF-8 and becomes the replacement character,
      // while its encoded form C2 9B is dropped by IsControl. An escape sequence loses its ESC,
      // and the rest shows as harmless text.
      const CodePoint cp = DecodeUtf8(text, at);
      const std::string_view bytes =
          cp.valid ? text.substr(at, cp.length) : std::string_view(kReplacement);
      at += cp.length;
      // A kept line break bypasses Put, so it takes no column and triggers neither a colour change
      // nor a separator.
      if (cp.value == '\n' && keepLineBreaks) {
        out_ += '\n';
      } else if (cp.value == '\n' || cp.value == '\t' || cp.value == 0x2028 || cp.value == 0x2029) {
        Put(" ", 1);
      } else if (!IsControl(cp.value)) {
        Put(bytes, ColumnWidth(cp.value));
      }
    }
  }

  // Restores the default foreground if a colour is still active. The output is moved out, so this
  // is the renderer's last call.
  std::string Finish() {
    if (shown_) {
      out_ += "\x1b[39m";
    }
    return std::move(out_);
  }

 private:
  // The single way visible characters reach the output. The first one that does not fit sets
  // `full_`, which stops everything after it, even narrower text: with 4 of 5 columns used, a wide
  // character ends the line at 4. A combining mark still fits when the budget is used up, since
  // its width is 0.
  void Put(std::string_view bytes, int width) {
    if (separatorPending_) {
      // The flag is cleared before the nested call, which would otherwise recurse without end. The
      // colour stack is set aside so that the separator is drawn in the default colour.
      separatorPending_ = false;
      const std::vector<Rgb> colors = std::exchange(colors_, {});
      Put(kPartSeparator, static_cast<int>(kPartSeparator.size()));
      colors_ = colors;
    }
    if (full_ || (columns_ >= 0 && used_ + width > columns_)) {
      full_ = true;
      return;
    }
    SyncColor();
    out_ += bytes;
    used_ += width;
    anyVisible_ = true;
  }

  void SyncColor() {
    if (color_ == ColorMode::None) {
      return;
    }
    const std::optional<Rgb> wanted =
        colors_.empty() ? std::nullopt : std::optional<Rgb>(colors_.back());
    // `shown_` is the colour the terminal has now, so a run of characters in one colour costs one
    // escape sequence.
    if (wanted == shown_) {
      return;
    }
    if (!wanted) {
      out_ += "\x1b[39m";
    } else if (color_ == ColorMode::TrueColor) {
      out_ += fmt::format("\x1b[38;2;{};{};{}m", wanted->r, wanted->g, wanted->b);
    } else {
      out_ += fmt::format("\x1b[38;5;{}m", PaletteIndex(*wanted));
    }
    shown_ = wanted;
  }

  const ColorMode color_;
  const int columns_;
  int used_ = 0;
  bool full_ = false;
  bool anyVisible_ = false;
  bool separatorPending_ = false;
  std::vector<Rgb> colors_;
  std::optional<Rgb> shown_;
  std::string out_;
};

std::string ProgressBar(float value) {
  // The comparison is false for NaN, which therefore counts as 0, as negative values do; values
  // above 1 are capped.
  const double rate = value >= 0 ? std::min(static_cast<double>(value), 1.0) : 0.0;
  // Whole percents rounded down (100% only when done); the small bias absorbs float error.
  const int percent = static_cast<int>(std::floor(rate * 100.0 + 1e-3));
  // A float 0.57 times 100 falls just below 57, and the bias brings it back to 57. That fills 57 *
  // 20 / 100 = 11 of the 20 cells, and the whole bar is 27 columns wide.
  const int filled = percent * kBarCells / 100;
  return fmt::format("[{}{}] {:>3}%", std::string(static_cast<std::size_t>(filled), '#'),
                     std::string(static_cast<std::size_t>(kBarCells - filled), '.'), percent);
}

class StdioTerminal final : public TerminalIo {
 public:
  void Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      // write() may take fewer bytes than offered, so the loop goes on with the rest. On an error
      // other than an interrupted call the remaining output is dropped.
      const ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        return;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  int Columns() override {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
      return size.ws_col;
    }
    // Used when stderr is no terminal or reports no width.
    return 80;
  }

  int TakeEnters() override {
    // A background job that reads its terminal is stopped by the system: leave it alone.
    if (::tcgetpgrp(STDIN_FILENO) != ::getpgrp()) {
      return 0;
    }
    int enters = 0;
    for (;;) {
      // The zero timeout makes poll() return at once, and read() runs only when input is waiting,
      // so the frame never stalls. End of input also ends the loop.
      pollfd input{STDIN_FILENO, POLLIN, 0};
      if (::poll(&input, 1, 0) <= 0 || (input.revents & POLLIN) == 0) {
        break;
      }
      std::array<char, 256> buffer{};
      const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        break;
      }
      enters += static_cast<int>(std::count_if(buffer.begin(), buffer.begin() + n,
                                               [](char c) { return c == '\n' || c == '\r'; }));
    }
    return enters;
  }

  // Typed lines move the output's cursor only if echo is on and stdin and stderr are the same
  // terminal device, which the device numbers tell.
  bool EchoesInput() override {
    termios mode{};
    if (::tcgetattr(STDIN_FILENO, &mode) != 0 || (mode.c_lflag & ECHO) == 0) {
      return false;
    }
    struct stat in {};
    struct stat out {};
    return ::fstat(STDIN_FILENO, &in) == 0 && ::fstat(STDERR_FILENO, &out) == 0 &&
           in.st_rdev == out.st_rdev;
  }
};

// An empty variable counts as not set.
bool EnvironmentSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

bool EnvironmentIs(const char* name, std::string_view expected) {
  const char* value = std::getenv(name);
  return value != nullptr && expected == value;
}

}  // namespace

std::string RenderRichText(std::string_view text, ColorMode color, int columns,
                           bool keepLineBreaks) {
  Renderer renderer(color, columns);
  renderer.Append(text, keepLineBreaks);
  return renderer.Finish();
}

std::string RenderStatusLine(const StatusLine& line, ColorMode color, int columns) {
  // A negative width would mean no limit to the renderer, so it is raised to 0.
  Renderer renderer(color, std::max(columns, 0));
  if (line.barValue) {
    renderer.BeginPart();
    // The bar goes through the tag parser too, but "[####" is not taken for a tag: its closing
    // bracket lies beyond the ten characters that ParseBracketTag looks at.
    renderer.Append(ProgressBar(*line.barValue), false);
  }
  for (const std::string* text : {&line.tip, &line.barText}) {
    renderer.BeginPart();
    renderer.Append(*text, false);
  }
  return renderer.Finish();
}

TerminalOptions DetectTerminalOptions(bool assumeYes) {
  TerminalOptions options;
  options.assumeYes = assumeYes;
  const bool errorIsTerminal = ::isatty(STDERR_FILENO) == 1;
  options.statusLine = errorIsTerminal && !EnvironmentIs("TERM", "dumb");
  // Enter needs both ends to be terminals, since the question is shown on stderr. TERM plays no
  // part here, so a dumb terminal can still answer the box.
  options.readsEnter = errorIsTerminal && ::isatty(STDIN_FILENO) == 1;
  if (options.statusLine && !EnvironmentSet("NO_COLOR")) {
    options.color = EnvironmentIs("COLORTERM", "truecolor") || EnvironmentIs("COLORTERM", "24bit")
                        ? ColorMode::TrueColor
                        : ColorMode::Palette256;
  }
  return options;
}

std::unique_ptr<TerminalIo> OpenStdioTerminal() {
  return std::make_unique<StdioTerminal>();
}

void Terminal::Print(std::string_view text) {
  std::lock_guard lock(lock_);
  // With no status line on screen the text goes out unchanged, without escape sequences or an
  // added line end.
  if (status_.empty()) {
    io_.Write(text);
    return;
  }
  std::string out(kClearLine);
  out += text;
  // Without a line end here the status line would be drawn on the same line as the text.
  // Everything goes out in one Write.
  if (!text.empty() && text.back() != '\n') {
    out += '\n';
  }
  out += status_;
  io_.Write(out);
}

bool Terminal::ShowStatus(const std::string& line) {
  // `status_` therefore stays empty when status lines are off, which keeps Print and ClearStatus
  // free of escape sequences.
  if (!options_.statusLine) {
    return false;
  }
  std::lock_guard lock(lock_);
  if (line == status_) {
    return false;
  }
  // Writes over the old line and then erases what is left of it, so the line is never blank in
  // between. An empty `line` just clears.
  std::string out = "\r" + line + "\x1b[K";
  io_.Write(line.empty() ? kClearLine : std::string_view(out));
  status_ = line;
  return true;
}

void Terminal::ClearStatus() {
  std::lock_guard lock(lock_);
  if (status_.empty()) {
    return;
  }
  io_.Write(kClearLine);
  status_.clear();
}

// Goes up over the echoed lines, erases from there to the end of the screen and draws the status
// line again. Zero must be refused because terminals take a move of 0 lines as 1.
void Terminal::ForgetEchoedLines(int lines) {
  if (!options_.statusLine || lines <= 0) {
    return;
  }
  std::lock_guard lock(lock_);
  io_.Write(fmt::format("\x1b[{}A\r\x1b[J{}", lines, status_));
}

TerminalScreen::TerminalScreen(platform::Engine& engine, Terminal& terminal,
                               platform::Ref<ScreenFitting> screen,
                               platform::Ref<Bootstrap> bootstrap)
    : engine_(engine),
      terminal_(terminal),
      screen_(std::move(screen)),
      bootstrap_(std::move(bootstrap)) {
  // Registered last, when the members that Poll uses are set.
  pollerId_ = engine_.frame().Add(platform::FramePhase::Poll, [this] { Poll(); });
}

TerminalScreen::~TerminalScreen() {
  // The poller holds `this`, so it goes first; it could otherwise draw the status line again after
  // it was cleared.
  engine_.frame().Remove(pollerId_);
  terminal_.ClearStatus();
}

void TerminalScreen::Poll() {
  int enters = 0;
  if (terminal_.options().readsEnter) {
    // Input is drained on every frame, box or no box, so that an Enter typed earlier cannot answer
    // a box that opens later. The echo is undone before anything else is printed.
    enters = terminal_.io().TakeEnters();
    if (enters > 0 && terminal_.io().EchoesInput()) {
      terminal_.ForgetEchoedLines(enters);
    }
  }
  PollMessageBox(enters);
  PollStatusLine();
}

void TerminalScreen::PollMessageBox(int enters) {
  ScreenFitting* screen = screen_.Get();
  platform::SceneObject* box = screen != nullptr ? screen->msgBoxObj.Get() : nullptr;
  if (box == nullptr || !box->activeInHierarchy()) {
    boxOpen_ = false;
    return;
  }
  const platform::Text* textWidget = screen->msgBoxText.Get();
  std::string text = textWidget != nullptr ? textWidget->text() : std::string();
  platform::Button* button = screen->msgBoxBtn1.Get();
  const bool answerable = button != nullptr && button->isActiveAndEnabled();
  // A box that was hidden and shown again between two frames shows a new text.
  const bool opened = !boxOpen_ || text != boxText_;
  boxOpen_ = true;
  boxText_ = std::move(text);
  const TerminalOptions& options = terminal_.options();
  // On the frame in which a box opens, typed Enters are ignored. Later on, several Enters in one
  // frame make a single click.
  if (opened) {
    AnnounceMessageBox(*screen, answerable);
    if (answerable && options.assumeYes) {
      button->Click();
      engine_.console().Log("message box answered by --assume-yes");
    } else if (answerable && !options.readsEnter) {
      engine_.console().LogWarning(
          "message box is waiting for an answer; run with --assume-yes to accept");
    }
  } else if (answerable && enters > 0) {
    // Only an Enter typed while the box was shown answers it; earlier ones were dropped.
    button->Click();
  }
  // Click may have closed the box. Reading its state again lets a box with the same text on the
  // next frame count as newly opened.
  boxOpen_ = box->activeInHierarchy();
}

void TerminalScreen::AnnounceMessageBox(const ScreenFitting& screen, bool answerable) {
  const TerminalOptions& options = terminal_.options();
  std::string out;
  if (!boxText_.empty()) {
    // The message is printed in full, with its line breaks and no width limit; the caption below
    // stays on one line.
    out = RenderRichText(boxText_, options.color, -1, true) + "\n";
  }
  if (answerable) {
    const platform::Text* caption = screen.msgBoxBtn1Text.Get();
    out += "[ " + RenderRichText(caption != nullptr ? caption->text() : "", options.color) + " ]";
    if (options.readsEnter && !options.assumeYes) {
      out += " press Enter";
    }
    out += "\n";
  }
  terminal_.Print(out);
}

void TerminalScreen::PollStatusLine() {
  const TerminalOptions& options = terminal_.options();
  if (!options.statusLine) {
    return;
  }
  ScreenFitting* screen = screen_.Get();
  const Bootstrap* bootstrap = bootstrap_.Get();
  const bool shown = screen != nullptr && screen->gameObject()->activeInHierarchy() &&
                     (bootstrap == nullptr || !bootstrap->loading_over);
  if (!shown) {
    terminal_.ClearStatus();
    return;
  }
  const double now = engine_.time().realtimeSinceStartup();
  // Only drawing is throttled; clearing above happens at once. `nextDraw_` moves only after a real
  // redraw, so after a quiet spell a change shows on the next frame: drawn at 10.0 and changed at
  // 10.5, it appears at 10.5.
  if (now < nextDraw_) {
    return;
  }
  // One column stays free: a line that fills the last column wraps on some terminals.
  const std::string line =
      RenderStatusLine(ReadStatusLine(*screen), options.color, terminal_.io().Columns() - 1);
  if (terminal_.ShowStatus(line)) {
    nextDraw_ = now + kRedrawSeconds;
  }
}

// Hidden or absent widgets leave their field at its default, which RenderStatusLine skips along
// with its separator.
StatusLine TerminalScreen::ReadStatusLine(ScreenFitting& screen) const {
  StatusLine line;
  if (const platform::Slider* bar = screen.loadingBar.Get(); bar && bar->isActiveAndEnabled()) {
    line.barValue = bar->value();
  }
  if (const platform::Text* tip = screen.textLabel.Get(); tip && tip->isActiveAndEnabled()) {
    line.tip = tip->text();
  }
  if (const platform::Text* barText = screen.FindBarText();
      barText && barText->isActiveAndEnabled()) {
    line.barText = barText->text();
  }
  return line;
}

}  // namespace qorvale::app

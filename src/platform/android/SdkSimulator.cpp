/*
 * Plays scripted SDK callbacks to a named engine object. Load and Parse turn TOML into two sets:
 * callbacks for the start and callbacks that answer a named call. Bad input is refused with a
 * ConfigError while parsing, so the simulator works on checked entries. Start callbacks wait until
 * the object exists, whereas answers go out whenever OnCall sees a matching method. Both take the
 * same path through Send, which leaves the delay to the engine's message queue.
 */
#include "platform/android/SdkSimulator.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/config/Config.h"
#include "platform/engine/Engine.h"

namespace qorvale::platform::android {

namespace {

// Reads one table entry and prefixes its errors with the source and position, as in "sim.toml:
// start entry 2: no callback".
class EntryReader {
 public:
  EntryReader(std::string source, std::string where)
      : source_(std::move(source)), where_(std::move(where)) {}

  [[noreturn]] void Fail(const std::string& what) const {
    throw ConfigError(fmt::format("{}: {}: {}", source_, where_, what));
  }

  // A missing optional key gives an empty string, but a value of the wrong type fails even when
  // the key is optional.
  std::string Text(const toml::table& entry, const char* key, bool required) const {
    const toml::node* node = entry.get(key);
    if (node == nullptr) {
      if (required) Fail(std::string("no ") + key);
      return {};
    }
    if (!node->is_string()) Fail(std::string(key) + " must be a string");
    return node->as_string()->get();
  }

  SimulatedCallback Callback(const toml::table& entry, const std::set<std::string>& keys) const {
    // Checked first, so a misspelt key such as "frame" is reported instead of silently leaving the
    // default in place.
    for (const auto& [key, value] : entry) {
      if (!keys.contains(std::string(key.str()))) Fail("unknown key " + std::string(key.str()));
    }
    SimulatedCallback callback;
    callback.callback = Text(entry, "callback", true);
    if (!IsSdkCallback(callback.callback)) Fail("no SDK callback is named " + callback.callback);
    callback.message = Text(entry, "message", false);
    if (const toml::node* frames = entry.get("frames")) {
      // Zero is allowed; negative numbers and floats such as 2.0 are refused. Without the key, the
      // default of SimulatedCallback stays.
      if (!frames->is_integer() || frames->as_integer()->get() < 0) {
        Fail("frames must be a whole number of frames");
      }
      callback.frames = frames->as_integer()->get();
    }
    return callback;
  }

 private:
  std::string source_;
  std::string where_;
};

// Returns null when the section is absent, which callers treat as no entries. The check that each
// element is a table is what lets Parse dereference as_table() without testing it.
const toml::array* Entries(const toml::table& root, const char* name, const std::string& source) {
  const toml::node* node = root.get(name);
  if (node == nullptr) return nullptr;
  const toml::array* array = node->as_array();
  if (array == nullptr || !array->is_array_of_tables()) {
    throw ConfigError(
        fmt::format("{}: {} must be an array of tables ([[{}]])", source, name, name));
  }
  return array;
}

}  // namespace

bool IsSdkCallback(std::string_view name) {
  return std::find(kSdkCallbacks.begin(), kSdkCallbacks.end(), name) != kSdkCallbacks.end();
}

SdkSimulation SdkSimulation::Load(const std::filesystem::path& file) {
  // Binary mode hands the bytes to the parser without newline translation.
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw ConfigError("cannot read the SDK simulation " + file.string());
  }
  std::ostringstream text;
  text << in.rdbuf();
  return Parse(text.str(), file.string());
}

SdkSimulation SdkSimulation::Parse(std::string_view toml, const std::string& sourceName) {
  toml::table root;
  try {
    root = toml::parse(toml, sourceName);
  } catch (const toml::parse_error& error) {
    // Rethrown as ConfigError with line and column, so callers handle one error type for syntax
    // and content.
    throw ConfigError(fmt::format("{}:{}:{}: {}", sourceName, error.source().begin.line,
                                  error.source().begin.column, error.description()));
  }
  for (const auto& [key, value] : root) {
    if (key.str() != "start" && key.str() != "answer") {
      throw ConfigError(fmt::format("{}: {}: unknown section", sourceName, key.str()));
    }
  }
  SdkSimulation simulation;
  if (const toml::array* start = Entries(root, "start", sourceName)) {
    for (std::size_t i = 0; i < start->size(); ++i) {
      // Entries are numbered from 1 in messages.
      const EntryReader reader(sourceName, fmt::format("start entry {}", i + 1));
      simulation.atStart.push_back(
          reader.Callback(*start->get(i)->as_table(), {"callback", "message", "frames"}));
    }
  }
  if (const toml::array* answers = Entries(root, "answer", sourceName)) {
    for (std::size_t i = 0; i < answers->size(); ++i) {
      const toml::table& entry = *answers->get(i)->as_table();
      const EntryReader reader(sourceName, fmt::format("answer entry {}", i + 1));
      const std::string call = reader.Text(entry, "call", true);
      // Entries with the same call are appended in file order, so one call can trigger several
      // callbacks. "call" is among the permitted keys here because Callback checks the whole
      // entry, including the key already read above.
      simulation.answers[call].push_back(
          reader.Callback(entry, {"call", "callback", "message", "frames"}));
    }
  }
  return simulation;
}

SdkSimulator::SdkSimulator(Engine& engine, std::string objectName, SdkSimulation simulation)
    : engine_(engine), objectName_(std::move(objectName)), simulation_(std::move(simulation)) {
  // Without start callbacks there is nothing to wait for, so no frame callback is added.
  if (!simulation_.atStart.empty()) {
    watcher_ = engine_.frame().Add(FramePhase::Poll, [this] { WaitForObject(); });
  }
}

// The frame callback captures this, so it must not stay registered after the simulator is gone.
SdkSimulator::~SdkSimulator() {
  engine_.frame().Remove(watcher_);
}

// Runs in the Poll phase until the object is found. The watcher is removed before sending, so the
// start callbacks go out once, even if the object later disappears and returns.
void SdkSimulator::WaitForObject() {
  if (engine_.Find(objectName_) == nullptr) {
    return;
  }
  engine_.frame().Remove(watcher_);
  watcher_ = 0;
  for (const SimulatedCallback& callback : simulation_.atStart) {
    Send(callback);
  }
}

// Methods without a scripted answer are ignored.
void SdkSimulator::OnCall(std::string_view method) {
  const auto found = simulation_.answers.find(method);
  if (found == simulation_.answers.end()) {
    return;
  }
  for (const SimulatedCallback& callback : found->second) {
    Send(callback);
  }
}

// The delay counts from this call: with frames = 30, a start callback is due 30 frames after the
// object was found, and an answer 30 frames after the method was called.
void SdkSimulator::Send(const SimulatedCallback& callback) {
  engine_.messages().SendAfterFrames(callback.frames, objectName_, callback.callback,
                                     callback.message);
}

}  // namespace qorvale::platform::android

#include "platform/runtime/Runtime.h"

#include <stdexcept>
#include <string>

#include "platform/runtime/DateTime.h"

namespace qorvale {

std::atomic<Runtime*> Runtime::current_{nullptr};

namespace {

// A settings file that is not a database or is damaged would stop every start: it is kept
// for inspection under a new name, with its journals, and the settings start empty.
std::unique_ptr<platform::StoredSettings> OpenSettings(const std::filesystem::path& file,
                                                       platform::ConsoleLog& console) {
  try {
    return std::make_unique<platform::StoredSettings>(file);
  } catch (const platform::StorageError& error) {
    if (!error.damaged()) {
      throw;
    }
    const std::string aside = file.string() + ".corrupt-" + std::to_string(platform::FileTimeNow());
    for (const char* journal : {"", "-wal", "-shm", "-journal"}) {
      std::error_code ec;
      std::filesystem::rename(file.string() + journal, aside + journal, ec);
    }
    console.LogError("stored settings cannot be opened (" + std::string(error.what()) +
                     "); moved to " + aside + " and started anew");
    return std::make_unique<platform::StoredSettings>(file);
  }
}

}  // namespace

namespace detail {
std::size_t NextStateSlot() {
  static std::atomic<std::size_t> next{0};
  return next++;
}
}  // namespace detail

Runtime::Runtime(platform::Config config, std::unique_ptr<platform::Clock> clock)
    : config_(std::move(config)),
      engine_(std::make_unique<platform::Engine>(std::move(clock))),
      previous_(current_.exchange(this)) {
  std::filesystem::create_directories(config_.persistentDataPath);
  settings_ = OpenSettings(config_.persistentDataPath / "settings.db", engine_->console());
  engine_->screen().SetResolution(config_.screenWidth, config_.screenHeight);
  // Until the boot controller fixes the rate, frames still must not spin uncapped.
  engine_->time().set_targetFrameRate(config_.frameRate);
  engine_->console().BindMainThread();
}

Runtime::~Runtime() {
  engine_->DestroyAll();
  // Newest first; a state is unreachable before its destructor runs.
  while (!states_.empty()) {
    std::unique_ptr<HolderBase> holder;
    {
      std::lock_guard lock(statesLock_);
      OwnedState& newest = states_.back();
      slots_[newest.slot].store(nullptr);
      holder = std::move(newest.holder);
      states_.pop_back();
    }
    holder.reset();
  }
  engine_.reset();
  settings_.reset();
  current_.store(previous_);
}

Runtime& Runtime::Current() {
  Runtime* runtime = current_.load();
  if (runtime == nullptr) {
    throw std::logic_error("no runtime is running");
  }
  return *runtime;
}

void Runtime::TooManyStates() {
  throw std::logic_error("too many runtime state types");
}

}  // namespace qorvale

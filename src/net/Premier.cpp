/*
 * Pumps the game server connection and keeps a server clock. ProcessNetMessage raises the
 * network's events, then pops packets, reads two numbers from each header and routes the payload
 * through DispatchNetMessage to the handler registered for the module, and last runs the reconnect
 * step. Payloads are views into queue memory, so a handler must copy what it keeps. The clock
 * pairs a server timestamp with the local ticks read at that moment.
 */
#include "net/Premier.h"

#include <chrono>

#include "codec/ZIPWrapper.h"
#include "core/LogGate.h"
#include "net/NetHost.h"
#include "net/Network.h"
#include "platform/assets/SpriteAtlasManager.h"
#include "platform/runtime/DateTime.h"
#include "platform/runtime/Runtime.h"
#include "platform/tween/Tweens.h"

namespace qorvale {

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
// Server timestamps read as wall-clock time in UTC+8 on every device.
constexpr std::int64_t kServerZoneOffset = std::int64_t{8} * 3'600;
constexpr std::int64_t kTicksPerSecond = 10'000'000;

// Widening to 64 bits keeps the added offset from wrapping. Days turn at 16:00 UTC: 57,599 gives
// day 0, and 57,600 gives 86,400 / 86,400 = day 1.
std::int64_t ServerDay(std::uint32_t time) {
  return (static_cast<std::int64_t>(time) + kServerZoneOffset) / kSecondsPerDay;
}

// Little-endian and signed: 34 12 reads as 0x1234, FF FF as -1. The caller must ensure that at + 1
// is inside the span.
std::int16_t ReadInt16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8)));
}

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Without a script state f stays empty, and registration still succeeds; the failure shows at the
// first message, in Handle.
Premier::LuaModuleWrapper::LuaModuleWrapper(const std::string& name) : name_(name) {
  if (lua::State* state = NetHost::Current().scriptState) {
    f = state->GetFunction(name);
  }
}

void Premier::LuaModuleWrapper::Handle(std::int32_t action, std::span<const std::uint8_t> data) {
  if (!f) {
    throw std::runtime_error("the script module function " + name_ + " does not exist");
  }
  // The payload reaches the script as a byte string of the same bytes.
  f.Call(action, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

Premier::Premier(Runtime& runtime)
    : runtime_(runtime),
      network_(std::make_shared<Network>(runtime)),
      localTicks_(platform::LocalTicksNow) {}

Premier::~Premier() = default;

Premier& Premier::Instance() {
  return *Runtime::Current().State<PremierState>().instance;
}

void Premier::Create() {
  // The reader is looked up at each request, so it may be installed after Create. With none set,
  // nothing is delivered.
  runtime_.spriteAtlases().atlasRequested().Connect(
      [](const std::string& tag, const platform::SpriteAtlasManager::Deliver& deliver) {
        if (const NetHost::ReadAtlas& read = NetHost::Current().readAtlas) {
          deliver(read(tag));
        }
      });
  runtime_.tweens().Init();
}

void Premier::Destroy() {
  if (network_) {
    network_->Close();
  }
  ZIPWrapper::Close();
}

// Registering an id again replaces its handler. Packets carry 16-bit module numbers, so an id
// outside that range is never matched.
void Premier::RegisterLuaModule(std::int32_t id, const std::string& name) {
  handlers_[id] = std::make_unique<LuaModuleWrapper>(name);
}

void Premier::ProcessNetMessage() {
  network_->RaisePendingEvents();
  // Packets that arrived before the server ended the connection are still handed out.
  if (network_->GetNetWorkResult() == NetResult::Success_ConnectedServer ||
      network_->LossPending()) {
    const std::int64_t start = NowMs();
    for (;;) {
      const std::optional<std::span<const std::uint8_t>> packet = network_->NextPacket();
      // The header takes 7 bytes, so a shorter packet ends the drain before the reads below; one
      // of exactly 7 has an empty payload.
      if (!packet || packet->size() < 7) {
        break;
      }
      const std::int16_t module = ReadInt16(*packet, 3);
      const std::int16_t action = ReadInt16(*packet, 5);
      // The payload is handed over in place; the queue keeps it until the next pop.
      DispatchNetMessage(module, action, packet->subspan(7));
      // Checked after the dispatch, so a call handles at least one waiting packet however slow its
      // handler is. The rest wait for the next call.
      if (NowMs() - start > kDrainBudgetMs) {
        break;
      }
    }
  }
  network_->ReconnectUpdate();
}

void Premier::DispatchNetMessage(std::int16_t module, std::int32_t action,
                                 std::span<const std::uint8_t> data) {
  const auto handler = handlers_.find(module);
  if (handler == handlers_.end()) {
    // A packet for an unregistered module is dropped with a warning, and the drain goes on.
    core::LogWarning("DispatchNetMessage unknown module " + std::to_string(module) + " " +
                     std::to_string(action));
    return;
  }
  handler->second->Handle(action, data);
}

void Premier::SetServerTime(std::uint32_t time) {
  sync_local_time_ = localTicks_();
  server_time_ = time;
}

std::uint32_t Premier::GetServerTime() const {
  // Part seconds are cut off: 25,000,000 ticks after a sync at 1,000 the result is 1,002.
  const std::int64_t elapsed = (localTicks_() - sync_local_time_) / kTicksPerSecond;
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(server_time_) + elapsed);
}

DateTime Premier::GetDateTime(std::uint32_t time) {
  using namespace std::chrono;
  // Shifting first lets plain UTC calendar arithmetic give the UTC+8 date: time 0 becomes
  // 1970-01-01 08:00:00.
  const std::int64_t local = static_cast<std::int64_t>(time) + kServerZoneOffset;
  const sys_days day{days{local / kSecondsPerDay}};
  const year_month_day date{day};
  const std::int64_t secondOfDay = local % kSecondsPerDay;
  return {static_cast<int>(date.year()),
          static_cast<int>(static_cast<unsigned>(date.month())),
          static_cast<int>(static_cast<unsigned>(date.day())),
          static_cast<int>(secondOfDay / 3'600),
          static_cast<int>(secondOfDay / 60 % 60),
          static_cast<int>(secondOfDay % 60)};
}

bool Premier::IsSameDay(std::uint32_t time1, std::uint32_t time2) {
  return ServerDay(time1) == ServerDay(time2);
}

// Counts midnights crossed, not 24-hour spans: 57,599 to 57,600 is 1, and swapping the arguments
// gives -1.
std::int32_t Premier::CalcApartDay(std::uint32_t time1, std::uint32_t time2) {
  return static_cast<std::int32_t>(ServerDay(time2) - ServerDay(time1));
}

}  // namespace qorvale

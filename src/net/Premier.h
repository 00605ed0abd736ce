#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/engine/Object.h"
#include "platform/lua/FunctionRef.h"

namespace qorvale {

class Network;
class Runtime;

// A calendar date and wall-clock time without a time zone.
struct DateTime {
  int Year = 1970;
  int Month = 1;
  int Day = 1;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  bool operator==(const DateTime&) const = default;
};

// One registered message module.
class INetMessageHandler {
 public:
  virtual ~INetMessageHandler() = default;
  virtual void Handle(std::int32_t action, std::span<const std::uint8_t> data) = 0;
};

// The game-wide owner of the game server client: hands every received message to the
// script module registered for its module number, once a frame within a time budget,
// and keeps the server clock.
class Premier : public platform::Object {
 public:
  // A script module: the function found by global path at registration, called with
  // (action, payload as a byte string).
  class LuaModuleWrapper : public INetMessageHandler {
   public:
    explicit LuaModuleWrapper(const std::string& name);
    void Handle(std::int32_t action, std::span<const std::uint8_t> data) override;
    lua::FunctionRef f;

   private:
    std::string name_;
  };

  explicit Premier(Runtime& runtime);
  ~Premier() override;

  static Premier& Instance();

  Network& GetNetwork() { return *network_; }
  const std::shared_ptr<Network>& network() const { return network_; }

  void Create();
  void Destroy();
  void RegisterLuaModule(std::int32_t id, const std::string& name);
  void ProcessNetMessage();
  void DispatchNetMessage(std::int16_t module, std::int32_t action,
                          std::span<const std::uint8_t> data);
  void CloseWaitingTips() {}

  void SetServerTime(std::uint32_t time);
  std::uint32_t GetServerTime() const;
  static DateTime GetDateTime(std::uint32_t time);
  static bool IsSameDay(std::uint32_t time1, std::uint32_t time2);
  static std::int32_t CalcApartDay(std::uint32_t time1, std::uint32_t time2);

  // The device clock in ticks (100 ns since 0001-01-01); replaceable for tests.
  void SetLocalClock(std::function<std::int64_t()> clock) { localTicks_ = std::move(clock); }

  const char* TypeName() const override { return "Premier"; }

  // The drain's time budget per frame.
  static constexpr std::int64_t kDrainBudgetMs = 10;

 private:
  Runtime& runtime_;
  std::shared_ptr<Network> network_;
  std::map<std::int32_t, std::unique_ptr<INetMessageHandler>> handlers_;
  std::uint32_t server_time_ = 0;
  std::int64_t sync_local_time_ = 0;
  std::function<std::int64_t()> localTicks_;
};

// The runtime's one Premier, shared so that scripts can hold a reference to it.
struct PremierState {
  explicit PremierState(Runtime& runtime) : instance(std::make_shared<Premier>(runtime)) {}
  std::shared_ptr<Premier> instance;
};

}  // namespace qorvale

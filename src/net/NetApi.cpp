/*
 * Exposes the network client, its connect-result event, its packet queue and the Premier singleton
 * to Lua. Register fills a script state with enums and classes whose entries are mostly thin
 * lambdas over the C++ objects. The event and the queue travel as userdata that hold weak
 * pointers, so each use has to lock the client again and fails once it is gone. The Convert
 * specialisations create that userdata and fill its metatable on the first push. Since a Lua error
 * may leave a frame without running destructors, C++ failures are turned into a message first and
 * raised from a frame that owns nothing.
 */
#include "net/NetApi.h"

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/LogBinding.h"
#include "net/Network.h"
#include "net/Premier.h"
#include "platform/lua/DateTimeBindings.h"
#include "platform/lua/StackGuard.h"
#include "platform/runtime/Runtime.h"

namespace qorvale {

// The connect-result event of one client as scripts see it: ev + f adds f, ev - f
// removes it, and assigning the event back (net.eConnectResult_ = ev) is accepted.
struct ConnectResultEventRef {
  // Weak, so an event value kept by a script does not keep its client alive.
  std::weak_ptr<Network> network;
};

// Network.DConnectResult(fn): a connect-result callback made from a script function, for
// scripts that add a typed handler (ev + Network.DConnectResult(fn)) instead of the function.
class ScriptConnectResult final : public platform::Object {
 public:
  explicit ScriptConnectResult(lua::FunctionRef function)
      : Object("DConnectResult"), function_(std::move(function)) {}
  const lua::FunctionRef& function() const { return function_; }
  const char* TypeName() const override { return "Network.DConnectResult"; }

 private:
  lua::FunctionRef function_;
};

// The packet queue of one client as scripts read it: view.Count and #view are the number of
// waiting packets, view[i] the i-th oldest as a byte string (nil past the end), and
// view:ToArray() all of them in a table; reading takes nothing out. A client keeps its one
// queue: assigning its own view back (net.messages_ = q) is accepted and changes nothing.
struct PacketQueueView {
  // Weak for the same reason as in the event; ViewedNetwork turns an expired one into an error.
  std::weak_ptr<Network> network;
};

}  // namespace qorvale

namespace qorvale::lua {

namespace {

// Names the metatable in the Lua registry and doubles as the type tag, so Push, Get, Is and the
// operators must agree on it.
const char kConnectEventMeta[] = "qorvale.ConnectResultEvent";

// The DConnectResult at `index`, or null; never raises.
const ScriptConnectResult* CallbackAt(lua_State* L, int index) {
  platform::Object* object = nullptr;
  // Plain Lua values and objects that are no longer alive count as no callback here; the cast
  // below then rejects live objects of other classes.
  if (detail::PeekObject(L, index, &object) != detail::ObjectState::kAlive) {
    return nullptr;
  }
  return dynamic_cast<const ScriptConnectResult*>(object);
}

// Shared body of the + and - operators. The event has to be the left operand: for f + ev Lua
// passes f first, and the userdata check raises an error. That check comes before any C++ object
// with a destructor exists in this frame. Later failures only push their message and set a flag,
// so that everything in the inner block is destroyed before the error is raised.
int ChangeHandlers(lua_State* L, bool add) {
  auto* ref = static_cast<ConnectResultEventRef*>(luaL_checkudata(L, 1, kConnectEventMeta));
  const int function = 2;
  std::shared_ptr<Network> network = ref->network.lock();
  bool failed = false;
  {
    if (!network) {
      lua_pushstring(L, "Network.eConnectResult_: the client no longer exists");
      failed = true;
    } else if (lua_type(L, function) != LUA_TFUNCTION && CallbackAt(L, function) == nullptr) {
      lua_pushstring(L, "Network.eConnectResult_: a function or DConnectResult is expected");
      failed = true;
    } else {
      const ScriptConnectResult* callback = CallbackAt(L, function);
      // A DConnectResult is unwrapped to the function it holds, so a handler added through the
      // wrapper can be removed by passing the bare function, and the other way round.
      FunctionRef handler =
          callback != nullptr ? callback->function() : FunctionRef::FromStack(L, function);
      if (add) {
        network->eConnectResult_.Add(handler);
      } else {
        network->eConnectResult_.Remove(handler);
      }
    }
  }
  // Dropped by hand because lua_error may skip the destructor; the count would then stay raised
  // and the client would never be freed.
  network.reset();
  if (failed) {
    return lua_error(L);
  }
  // The result is the event itself, so that net.eConnectResult_ = net.eConnectResult_ + f has
  // something valid to assign. By then the handler list has already changed, and the property
  // setter ignores the value.
  lua_pushvalue(L, 1);
  return 1;
}

int AddHandler(lua_State* L) {
  return ChangeHandlers(L, true);
}
int RemoveHandler(lua_State* L) {
  return ChangeHandlers(L, false);
}

const char kQueueViewMeta[] = "qorvale.PacketQueueView";
const char kQueueViewName[] = "Network.messages_";

// Passes the length explicitly, so zero bytes inside a packet survive in the Lua string.
void PushBytes(lua_State* L, const std::vector<std::uint8_t>& bytes) {
  lua_pushlstring(L, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Locks the client for the duration of one access. It throws instead of raising a Lua error
// because its callers run inside RunQueueEntry, which translates exceptions.
std::shared_ptr<Network> ViewedNetwork(lua_State* L) {
  auto* view = static_cast<PacketQueueView*>(luaL_checkudata(L, 1, kQueueViewMeta));
  std::shared_ptr<Network> network = view->network.lock();
  if (!network) {
    throw std::runtime_error("the client no longer exists");
  }
  return network;
}

// Lua counts from 1 and the queue from 0, so key 3 asks Peek for one packet at offset 2. Keys such
// as 0, -1 and 1.5 name no packet and give nil, as does a key past the end.
int PushWaitingPacket(lua_State* L, Network& network, lua_Number key) {
  if (key < 1 || std::floor(key) != key) {
    lua_pushnil(L);
    return 1;
  }
  const auto packets = network.messages_.Peek(static_cast<std::size_t>(key) - 1, 1);
  if (packets.empty()) {
    lua_pushnil(L);
  } else {
    PushBytes(L, packets.front());
  }
  return 1;
}

// Declared early because QueueMember hands it out, while its definition needs QueueEntry from
// further down.
int QueueToArray(lua_State* L);

// Serves every index on the view. Only a real number selects a packet; a string such as "1" is
// looked up as a member name and ends in the error below.
int QueueMember(lua_State* L) {
  std::shared_ptr<Network> network = ViewedNetwork(L);
  if (lua_type(L, 2) == LUA_TNUMBER) {
    return PushWaitingPacket(L, *network, lua_tonumber(L, 2));
  }
  // lua_tostring gives null for keys that are neither strings nor numbers. The type name then
  // stands in for the key, so indexing with true reports "no member boolean".
  const char* key = lua_tostring(L, 2);
  const std::string name = key != nullptr ? key : luaL_typename(L, 2);
  if (name == "Count") {
    lua_pushinteger(L, network->GetRecvMsgLength());
  } else if (name == "ToArray") {
    // The view is not bound to the function: a colon call passes it as the first argument, and a
    // call without it fails the userdata check.
    lua_pushcfunction(L, QueueToArray);
  } else {
    throw std::runtime_error("no member " + name);
  }
  return 1;
}

int QueueLength(lua_State* L) {
  lua_pushinteger(L, ViewedNetwork(L)->GetRecvMsgLength());
  return 1;
}

int QueueArray(lua_State* L) {
  // Offset 0 with the largest possible count asks for the whole queue. The loop then shifts
  // positions by one, so the oldest packet lands in slot 1 of the table.
  const auto packets = ViewedNetwork(L)->messages_.Peek(0, SIZE_MAX);
  lua_createtable(L, static_cast<int>(packets.size()), 0);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    PushBytes(L, packets[i]);
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  return 1;
}

// Runs a view entry under the stack guard; false with the message pushed when it failed.
// Kept out of line so that the frame raising the error holds no C++ objects.
[[gnu::noinline]] bool RunQueueEntry(lua_State* L, int (*body)(lua_State*), int& results) {
  lua::StackGuard guard(L, kQueueViewName);
  try {
    results = guard.Returning(body(L));
    return true;
  } catch (const std::exception& error) {
    // An exception must not travel on through Lua's own frames, so it ends here as a string that
    // QueueEntry raises.
    lua_pushfstring(L, "%s: %s", kQueueViewName, error.what());
  }
  return false;
}

// Makes a plain Lua C function out of a throwing body. The body is a template parameter because
// such a function pointer can carry no state, and each body gets its own instance. The only local
// is an int, so lua_error has no destructor to skip.
template <int (*Body)(lua_State*)>
int QueueEntry(lua_State* L) {
  int results = 0;
  if (!RunQueueEntry(L, Body, results)) {
    return lua_error(L);
  }
  return results;
}

int QueueToArray(lua_State* L) {
  return QueueEntry<QueueArray>(L);
}

}  // namespace

// Carries the view as full userdata: Push builds a copy in Lua's memory, and Get copies the weak
// reference back out, so the result does not depend on the userdata staying alive.
template <>
struct Convert<PacketQueueView> {
  static constexpr const char* kScriptType = "userdata";
  static void Push(lua_State* L, const PacketQueueView& view) {
    // Constructed in place in memory that Lua owns. Lua later frees the block but knows nothing of
    // the weak pointer inside, which is why the __gc entry below runs the destructor.
    new (lua_newuserdata(L, sizeof(PacketQueueView))) PacketQueueView(view);
    // Non-zero only when the metatable is new in this Lua state; later pushes find it filled and
    // skip the setup. In both cases the table is left on top of the stack for lua_setmetatable.
    if (luaL_newmetatable(L, kQueueViewMeta) != 0) {
      lua_pushcfunction(L, QueueEntry<QueueMember>);
      lua_setfield(L, -2, "__index");
      lua_pushcfunction(L, QueueEntry<QueueLength>);
      lua_setfield(L, -2, "__len");
      lua_pushcfunction(L, [](lua_State* state) -> int {
        static_cast<PacketQueueView*>(lua_touserdata(state, 1))->~PacketQueueView();
        return 0;
      });
      lua_setfield(L, -2, "__gc");
    }
    lua_setmetatable(L, -2);
  }
  static PacketQueueView Get(lua_State* L, int index) {
    if (!Is(L, index)) {
      detail::ThrowExpected(L, index, "packet queue");
    }
    return *static_cast<PacketQueueView*>(lua_touserdata(L, index));
  }
  static bool Is(lua_State* L, int index) {
    return luaL_testudata(L, index, kQueueViewMeta) != nullptr;
  }
};

// Has the same ownership scheme as the queue view, but the metatable holds just the two operators
// and the finaliser. Without __index, reading a member of an event is a Lua error.
template <>
struct Convert<ConnectResultEventRef> {
  static constexpr const char* kScriptType = "event";
  static void Push(lua_State* L, const ConnectResultEventRef& ref) {
    new (lua_newuserdata(L, sizeof(ConnectResultEventRef))) ConnectResultEventRef(ref);
    if (luaL_newmetatable(L, kConnectEventMeta) != 0) {
      lua_pushcfunction(L, AddHandler);
      lua_setfield(L, -2, "__add");
      lua_pushcfunction(L, RemoveHandler);
      lua_setfield(L, -2, "__sub");
      lua_pushcfunction(L, [](lua_State* state) -> int {
        static_cast<ConnectResultEventRef*>(lua_touserdata(state, 1))->~ConnectResultEventRef();
        return 0;
      });
      lua_setfield(L, -2, "__gc");
    }
    lua_setmetatable(L, -2);
  }
  static ConnectResultEventRef Get(lua_State* L, int index) {
    if (luaL_testudata(L, index, kConnectEventMeta) == nullptr) {
      detail::ThrowExpected(L, index, "connect-result event");
    }
    return *static_cast<ConnectResultEventRef*>(lua_touserdata(L, index));
  }
  static bool Is(lua_State* L, int index) {
    return luaL_testudata(L, index, kConnectEventMeta) != nullptr;
  }
};

// A server moment reaches scripts as the engine's DateTime.
template <>
struct Convert<DateTime> {
  // Only Push is defined, so this conversion carries values from C++ to scripts and not back.
  static constexpr const char* kScriptType = "DateTime";
  static void Push(lua_State* L, const DateTime& value) {
    platform::engine::PushDateTime(L, value.Year, value.Month, value.Day, value.Hour, value.Minute,
                                   value.Second);
  }
};

}  // namespace qorvale::lua

namespace qorvale {

void net::Register(lua::State& state) {
  state.Enum<NetResult>("NetResult")
      .Value("Unknown", NetResult::Unknown)
      .Value("Failed_CreateSocket", NetResult::Failed_CreateSocket)
      .Value("Success_CreateSocket", NetResult::Success_CreateSocket)
      .Value("Failed_ConnectServer", NetResult::Failed_ConnectServer)
      .Value("Success_ConnectedServer", NetResult::Success_ConnectedServer)
      .Value("error_connect", NetResult::error_connect)
      .Value("idle_connect", NetResult::idle_connect);

  using Bytes = std::vector<std::uint8_t>;
  // Named because Send and SendFromLua register the same two overloads; this one produces a packet
  // with no data after the header.
  const auto sendHeader = [](Network& n, std::int32_t src, std::int32_t dst, std::int32_t md,
                             std::int32_t action) { return n.Send(src, dst, md, action); };
  const auto sendPayload = [](Network& n, std::int32_t src, std::int32_t dst, std::int32_t md,
                              std::int32_t action,
                              const Bytes& data) { return n.Send(src, dst, md, action, data); };
  auto network = state.Class<Network>("Network");
  // Several lambdas given to one Method are overloads of one script name. Reading network_state_
  // goes through GetNetWorkResult and may therefore report a finished loss first, while assigning
  // it stores the value directly. encodeWP_ takes its bytes by value, so the script receives a
  // scrambled copy.
  network.Base<platform::Object>()
      .Constructor([] { return std::make_shared<Network>(Runtime::Current()); })
      .Field("IP", &Network::IP)
      .Field("PORT", &Network::PORT)
      .Property(
          "network_state_", [](Network& n) { return n.GetNetWorkResult(); },
          [](Network& n, NetResult result) { n.network_state_ = result; })
      .Property(
          "messages_",
          [](Network& n) {
            // shared_from_this needs an owning shared_ptr, which the make_shared constructor above
            // provides.
            return PacketQueueView{std::static_pointer_cast<Network>(n.shared_from_this())};
          },
          [](Network& n, const PacketQueueView& view) {
            // Compares identity. A view whose client is gone locks to null, which cannot equal
            // this client, so it is refused as well.
            if (view.network.lock().get() != &n) {
              throw std::invalid_argument("a client keeps its own packet queue");
            }
          })
      .Property(
          "eConnectResult_",
          [](Network& n) {
            return ConnectResultEventRef{std::static_pointer_cast<Network>(n.shared_from_this())};
          },
          [](Network&, const ConnectResultEventRef&) {})
      .Method("SetIP", [](Network& n, const std::string& ip) { n.SetIP(ip); })
      .Method("SetPort", [](Network& n, std::int32_t port) { n.SetPort(port); })
      .Method("Connect", [](Network& n) { n.Connect(); })
      .Method(
          "ConnectCallback", [](Network& n) { n.ConnectCallback({}); },
          [](Network& n, std::int32_t error) {
            // The number is taken as a system error code. Zero makes a code that tests as no
            // error, so passing 0 takes the success path just like the form without arguments.
            n.ConnectCallback(std::error_code(error, std::system_category()));
          })
      .Method(
          "Send", sendHeader, sendPayload,
          [](Network& n, const Bytes& data) { return n.Send(std::span<const std::uint8_t>(data)); })
      .Method("SendFromLua", sendHeader, sendPayload)
      // Sends are written synchronously, so a completion has nothing left to finish; one
      // that reports a socket error is logged as a failed write is.
      .Method(
          "SendCallback", [](Network&) {},
          [](Network&, std::int32_t error) {
            if (error != 0) {
              Network::LogError("NetWork::Send not connect msg=" +
                                std::error_code(error, std::system_category()).message());
            }
          })
      .Method("IsConnected", [](Network& n) { return n.IsConnected(); })
      .Method("Receive", [](Network& n) { n.Receive(); })
      .Method("Close", [](Network& n) { n.Close(); })
      .Method("GetNetWorkResult", [](Network& n) { return n.GetNetWorkResult(); })
      .Method("OnConnectClose", [](Network& n) { n.OnConnectClose(); })
      .Method("StartCheckReconnect", [](Network& n) { n.StartCheckReconnect(); })
      .Method("ReconnectUpdate", [](Network& n) { n.ReconnectUpdate(); })
      .Method("GetRecvMsgLength", [](Network& n) { return n.GetRecvMsgLength(); })
      .Method("PopPacket", [](Network& n) { return n.PopPacket(); })
      .Method(
          "PushPacket",
          [](Network& n, const Bytes& buff, std::int32_t len) {
            // The sign is tested first, because -1 cast to an unsigned size would become huge. A
            // shorter length is fine: 4 with a 10-byte buffer pushes the first four bytes.
            if (len < 0 || static_cast<std::size_t>(len) > buff.size()) {
              throw std::out_of_range("length " + std::to_string(len) + " is outside the buffer");
            }
            n.PushPacket(buff.data(), static_cast<std::size_t>(len));
          })
      .Method(
          "SplitPackage",
          [](Network& n, const Bytes& buff, std::int32_t len) {
            if (len < 0 || static_cast<std::size_t>(len) > buff.size()) {
              throw std::out_of_range("length " + std::to_string(len) + " is outside the buffer");
            }
            // A false result means more than bad input: by then the client has logged the framing
            // error, closed its socket and gone to error_connect.
            return n.SplitPackage(buff.data(), static_cast<std::size_t>(len));
          })
      .StaticMethod("encodeWP_", [](Bytes buffer) { return Network::encodeWP_(buffer); })
      .StaticMethod("compress", [](const Bytes& buffer) { return Network::compress(buffer); })
      .StaticMethod("Log", [](const std::string& m) { Network::Log(m); })
      .StaticMethod("LogWarning", [](const std::string& m) { Network::LogWarning(m); })
      .StaticMethod("LogError", [](const std::string& m) { Network::LogError(m); });
  AddFormat<&Network::LogFormat>(network, "LogFormat");

  state.Class<ScriptConnectResult>("Network.DConnectResult")
      .Base<platform::Object>()
      .Constructor([](lua::FunctionRef function) {
        // Refusing an empty reference here lets Invoke and the event call the held function
        // without testing it.
        if (!function) {
          throw std::invalid_argument("a function is expected");
        }
        return std::make_shared<ScriptConnectResult>(std::move(function));
      })
      .Method("Invoke", [](ScriptConnectResult& callback, NetResult result) {
        // Calls the function at once, bypassing the event and its queue of pending results.
        callback.function().Call(result);
      });

  state.Enum<Network::ReconnectStatus>("Network.ReconnectStatus")
      .Value("None", Network::ReconnectStatus::None)
      .Value("Check", Network::ReconnectStatus::Check)
      .Value("StartConnect", Network::ReconnectStatus::StartConnect)
      .Value("Reconnect", Network::ReconnectStatus::Reconnect)
      .Value("WaitConnect", Network::ReconnectStatus::WaitConnect)
      .Value("SendReconnect", Network::ReconnectStatus::SendReconnect);

  // No constructor is registered, so this binding leads to the object through Instance. The date
  // helpers are static in C++ but bound as instance methods, which is why their Premier parameter
  // is unnamed.
  state.Class<Premier>("Premier")
      .Base<platform::Object>()
      .StaticProperty("Instance", [] { return &Premier::Instance(); })
      .Method("GetNetwork", [](Premier& p) { return p.network(); })
      .Method("Create", [](Premier& p) { p.Create(); })
      .Method("Destroy", [](Premier& p) { p.Destroy(); })
      .Method("RegisterLuaModule", [](Premier& p, std::int32_t id,
                                      const std::string& name) { p.RegisterLuaModule(id, name); })
      .Method("ProcessNetMessage", [](Premier& p) { p.ProcessNetMessage(); })
      .Method("DispatchNetMessage",
              [](Premier& p, std::int16_t module, std::int32_t action, const Bytes& data) {
                p.DispatchNetMessage(module, action, data);
              })
      .Method("CloseWaitingTips", [](Premier& p) { p.CloseWaitingTips(); })
      .Method("SetServerTime", [](Premier& p, std::uint32_t time) { p.SetServerTime(time); })
      .Method("GetServerTime", [](Premier& p) { return p.GetServerTime(); })
      .Method("GetDateTime",
              [](Premier&, std::uint32_t time) { return Premier::GetDateTime(time); })
      .Method("IsSameDay",
              [](Premier&, std::uint32_t a, std::uint32_t b) { return Premier::IsSameDay(a, b); })
      .Method("CalcApartDay", [](Premier&, std::uint32_t a, std::uint32_t b) {
        return Premier::CalcApartDay(a, b);
      });
}

}  // namespace qorvale

#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace qorvale::platform {
struct Config;
class Engine;
}  // namespace qorvale::platform

namespace qorvale::platform::android {

class DesktopJournal;

// An error of the Java side (a missing method or class, an exception thrown by the
// method). The bridge does not catch these: they reach whoever made the call.
class JavaException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class JavaObject;
using JavaObjectRef = std::shared_ptr<JavaObject>;

// An argument of a Java call: a Java String, int, long or object reference.
using JavaArg = std::variant<std::string, std::int32_t, std::int64_t, JavaObjectRef>;

// The Java types a call can return.
enum class JavaType { Void, Boolean, String, Long, Int, Object };
// A method's result: nothing for void, a Java boolean, String, long, int or object (null
// is an empty reference).
using JavaValue =
    std::variant<std::monostate, bool, std::string, std::int64_t, std::int32_t, JavaObjectRef>;

const char* JavaTypeName(JavaType type);
JavaType TypeOf(const JavaValue& value);
// For log lines and messages: strings quoted, numbers as they are, objects by class.
std::string ToString(const JavaArg& arg);
std::string ToString(const std::vector<JavaArg>& args);

// A Java object seen from the native side: methods are called by name with the
// arguments in order; the result type is the one the caller asks for.
//
//   activity->Call("RecordEvent", name, param, content);
//   bool emulator = activity->Call<bool>("isEmulator");
class JavaObject {
 public:
  explicit JavaObject(std::string className) : className_(std::move(className)) {}
  JavaObject(const JavaObject&) = delete;
  JavaObject& operator=(const JavaObject&) = delete;
  virtual ~JavaObject() = default;

  const std::string& className() const { return className_; }

  // R is void, bool, std::string, std::int64_t, std::int32_t or JavaObjectRef. A result of another
  // Java type than R is a JavaException, as a method with another signature would be.
  template <class R = void, class... A>
  R Call(const std::string& method, A&&... args) {
    std::vector<JavaArg> list;
    list.reserve(sizeof...(A));
    (list.emplace_back(std::forward<A>(args)), ...);
    constexpr JavaType expected = ResultType<R>();
    JavaValue result = Invoke(method, list, expected);
    if constexpr (expected == JavaType::Void) {
      return;
    } else {
      if (TypeOf(result) != expected) {
        WrongResult(method, expected, result);
      }
      return std::get<R>(std::move(result));
    }
  }

  // Reads a public field; R as for Call.
  template <class R>
  R Get(const std::string& field) {
    constexpr JavaType expected = ResultType<R>();
    static_assert(expected != JavaType::Void, "a field has a type");
    JavaValue value = GetField(field, expected);
    if (TypeOf(value) != expected) {
      WrongResult(field, expected, value);
    }
    return std::get<R>(std::move(value));
  }

 protected:
  // Runs the method; the result is of type `result` (nothing for Void).
  virtual JavaValue Invoke(const std::string& method, const std::vector<JavaArg>& args,
                           JavaType result) = 0;
  // Objects without public fields keep this: every read is a missing field.
  virtual JavaValue GetField(const std::string& field, JavaType type);

 private:
  template <class R>
  static constexpr JavaType ResultType() {
    if constexpr (std::is_void_v<R>) {
      return JavaType::Void;
    } else if constexpr (std::is_same_v<R, bool>) {
      return JavaType::Boolean;
    } else if constexpr (std::is_same_v<R, std::string>) {
      return JavaType::String;
    } else if constexpr (std::is_same_v<R, std::int64_t>) {
      return JavaType::Long;
    } else if constexpr (std::is_same_v<R, std::int32_t>) {
      return JavaType::Int;
    } else {
      static_assert(std::is_same_v<R, JavaObjectRef>,
                    "Java results are void, bool, string, long, int or an object");
      return JavaType::Object;
    }
  }
  [[noreturn]] void WrongResult(const std::string& method, JavaType expected,
                                const JavaValue& result) const;

  std::string className_;
};

// The engine's Android player class: the current activity and construction of Java
// objects by class name, one player per runtime. On the desktop the current activity is
// a DesktopActivity and the classes the shell constructs are desktop stand-ins; the
// desktop objects it makes must not outlive it.
class AndroidPlayer {
 public:
  // Builds an object from its constructor's arguments; a JavaException when no
  // constructor takes them.
  using Factory = std::function<JavaObjectRef(const std::vector<JavaArg>& args)>;

  // The desktop activity answers device queries from `config` (its [device] table and
  // persistent data folder) and quits `engine` when the game asks to.
  AndroidPlayer(Engine& engine, const Config& config);
  AndroidPlayer(const AndroidPlayer&) = delete;
  AndroidPlayer& operator=(const AndroidPlayer&) = delete;
  ~AndroidPlayer();

  // None when the player has no activity (not started, or already finishing).
  JavaObjectRef currentActivity() const { return activity_; }
  void SetCurrentActivity(JavaObjectRef activity) { activity_ = std::move(activity); }

  // A new object of the class from the constructor that takes these arguments; a
  // JavaException when no such class is known.
  template <class... A>
  JavaObjectRef NewObject(const std::string& className, A&&... args) const {
    std::vector<JavaArg> list;
    (list.emplace_back(std::forward<A>(args)), ...);
    return Construct(className, list);
  }
  void RegisterClass(const std::string& className, Factory factory);

  // Every call the desktop objects received.
  DesktopJournal& journal() { return *journal_; }

 private:
  JavaObjectRef Construct(const std::string& className, const std::vector<JavaArg>& args) const;

  std::unique_ptr<DesktopJournal> journal_;  // first: recorded calls may hold the activity
  JavaObjectRef activity_;
  std::map<std::string, Factory, std::less<>> classes_;
};

}  // namespace qorvale::platform::android

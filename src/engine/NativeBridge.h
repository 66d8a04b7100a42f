#pragma once
// The bridge to the native side: objects with named methods, reached by the name of the class
// that publishes them and the name of the static field that holds them.
//
// On the phone the engine's player class publishes the app's current activity as its static field
// "currentActivity", and the layer calls methods on it by name. Here a host (or a test) registers a
// `NativeObject` under that class and field name; the layer looks it up with `GetStatic` and calls
// it. Only methods the object defined can be reached: any other name raises a `NativeError`, as
// does a call whose arguments or result do not fit the method. Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tevo::engine {

// The player class of the engine and its field with the current activity.
inline constexpr std::string_view kPlayerClass = "com.tevo.player.TevoPlayer";
inline constexpr std::string_view kCurrentActivityField = "currentActivity";

// A failed native call: no such method, arguments that do not fit, or the method's own failure.
class NativeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An argument or a result of a native call. A method without a result returns std::monostate.
using NativeValue = std::variant<std::monostate, bool, int32_t, std::string, std::vector<uint8_t>>;

class NativeObject {
 public:
  using Method = std::function<NativeValue(std::span<const NativeValue> args)>;

  explicit NativeObject(std::string className) : m_className(std::move(className)) {}
  virtual ~NativeObject() = default;
  NativeObject(const NativeObject&) = delete;
  NativeObject& operator=(const NativeObject&) = delete;

  const std::string& className() const { return m_className; }
  // Defines (or replaces) the method `name`.
  void Define(std::string name, Method method);
  bool HasMethod(std::string_view name) const;

  // Calls `method` and drops its result; throws NativeError.
  void Call(std::string_view method, std::vector<NativeValue> args = {});
  // Calls `method`, which must return a boolean, an integer or a text; throws NativeError.
  bool CallBool(std::string_view method, std::vector<NativeValue> args = {});
  int32_t CallInt(std::string_view method, std::vector<NativeValue> args = {});
  std::string CallString(std::string_view method, std::vector<NativeValue> args = {});

  // Argument helpers for methods: the text or the bytes at `index`; throw NativeError naming the
  // method when there is no such argument or it has another kind.
  static const std::string& TextArg(std::string_view method, std::span<const NativeValue> args, size_t index);
  static const std::vector<uint8_t>& BytesArg(std::string_view method, std::span<const NativeValue> args, size_t index);
  // Throws NativeError unless `args` holds exactly `count` arguments.
  static void ExpectArgs(std::string_view method, std::span<const NativeValue> args, size_t count);

 private:
  NativeValue Invoke(std::string_view method, const std::vector<NativeValue>& args);

  std::string m_className;
  std::map<std::string, Method, std::less<>> m_methods;
};

class NativeBridge {
 public:
  // Publishes `object` as the static field `field` of `className` (nullptr withdraws it).
  static void SetStatic(std::string_view className, std::string_view field, std::shared_ptr<NativeObject> object);
  // The object published as `className`.`field`, or nullptr when nothing is published there.
  static std::shared_ptr<NativeObject> GetStatic(std::string_view className, std::string_view field);
};

}  // namespace tevo::engine

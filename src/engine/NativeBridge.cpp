/*
 * Keeps one process-wide table of published objects and runs their methods by name. A caller takes
 * an object from GetStatic, and each typed call passes through Invoke, which finds and runs the
 * method, then Expect, which unwraps the result or throws NativeError. The argument helpers do the
 * matching check from inside a method. Nothing here takes a lock, so calls must stay on one
 * thread.
 */
#include "engine/NativeBridge.h"

namespace tevo::engine {
namespace {

// Published objects by "class.field". A process has one bridge, as the phone has one player class.
std::map<std::string, std::shared_ptr<NativeObject>, std::less<>>& Statics() {
  static std::map<std::string, std::shared_ptr<NativeObject>, std::less<>> statics;
  return statics;
}

std::string StaticKey(std::string_view className, std::string_view field) {
  return std::string(className) + "." + std::string(field);
}

// The cases follow the order of the alternatives in NativeValue, so a change to that order must be
// made here too; default covers index 4.
const char* KindName(const NativeValue& value) {
  switch (value.index()) {
    case 0:
      return "nothing";
    case 1:
      return "a boolean";
    case 2:
      return "an integer";
    case 3:
      return "a text";
    default:
      return "a byte array";
  }
}

// Kinds are not converted: an int32_t 1 returned to CallBool throws "returned an integer, not a
// boolean". The method has already run by then, so its side effects stand.
template <class T>
T Expect(std::string_view method, NativeValue&& result, const char* wanted) {
  if (auto* value = std::get_if<T>(&result)) return std::move(*value);
  throw NativeError("native method '" + std::string(method) + "' returned " + KindName(result) + ", not " + wanted);
}

}  // namespace

void NativeObject::Define(std::string name, Method method) { m_methods[std::move(name)] = std::move(method); }

bool NativeObject::HasMethod(std::string_view name) const { return m_methods.find(name) != m_methods.end(); }

NativeValue NativeObject::Invoke(std::string_view method, const std::vector<NativeValue>& args) {
  auto it = m_methods.find(method);
  if (it == m_methods.end()) throw NativeError("no method '" + std::string(method) + "' on " + m_className);
  return it->second(args);
}

void NativeObject::Call(std::string_view method, std::vector<NativeValue> args) { Invoke(method, args); }

bool NativeObject::CallBool(std::string_view method, std::vector<NativeValue> args) {
  return Expect<bool>(method, Invoke(method, args), "a boolean");
}

int32_t NativeObject::CallInt(std::string_view method, std::vector<NativeValue> args) {
  return Expect<int32_t>(method, Invoke(method, args), "an integer");
}

std::string NativeObject::CallString(std::string_view method, std::vector<NativeValue> args) {
  return Expect<std::string>(method, Invoke(method, args), "a text");
}

void NativeObject::ExpectArgs(std::string_view method, std::span<const NativeValue> args, size_t count) {
  if (args.size() != count) {
    throw NativeError("native method '" + std::string(method) + "' takes " + std::to_string(count) +
                      " argument(s), got " + std::to_string(args.size()));
  }
}

// The reference points into `args` and lives no longer than those values. `index` counts from 0
// but the message from 1, so a missing index 0 is reported as argument 1.
const std::string& NativeObject::TextArg(std::string_view method, std::span<const NativeValue> args, size_t index) {
  if (index < args.size()) {
    if (const auto* text = std::get_if<std::string>(&args[index])) return *text;
  }
  throw NativeError("native method '" + std::string(method) + "' wants a text as argument " +
                    std::to_string(index + 1));
}

const std::vector<uint8_t>& NativeObject::BytesArg(std::string_view method, std::span<const NativeValue> args,
                                                   size_t index) {
  if (index < args.size()) {
    if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&args[index])) return *bytes;
  }
  throw NativeError("native method '" + std::string(method) + "' wants a byte array as argument " +
                    std::to_string(index + 1));
}

void NativeBridge::SetStatic(std::string_view className, std::string_view field, std::shared_ptr<NativeObject> object) {
  auto key = StaticKey(className, field);
  // Null erases the entry instead of being stored; withdrawing a field that was never published
  // does nothing.
  if (object) {
    Statics()[std::move(key)] = std::move(object);
  } else {
    Statics().erase(key);
  }
}

std::shared_ptr<NativeObject> NativeBridge::GetStatic(std::string_view className, std::string_view field) {
  auto it = Statics().find(StaticKey(className, field));
  // The caller gets shared ownership, so the object outlives a later withdrawal for as long as the
  // caller holds it.
  return it != Statics().end() ? it->second : nullptr;
}

}  // namespace tevo::engine

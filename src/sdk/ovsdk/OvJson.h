#pragma once
// The JSON form of the publisher SDK's records, both directions, from one field list per record.
//
// A record declares its fields once, in order, as `static constexpr auto Fields()` returning a
// tuple of `OvField{"name", &Record::member}`; a derived record appends its own to its base's.
// That list drives both the writer and the reader:
// - written: one member per field, named as the field, in declaration order, null texts and
//   absent records as null (never left out), doubles with a decimal point, enumerations as their
//   numbers, indented by two spaces per level;
// - read leniently: members matched by name, unknown members ignored, missing members leave the
//   construction default, a number (or a boolean) given for a text reads as its text; a value of
//   the wrong kind otherwise raises an `OvJsonError`, as does text that is not JSON. An empty text
//   reads as no record.
// - bounded: a text nested deeper than `BoundedJson::kMaxDepth` is refused as not JSON, and a
//   field held as a JSON tree is neither read nor written when it nests deeper, since copying and
//   writing a tree recurse once per level.

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "engine/BoundedJson.h"

namespace ovsdk {

using OvJsonValue = nlohmann::ordered_json;

// A text that is not JSON, or a member of the wrong kind.
class OvJsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

template <class Record, class Member>
struct OvField {
  const char* name;
  Member Record::*member;
};
// Spelled out for compilers without deduction from aggregate initialisers.
template <class Record, class Member>
OvField(const char*, Member Record::*) -> OvField<Record, Member>;

template <class T>
concept OvRecord = requires {
  T::Fields();
};

template <class T>
struct OvJsonCodec;

template <class T>
OvJsonValue OvWriteValue(const T& value) {
  return OvJsonCodec<T>::Write(value);
}

template <class T>
void OvReadValue(const OvJsonValue& in, T& out, std::string_view name) {
  OvJsonCodec<T>::Read(in, out, name);
}

[[noreturn]] inline void OvWrongKind(std::string_view name, const char* wanted, const OvJsonValue& got) {
  throw OvJsonError("member '" + std::string(name) + "': wanted " + wanted + ", got " + got.type_name());
}

template <>
struct OvJsonCodec<std::string> {
  static OvJsonValue Write(const std::string& v) { return v; }
  static void Read(const OvJsonValue& in, std::string& out, std::string_view name) {
    if (in.is_string()) {
      out = in.get<std::string>();
    } else if (in.is_number() || in.is_boolean()) {
      out = in.dump();  // a number given for a text reads as its decimal text
    } else if (!in.is_null()) {
      OvWrongKind(name, "a text", in);
    }
  }
};

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct OvJsonCodec<T> {
  static OvJsonValue Write(T v) { return v; }
  static void Read(const OvJsonValue& in, T& out, std::string_view name) {
    if (in.is_null()) return;
    if (in.is_number_integer()) {
      const auto wide = in.is_number_unsigned() ? static_cast<long double>(in.get<uint64_t>())
                                                : static_cast<long double>(in.get<int64_t>());
      if (wide < static_cast<long double>(std::numeric_limits<T>::min()) ||
          wide > static_cast<long double>(std::numeric_limits<T>::max())) {
        throw OvJsonError("member '" + std::string(name) + "': " + in.dump() + " is out of range");
      }
      out = static_cast<T>(in.get<int64_t>());
      return;
    }
    if (in.is_number_float()) {
      const double d = in.get<double>();
      if (std::trunc(d) != d || d < static_cast<double>(std::numeric_limits<T>::min()) ||
          d > static_cast<double>(std::numeric_limits<T>::max())) {
        throw OvJsonError("member '" + std::string(name) + "': " + in.dump() + " is not an integer in range");
      }
      out = static_cast<T>(d);
      return;
    }
    if (in.is_string()) {
      // A number sent as text, as lenient readers take it.
      const std::string text = in.get<std::string>();
      try {
        size_t used = 0;
        const long long v = std::stoll(text, &used);
        if (used == text.size() && v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max()) {
          out = static_cast<T>(v);
          return;
        }
      } catch (const std::exception&) {
      }
      throw OvJsonError("member '" + std::string(name) + "': \"" + text + "\" is not an integer in range");
    }
    OvWrongKind(name, "an integer", in);
  }
};

template <>
struct OvJsonCodec<double> {
  static OvJsonValue Write(double v) { return v; }  // written with a decimal point: 6 is 6.0
  static void Read(const OvJsonValue& in, double& out, std::string_view name) {
    if (in.is_null()) return;
    if (in.is_number()) {
      out = in.get<double>();
    } else if (in.is_string()) {
      const std::string text = in.get<std::string>();
      try {
        size_t used = 0;
        const double v = std::stod(text, &used);
        if (used == text.size()) {
          out = v;
          return;
        }
      } catch (const std::exception&) {
      }
      throw OvJsonError("member '" + std::string(name) + "': \"" + text + "\" is not a number");
    } else {
      OvWrongKind(name, "a number", in);
    }
  }
};

template <>
struct OvJsonCodec<bool> {
  static OvJsonValue Write(bool v) { return v; }
  static void Read(const OvJsonValue& in, bool& out, std::string_view name) {
    if (in.is_null()) return;
    if (in.is_boolean()) {
      out = in.get<bool>();
    } else if (in.is_string() && (in == "true" || in == "false")) {
      out = in == "true";
    } else {
      OvWrongKind(name, "a boolean", in);
    }
  }
};

template <class T>
requires std::is_enum_v<T>
struct OvJsonCodec<T> {
  using Underlying = std::underlying_type_t<T>;
  static OvJsonValue Write(T v) { return static_cast<Underlying>(v); }
  static void Read(const OvJsonValue& in, T& out, std::string_view name) {
    Underlying raw = static_cast<Underlying>(out);
    OvJsonCodec<Underlying>::Read(in, raw, name);
    out = static_cast<T>(raw);
  }
};

// A field of any JSON kind, held as the tree it is; refused when it nests deeper than the bound,
// before the copy that would recurse through it.
template <>
struct OvJsonCodec<OvJsonValue> {
  static void CheckDepth(const OvJsonValue& v, std::string_view name) {
    using tevo::engine::BoundedJson;
    if (!BoundedJson::WithinDepth(v)) {
      throw OvJsonError("member '" + std::string(name) + "': nested deeper than " +
                        std::to_string(BoundedJson::kMaxDepth) + " levels");
    }
  }
  static OvJsonValue Write(const OvJsonValue& v) {
    CheckDepth(v, "(tree)");
    return v;
  }
  static void Read(const OvJsonValue& in, OvJsonValue& out, std::string_view name) {
    CheckDepth(in, name);
    out = in;
  }
};

// Null texts, absent records and arrays: null when empty.
template <class T>
struct OvJsonCodec<std::optional<T>> {
  static OvJsonValue Write(const std::optional<T>& v) { return v ? OvWriteValue(*v) : OvJsonValue(nullptr); }
  static void Read(const OvJsonValue& in, std::optional<T>& out, std::string_view name) {
    if (in.is_null()) {
      out.reset();
      return;
    }
    T value{};
    if (out) value = std::move(*out);
    OvReadValue(in, value, name);
    out = std::move(value);
  }
};

template <class T>
struct OvJsonCodec<std::vector<T>> {
  static OvJsonValue Write(const std::vector<T>& v) {
    OvJsonValue out = OvJsonValue::array();
    for (const auto& item : v) out.push_back(OvWriteValue(item));
    return out;
  }
  static void Read(const OvJsonValue& in, std::vector<T>& out, std::string_view name) {
    if (in.is_null()) return;
    if (!in.is_array()) OvWrongKind(name, "an array", in);
    out.clear();
    for (const auto& item : in) {
      T value{};
      OvReadValue(item, value, name);
      out.push_back(std::move(value));
    }
  }
};

template <class T>
struct OvJsonCodec<std::map<std::string, T>> {
  static OvJsonValue Write(const std::map<std::string, T>& v) {
    OvJsonValue out = OvJsonValue::object();
    for (const auto& [key, item] : v) out[key] = OvWriteValue(item);
    return out;
  }
  static void Read(const OvJsonValue& in, std::map<std::string, T>& out, std::string_view name) {
    if (in.is_null()) return;
    if (!in.is_object()) OvWrongKind(name, "an object", in);
    out.clear();
    for (const auto& [key, item] : in.items()) {
      T value{};
      OvReadValue(item, value, key);
      out.emplace(key, std::move(value));
    }
  }
};

template <OvRecord T>
struct OvJsonCodec<T> {
  static OvJsonValue Write(const T& record) {
    OvJsonValue out = OvJsonValue::object();
    std::apply([&](const auto&... field) { ((out[field.name] = OvWriteValue(record.*(field.member))), ...); },
               T::Fields());
    return out;
  }
  static void Read(const OvJsonValue& in, T& record, std::string_view name) {
    if (in.is_null()) return;
    if (!in.is_object()) OvWrongKind(name, "an object", in);
    std::apply(
        [&](const auto&... field) {
          (
              [&] {
                if (auto it = in.find(field.name); it != in.end()) OvReadValue(*it, record.*(field.member), field.name);
              }(),
              ...);
        },
        T::Fields());
  }
};

// The indented JSON text of a record; a null record is the text null.
template <class T>
std::string OvToJson(const T& record) {
  return OvWriteValue(record).dump(2);
}

// The JSON tree of a text; throws OvJsonError when it is not JSON or nests deeper than
// BoundedJson::kMaxDepth.
inline OvJsonValue OvParseJson(std::string_view text) {
  try {
    return tevo::engine::BoundedJson::Parse<OvJsonValue>(text);
  } catch (const tevo::engine::BoundedJson::Error& e) {
    throw OvJsonError(e.what());
  }
}

// A record (or a map of records) read from a text: nothing for an empty text or null; throws
// OvJsonError for text that is not JSON or has members of the wrong kind.
template <class T>
std::optional<T> OvFromJson(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const OvJsonValue json = OvParseJson(text);
  if (json.is_null()) return std::nullopt;
  T record{};
  OvReadValue(json, record, "(record)");
  return record;
}

}  // namespace ovsdk

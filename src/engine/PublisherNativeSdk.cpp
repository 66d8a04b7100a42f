#include "engine/PublisherNativeSdk.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "engine/BoundedJson.h"
#include "engine/Engine.h"
#include "engine/FileSystem.h"
#include "engine/PathSafety.h"
#include "engine/Log.h"
#include "engine/Package.h"

namespace tevo::engine {
namespace {

using Json = nlohmann::ordered_json;

// The arguments a method takes.
enum class Shape {
  None,       // no argument
  Text,       // one text (a record's JSON, the empty text, a name)
  Bytes,      // one byte array
  TextBytes,  // a text and a byte array
};

void CheckShape(std::string_view method, Shape shape, std::span<const NativeValue> args) {
  switch (shape) {
    case Shape::None:
      NativeObject::ExpectArgs(method, args, 0);
      break;
    case Shape::Text:
      NativeObject::ExpectArgs(method, args, 1);
      NativeObject::TextArg(method, args, 0);
      break;
    case Shape::Bytes:
      NativeObject::ExpectArgs(method, args, 1);
      NativeObject::BytesArg(method, args, 0);
      break;
    case Shape::TextBytes:
      NativeObject::ExpectArgs(method, args, 2);
      NativeObject::TextArg(method, args, 0);
      NativeObject::BytesArg(method, args, 1);
      break;
  }
}

Json ArgJson(const NativeValue& value) {
  switch (value.index()) {
    case 1:
      return std::get<bool>(value);
    case 2:
      return std::get<int32_t>(value);
    case 3:
      return std::get<std::string>(value);
    case 4:
      return Json{{"bytes", std::get<std::vector<uint8_t>>(value).size()}};
    default:
      return nullptr;
  }
}

template <class T>
T Member(const Json& object, const char* key, T fallback) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fallback;
  try {
    return it->get<T>();
  } catch (const Json::exception& e) {
    throw std::runtime_error(std::string("sdk configuration: \"") + key + "\": " + e.what());
  }
}

// A file name that stays inside the folder it is relative to and names a file there.
bool IsFileNameInside(const std::string& fileName) {
  const std::filesystem::path name(fileName);
  return StaysInside(fileName) && !name.filename().empty() && name.filename() != ".";
}

}  // namespace

PublisherNativeSdkConfig PublisherNativeSdkConfig::Parse(std::string_view text) {
  Json json;
  try {
    json = BoundedJson::Parse<Json>(text);
  } catch (const BoundedJson::Error& e) {
    throw std::runtime_error(std::string("sdk configuration: ") + e.what());
  }
  if (!json.is_object()) throw std::runtime_error("sdk configuration: not a JSON object");
  PublisherNativeSdkConfig config;
  config.partnerId = Member(json, "partnerId", config.partnerId);
  config.gameId = Member(json, "gameId", config.gameId);
  config.referer = Member(json, "referer", config.referer);
  config.notchScreen = Member(json, "notchScreen", config.notchScreen);
  config.notchHeight = Member(json, "notchHeight", config.notchHeight);
  config.orientation = Member(json, "orientation", config.orientation);
  if (auto it = json.find("appConfig"); it != json.end() && !it->is_null()) {
    if (!it->is_object()) throw std::runtime_error("sdk configuration: \"appConfig\" is not an object");
    config.appConfig = it->dump();
  }
  if (auto it = json.find("answers"); it != json.end() && !it->is_null()) {
    if (!it->is_object()) throw std::runtime_error("sdk configuration: \"answers\" is not an object");
    for (const auto& [method, list] : it->items()) {
      if (!list.is_array()) throw std::runtime_error("sdk configuration: answers of \"" + method + "\" are not a list");
      auto& answers = config.answers[method];
      for (const auto& item : list) {
        if (!item.is_object())
          throw std::runtime_error("sdk configuration: an answer of \"" + method + "\" is not an object");
        PublisherSdkAnswer answer;
        answer.entry = Member<std::string>(item, "entry", "");
        if (answer.entry.empty())
          throw std::runtime_error("sdk configuration: an answer of \"" + method + "\" has no entry");
        if (auto t = item.find("text"); t != item.end() && !t->is_null()) {
          answer.text = t->is_string() ? t->get<std::string>() : t->dump();
        }
        const int64_t frames = Member<int64_t>(item, "frames", 1);
        if (frames < 1)
          throw std::runtime_error("sdk configuration: an answer of \"" + method + "\" comes before 1 frame");
        answer.frames = static_cast<uint32_t>(frames);
        answers.push_back(std::move(answer));
      }
    }
  }
  return config;
}

PublisherNativeSdkConfig PublisherNativeSdkConfig::FromPackage(const Package& package) {
  auto bytes = package.Read(PublisherNativeSdk::kConfigEntry);
  if (!bytes) return {};
  return Parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

PublisherNativeSdk::PublisherNativeSdk(PublisherNativeSdkConfig config)
    : NativeObject("com.tevo.player.TevoActivity"), m_config(std::move(config)) {
  using Args = std::span<const NativeValue>;
  using Act = NativeValue (*)(PublisherNativeSdk&, Args);
  struct MethodSpec {
    const char* name;
    Shape shape;
    Act act;  // its result; the callbacks that follow are the configuration's
  };
  constexpr Act kNothing = [](PublisherNativeSdk&, Args) -> NativeValue { return std::monostate{}; };
  // The native methods and what each takes; one loop below defines them all.
  static const MethodSpec kMethods[] = {
      {"init", Shape::Text, kNothing},
      {"pay", Shape::Text, kNothing},
      {"share", Shape::Text, kNothing},
      {"createRole", Shape::Text, kNothing},
      {"upgradeRole", Shape::Text, kNothing},
      {"submitRole", Shape::Text, kNothing},
      {"openWebUrl", Shape::Text, kNothing},
      {"performFeature", Shape::Text, kNothing},
      {"login", Shape::Text, kNothing},
      {"changeAccount", Shape::Text, kNothing},
      {"openVideoLive", Shape::Text, kNothing},
      {"closeVideoLive", Shape::Text, kNothing},
      {"openRadioLive", Shape::Text, kNothing},
      {"closeRadioLive", Shape::Text, kNothing},
      {"showExitDialog", Shape::Text, kNothing},
      {"showUserAgreementDialog", Shape::Text, kNothing},
      {"showAgeAppropriateDialog", Shape::Text, kNothing},
      {"showAuthResultCheckDialog", Shape::Text, kNothing},
      {"performFeatureBBS", Shape::Text, kNothing},
      {"performFeatureVPlayer", Shape::Text, kNothing},
      {"getAgeAppropriateIcon", Shape::None, kNothing},
      {"restartApp", Shape::None,
       [](PublisherNativeSdk&, Args) -> NativeValue {
         Engine::Get().application().RequestRestart();
         return std::monostate{};
       }},
      {"getAppConfig", Shape::None, [](PublisherNativeSdk& s, Args) -> NativeValue { return s.AppConfigText(); }},
      {"getPartnerId", Shape::None,
       [](PublisherNativeSdk& s, Args) -> NativeValue { return std::to_string(s.m_config.partnerId); }},
      {"getGameId", Shape::None,
       [](PublisherNativeSdk& s, Args) -> NativeValue { return std::to_string(s.m_config.gameId); }},
      {"getReferer", Shape::None, [](PublisherNativeSdk& s, Args) -> NativeValue { return s.m_config.referer; }},
      {"isNotchScreen", Shape::None, [](PublisherNativeSdk& s, Args) -> NativeValue { return s.m_config.notchScreen; }},
      {"getNotchHeight", Shape::None,
       [](PublisherNativeSdk& s, Args) -> NativeValue { return s.m_config.notchHeight; }},
      {"getDeviceOrientation", Shape::None,
       [](PublisherNativeSdk& s, Args) -> NativeValue { return s.m_config.orientation; }},
      {"setGameObjectName", Shape::Text,
       [](PublisherNativeSdk& s, Args args) -> NativeValue {
         s.m_listener = std::get<std::string>(args[0]);
         return std::monostate{};
       }},
      {"writeBytesToFile", Shape::TextBytes,
       [](PublisherNativeSdk& s, Args args) -> NativeValue {
         return s.WriteBytesToFile(std::get<std::string>(args[0]), std::get<std::vector<uint8_t>>(args[1]));
       }},
      {"screenshotNotify", Shape::Bytes,
       [](PublisherNativeSdk& s, Args args) -> NativeValue {
         s.m_screenshot = std::get<std::vector<uint8_t>>(args[0]);
         return std::monostate{};
       }},
  };
  for (const auto& spec : kMethods) {
    Define(spec.name, [this, &spec](Args args) {
      Record(spec.name, args);
      CheckShape(spec.name, spec.shape, args);
      NativeValue result = spec.act(*this, args);
      Answer(spec.name, args);
      return result;
    });
  }
}

std::shared_ptr<PublisherNativeSdk> PublisherNativeSdk::Install(PublisherNativeSdkConfig config) {
  auto sdk = std::make_shared<PublisherNativeSdk>(std::move(config));
  NativeBridge::SetStatic(kPlayerClass, kCurrentActivityField, sdk);
  return sdk;
}

std::vector<PublisherNativeSdk::CallRecord> PublisherNativeSdk::CallsOf(std::string_view method) const {
  std::vector<CallRecord> out;
  for (const auto& call : m_calls) {
    if (call.method == method) out.push_back(call);
  }
  return out;
}

bool PublisherNativeSdk::SetLogFile(const std::filesystem::path& path) {
  m_logFile.close();
  if (path.empty()) return true;
  m_logFile.open(path, std::ios::out | std::ios::app);
  if (!m_logFile) {
    Log::Error("sdk log: cannot open " + path.string());
    return false;
  }
  return true;
}

void PublisherNativeSdk::Record(std::string_view method, std::span<const NativeValue> args) {
  Engine* engine = Engine::TryGet();
  const int64_t frame = engine != nullptr ? engine->clock().frameCount() : 0;
  m_calls.push_back({frame, std::string(method), std::vector<NativeValue>(args.begin(), args.end())});
  if (!m_logFile.is_open()) return;
  Json line = {{"frame", frame}, {"method", method}, {"args", Json::array()}};
  for (const auto& arg : args) line["args"].push_back(ArgJson(arg));
  m_logFile << line.dump() << '\n';
  m_logFile.flush();
}

void PublisherNativeSdk::Answer(std::string_view method, std::span<const NativeValue> args) {
  std::vector<PublisherSdkAnswer> answers;
  if (auto it = m_config.answers.find(method); it != m_config.answers.end()) {
    answers = it->second;
  } else if (method == "init") {
    answers.push_back({"CallInitSuccess", "", 1});
  } else if (method == "login") {
    ++m_logins;
    const Json login = {{"token", "desktop-token-" + std::to_string(m_logins)},
                        {"openid", "desktop-player"},
                        {"userData", ""},
                        {"refer", m_config.referer},
                        {"paramsData", Json::object()}};
    answers.push_back({"CallLoginSuccess", login.dump(), 1});
  } else if (method == "pay") {
    // The order's own pass-through data comes back with the SDK's order id.
    ++m_orders;
    Json dext = nullptr;
    const std::optional<Json> order = BoundedJson::TryParse<Json>(std::get<std::string>(args[0]));
    if (order && order->is_object() && order->contains("extend")) dext = (*order)["extend"];
    const Json paid = {{"moid", "desktop-order-" + std::to_string(m_orders)}, {"dext", dext}};
    answers.push_back({"CallPaySuccess", paid.dump(), 1});
  }
  if (answers.empty()) return;
  if (m_listener.empty()) {
    Log::Warning("publisher sdk: no listener object set; the answers to " + std::string(method) + " are dropped");
    return;
  }
  auto& channel = Engine::Get().messages();
  for (const auto& answer : answers) channel.Send(m_listener, answer.entry, answer.text, answer.frames - 1);
}

std::string PublisherNativeSdk::AppConfigText() const {
  if (m_config.appConfig) return *m_config.appConfig;
  const Json config = {{"gameId", std::to_string(m_config.gameId)},
                       {"partnerId", std::to_string(m_config.partnerId)},
                       {"refer", m_config.referer}};
  return config.dump();
}

std::string PublisherNativeSdk::WriteBytesToFile(const std::string& fileName, const std::vector<uint8_t>& data) const {
  const std::filesystem::path name(fileName);
  if (!IsFileNameInside(fileName))
    throw NativeError("writeBytesToFile: refused the file name '" + fileName + "': it leaves the data folder");
  const auto& folder = Engine::Get().application().persistentDataPath();
  const auto path = folder / name;
  // A link below the data folder must not lead a write out of it.
  if (!IsInsideFolder(path.parent_path(), folder)) {
    throw NativeError("writeBytesToFile: refused the file name '" + fileName +
                      "': a link leads it out of the data folder");
  }
  if (auto r = FileSystem::CreateDirectories(path.parent_path()); !r) throw NativeError("writeBytesToFile: " + r.error);
  if (auto r = FileSystem::ReplaceAtomically(path, data); !r) throw NativeError("writeBytesToFile: " + r.error);
  return path.string();
}

}  // namespace tevo::engine

/*
 * Queues analytics events on disk and posts them in batches to a receiver. Initialize loads what
 * earlier runs left; after that Track wraps an event in an envelope and Append writes it to the
 * queue file before m_queue. Flush only asks for a send: TrySend starts one request at a time, and
 * OnFrame must run regularly to handle its result, to drop accepted events from queue and file, or
 * to retry after a growing delay. OnQuit records the end of the run and leaves unsent events in
 * the file for the next one.
 */
#include "engine/AnalyticsSdk.h"

#include <random>
#include <string_view>

#include "engine/CrashReporter.h"
#include "engine/Engine.h"
#include "engine/FileSystem.h"
#include "engine/Log.h"

namespace tevo::engine {
namespace {

constexpr const char* kQueueName = "analytics-queue.jsonl";
constexpr const char* kDeviceIdName = "analytics-device-id";
constexpr const char* kSdkVersion = "1.0";

// The automatic events: their bit, their slot for the enabling properties, their name.
struct AutoEvent {
  AutoTrackType type;
  int slot;
  const char* name;
};
// The type is a bit that EnableAutoTrack ors into m_enabled, so several events can be on at once.
// The slot indexes m_autoProperties and must be different for each entry.
constexpr AutoEvent kAutoEvents[] = {
    {AutoTrackType::AppStart, 0, "app_start"},
    {AutoTrackType::AppInstall, 1, "app_install"},
    {AutoTrackType::AppEnd, 2, "app_end"},
    {AutoTrackType::AppCrash, 3, "app_crash"},
};

const AutoEvent& AutoEventOf(AutoTrackType type) {
  for (const auto& e : kAutoEvents) {
    if (e.type == type) return e;
  }
  return kAutoEvents[0];
}

// The span does not own its bytes, so the text must outlive the call that receives it.
std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The host of an http(s) address, for the network type.
std::string HostOf(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // A bracketed IPv6 host has colons of its own and is cut at the bracket: in "[::1]:80" the "]"
  // is at 4, so 3 characters from index 1 give "::1".
  if (host.starts_with('[')) return host.substr(1, host.find(']') - 1);
  // Cuts the port: "localhost:8080" becomes "localhost". Without a colon rfind gives npos and the
  // whole host stays.
  return host.substr(0, host.rfind(':'));
}

bool IsLoopback(const std::string& host) {
  return host == "localhost" || host.starts_with("127.") || host == "::1";
}

}  // namespace

AnalyticsSdk::AnalyticsSdk() = default;
AnalyticsSdk::~AnalyticsSdk() = default;

std::filesystem::path AnalyticsSdk::QueuePath() const {
  return Engine::Get().application().persistentDataPath() / kQueueName;
}

void AnalyticsSdk::Info(const std::string& message) const {
  if (m_log) Log::Info("analytics: " + message);
}

void AnalyticsSdk::Initialize(const std::string& projectId, const std::string& receiver) {
  m_projectId = projectId;
  m_receiver = receiver;
  // TrySend appends "collect" directly, so a non-empty address must end in a slash. An empty one
  // stays empty, and then nothing is sent.
  if (!m_receiver.empty() && !m_receiver.ends_with('/')) m_receiver += '/';
  // A later call changes only the project id and the receiver; loading the queue again would
  // double its events.
  if (m_initialized) return;
  m_initialized = true;
  m_startTicks = Engine::Get().clock().UtcNowTicks();
  // Track copies m_deviceId into the envelope as it stands, so the id has to be made before the
  // first event.
  GetDeviceId();
  LoadQueue();
  Info("started with " + std::to_string(m_queue.size()) + " events of earlier runs queued");
}

void AnalyticsSdk::LoadQueue() {
  const auto path = QueuePath();
  if (!FileSystem::IsFile(path)) return;
  std::string text;
  if (auto r = FileSystem::ReadAllText(path, text); !r) {
    Log::Error("analytics: the event queue cannot be read: " + r.error);
    return;
  }
  // Append ends each event with a newline, so a file that ends otherwise was cut off. Its last
  // piece is dropped even if it happens to parse: of two lines where the second lacks its newline,
  // only the first is queued and the file is rewritten.
  bool clean = text.empty() || text.back() == '\n';
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    const bool complete = end != std::string::npos;
    if (!complete) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;
    // With exceptions turned off, a broken line comes back as a discarded value, so one bad line
    // does not stop the rest from loading.
    const auto parsed = nlohmann::ordered_json::parse(line, nullptr, false);
    if (!complete || parsed.is_discarded() || !parsed.is_object()) {
      // What a crash in the middle of an append leaves; it cannot be sent.
      Log::Warning("analytics: skipped a damaged line of the event queue (" + std::to_string(line.size()) +
                   " bytes)");
      clean = false;
      continue;
    }
    m_queue.push_back(std::move(line));
  }
  // The next append must start on a line of its own.
  if (!clean) RewriteQueue();
}

// Replaces the whole file with the contents of m_queue, so the memory copy must be complete before
// this is called.
void AnalyticsSdk::RewriteQueue() {
  std::string text;
  for (const auto& line : m_queue) {
    text += line;
    text += '\n';
  }
  if (auto r = FileSystem::ReplaceAtomically(QueuePath(), Bytes(text)); !r) {
    Log::Error("analytics: the event queue cannot be written: " + r.error);
  }
}

void AnalyticsSdk::CalibrateTimeWithNtp(const std::string& server) {
  if (server.empty()) return;
  Info("calibrating the time against " + server);
  m_ntp.Start(server, kNtpTimeoutMs);
}

const std::string& AnalyticsSdk::distinctId() const { return m_distinctId.empty() ? m_deviceId : m_distinctId; }

const std::string& AnalyticsSdk::GetDeviceId() {
  if (!m_deviceId.empty()) return m_deviceId;
  const auto file = Engine::Get().application().persistentDataPath() / kDeviceIdName;
  std::string stored;
  // The 36 characters are 32 hex digits and 4 hyphens; a file of another length is treated like a
  // missing one and replaced.
  if (FileSystem::ReadAllText(file, stored) && stored.size() == 36) {
    m_deviceId = stored;
    return m_deviceId;
  }
  // A random (version 4) UUID, made once per data folder: a new folder is a new install.
  std::random_device entropy;
  static const char kHex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 32; ++i) {
    unsigned digit = entropy() % 16;
    if (i == 12) digit = 4;
    // Keeps the variant digit within 8, 9, a and b: a random 13 becomes 8 + 13 % 4 = 9.
    if (i == 16) digit = 8 + digit % 4;
    if (i == 8 || i == 12 || i == 16 || i == 20) id += '-';
    id += kHex[digit];
  }
  // Lets EnableAutoTrack send the install event, which goes out only in the run that made the id.
  m_firstRun = true;
  if (auto r = FileSystem::ReplaceAtomically(file, Bytes(id)); !r) {
    Log::Error("analytics: the device id cannot be kept: " + r.error);
  }
  m_deviceId = id;
  return m_deviceId;
}

nlohmann::ordered_json AnalyticsSdk::GetPresetProperties() {
  Engine& engine = Engine::Get();
  const int64_t utc = engine.clock().UtcNowTicks();
  const int64_t zoneMinutes = (engine.clock().LocalNowTicks() - utc) / (60 * kTicksPerSecond);
  nlohmann::ordered_json presets = nlohmann::ordered_json::object();
  presets["os"] = "Linux";
  presets["device_model"] = engine.application().deviceModel();
  presets["app_version"] = engine.buildSettings().Get("appVersion", "0");
  presets["sdk_version"] = kSdkVersion;
  presets["screen_width"] = engine.screen().width;
  presets["screen_height"] = engine.screen().height;
  // Dividing by 60.0 keeps part hours: 330 minutes give 5.5.
  presets["zone_offset"] = static_cast<double>(zoneMinutes) / 60.0;
  presets["network_type"] = IsLoopback(HostOf(m_receiver)) ? "wifi" : "unknown";
  presets["device_id"] = GetDeviceId();
  return presets;
}

// Call it after Initialize: before that it only stores the bit and the properties, and a repeated
// call finds the bit set and tracks nothing. A repeated call does still replace the properties,
// which matters for the end event because OnQuit reads them later.
void AnalyticsSdk::EnableAutoTrack(AutoTrackType type, nlohmann::ordered_json properties) {
  const AutoEvent& event = AutoEventOf(type);
  m_autoProperties[event.slot] = std::move(properties);
  const bool already = (m_enabled & static_cast<uint32_t>(type)) != 0;
  m_enabled |= static_cast<uint32_t>(type);
  if (already || !m_initialized) return;
  switch (type) {
    case AutoTrackType::AppStart:
      Track(event.name, m_autoProperties[event.slot]);
      break;
    case AutoTrackType::AppInstall:
      if (m_firstRun) Track(event.name, m_autoProperties[event.slot]);
      break;
    case AutoTrackType::AppCrash:
      TrackCrashReport();
      break;
    case AutoTrackType::AppEnd:
      break;  // at shutdown
  }
}

void AnalyticsSdk::TrackCrashReport() {
  CrashReporter& reporter = Engine::Get().crashReporter();
  if (!reporter.hasPendingReport()) return;
  const CrashReporter::Report& report = reporter.pendingReport();
  nlohmann::ordered_json properties = m_autoProperties[AutoEventOf(AutoTrackType::AppCrash).slot];
  if (!properties.is_object()) properties = nlohmann::ordered_json::object();
  properties["crash_reason"] = report.reason;
  properties["crash_app_id"] = report.appId;
  properties["crash_user_id"] = report.userId;
  properties["crash_backtrace"] = report.backtrace;
  // Track returns nothing, so growth of the queue is the sign that Append succeeded. If it failed,
  // the report stays pending.
  const size_t before = m_queue.size();
  Track("app_crash", std::move(properties));
  // Removed only once it is on the queue's disk, which now carries it to the receiver.
  if (m_queue.size() > before) reporter.RemovePendingReport();
  Flush();
}

// Writes to disk first and to memory second, so an event that could not be stored is not in
// m_queue either. The dump is a single line because JSON escapes line breaks inside strings, which
// the one-event-per-line file depends on.
bool AnalyticsSdk::Append(const nlohmann::ordered_json& envelope) {
  std::string line = envelope.dump();
  line += '\n';
  if (auto r = FileSystem::AppendDurable(QueuePath(), Bytes(line)); !r) {
    Log::Error("analytics: an event cannot be queued: " + r.error);
    return false;
  }
  // Lines in m_queue carry no newline; RewriteQueue adds it and TrySend joins them with commas.
  line.pop_back();
  m_queue.push_back(std::move(line));
  return true;
}

void AnalyticsSdk::Track(const std::string& name, nlohmann::ordered_json properties) {
  if (!properties.is_object()) properties = nlohmann::ordered_json::object();
  // Recorded even before Initialize, up to kMaxRecordedEvents, and as a copy because the
  // properties are moved into the envelope below.
  if (m_events.size() < kMaxRecordedEvents) m_events.push_back({name, properties});
  if (!m_initialized) return;
  const int64_t ticks = Engine::Get().clock().UtcNowTicks() + timeOffsetTicks();
  nlohmann::ordered_json envelope = nlohmann::ordered_json::object();
  envelope["event"] = name;
  // Milliseconds since the Unix epoch, after the clock correction has been added.
  envelope["time"] = (ticks - kUnixEpochTicks) / kTicksPerMillisecond;
  envelope["calibrated"] = m_ntp.answered();
  envelope["distinct_id"] = distinctId();
  if (!m_accountId.empty()) envelope["account_id"] = m_accountId;
  envelope["device_id"] = m_deviceId;
  envelope["properties"] = std::move(properties);
  envelope["preset"] = GetPresetProperties();
  if (Append(envelope)) Info("queued " + name);
}

void AnalyticsSdk::Flush() {
  ++m_flushes;
  if (!m_initialized) return;
  // The wish outlives this call: if TrySend cannot start now, OnFrame tries again until a request
  // takes it.
  m_flushWanted = true;
  TrySend();
}

void AnalyticsSdk::TrySend() {
  if (!m_flushWanted || m_sending || m_queue.empty() || m_receiver.empty()) return;
  if (Engine::Get().clock().time() < m_retryAt) return;  // OnFrame sends when the back-off is over
  m_flushWanted = false;
  // Remembered because Track may add events while the request runs; they go to the back, so the
  // first m_sendingCount entries are still the ones sent.
  m_sendingCount = std::min(m_queue.size(), kMaxBatch);
  // The queued lines are JSON already and are inserted unchanged, giving
  // {"project_id":"p","events":[{...},{...}]}; only the project id needs dump for its quotes and
  // escapes.
  std::string body = "{\"project_id\":" + nlohmann::json(m_projectId).dump() + ",\"events\":[";
  for (size_t i = 0; i < m_sendingCount; ++i) {
    if (i > 0) body += ',';
    body += m_queue[i];
  }
  body += "]}";
  m_sending = HttpRequest::Post(m_receiver + "collect", std::vector<uint8_t>(body.begin(), body.end()),
                                "application/json");
  m_sending.set_timeout(kPostTimeoutSeconds);
  m_sending.SendWebRequest();
}

void AnalyticsSdk::OnFrame() {
  if (m_sending && m_sending.isDone()) {
    const long status = m_sending.responseCode();
    const bool accepted = m_sending.error().empty() && status >= 200 && status < 300;
    if (accepted) {
      // Dropped only after a 2xx answer without an error, and then from the file too, or the next
      // run would load and send them again.
      m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(m_sendingCount));
      RewriteQueue();
      m_backoff = kFirstBackoffSeconds;
      m_retryAt = 0;
      Info("sent " + std::to_string(m_sendingCount) + " events");
      if (!m_queue.empty()) m_flushWanted = true;  // what came meanwhile, or the rest of a long queue
    } else {
      m_retryAt = Engine::Get().clock().time() + m_backoff;
      Info("sending " + std::to_string(m_sendingCount) + " events failed (" + m_sending.error() +
           "); they stay queued, next try in " + std::to_string(static_cast<int>(m_backoff)) + " s");
      // Doubled after the current delay has been used, so with a first delay d the waits run d,
      // 2d, 4d and so on up to kMaxBackoffSeconds. A success starts again at the first delay.
      m_backoff = std::min(m_backoff * 2, kMaxBackoffSeconds);
      m_flushWanted = true;
    }
    m_sending.Dispose();
    m_sendingCount = 0;
  }
  // Runs every frame, also without a finished request, because this is what picks up a send that
  // was waiting for its delay.
  TrySend();
}

void AnalyticsSdk::OnQuit() {
  if (!m_initialized) return;
  if ((m_enabled & static_cast<uint32_t>(AutoTrackType::AppEnd)) != 0) {
    nlohmann::ordered_json properties = m_autoProperties[AutoEventOf(AutoTrackType::AppEnd).slot];
    if (!properties.is_object()) properties = nlohmann::ordered_json::object();
    const int64_t ticks = Engine::Get().clock().UtcNowTicks() - m_startTicks;
    properties["duration"] = static_cast<double>(ticks) / kTicksPerSecond;
    // Only queued, with no Flush: the event is in the file and is loaded by the next run's
    // Initialize.
    Track("app_end", std::move(properties));
  }
  // Gives up the running request without touching the queue, so its events stay in the file as
  // well.
  if (m_sending) m_sending.Dispose();
}

}  // namespace tevo::engine

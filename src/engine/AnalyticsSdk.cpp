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

// A queue line that can be sent: a whole JSON object, nested within the bound of an event.
bool IsEventLine(std::string_view line) {
  const size_t first = line.find_first_not_of(" \t\r");
  return first != std::string_view::npos && line[first] == '{' &&
         BoundedJson::IsValid(line, AnalyticsSdk::kMaxEventDepth);
}

// The event's name in a queue line, for the log; "?" when it has none.
std::string EventNameOf(const std::string& line) {
  const auto event = BoundedJson::TryParse(line, nullptr, AnalyticsSdk::kMaxEventDepth);
  if (!event || !event->is_object() || !event->contains("event") || !(*event)["event"].is_string()) return "?";
  return (*event)["event"].get<std::string>();
}

// An event's name as the log shows it: names come from the game and may be of any length.
std::string Shown(const std::string& name) { return name.size() <= 64 ? name : name.substr(0, 64) + "..."; }

// The first `max` bytes of `text`, ended at a character boundary, and a note of the bytes the text
// had in all (`total`, at least its own length) when that was more.
std::string Cut(const std::string& text, size_t max, uint64_t total) {
  total = std::max<uint64_t>(total, text.size());
  if (total <= max) return text;
  size_t end = std::min(max, text.size());
  while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "\n[cut: " + std::to_string(total) + " bytes in all]\n";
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
  // A queue this SDK wrote stays within the cap; a larger file is not read at all.
  if (const uint64_t size = FileSystem::SizeOf(path); size > kMaxQueueBytes) {
    SetQueueAside(size);
    return;
  }
  std::string text;
  uint64_t size = 0;
  // One byte over the cap tells a file that grew meanwhile from one at the cap.
  if (auto r = FileSystem::ReadAtMost(path, kMaxQueueBytes + 1, text, &size); !r) {
    Log::Error("analytics: the event queue cannot be read: " + r.error);
    return;
  }
  if (size > kMaxQueueBytes) {
    SetQueueAside(size);
    return;
  }
  bool clean = text.empty() || text.back() == '\n';
  // A damaged file may hold a million bad lines: the first few are told, the rest counted.
  constexpr size_t kShownSkips = 3;
  size_t skipped = 0;
  const auto skip = [&](const std::string& why) {
    if (++skipped <= kShownSkips) Log::Warning("analytics: skipped " + why);
    clean = false;
  };
  const std::string_view all = text;
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find('\n', pos);
    const bool complete = end != std::string_view::npos;
    if (!complete) end = all.size();
    const std::string_view line = all.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;
    if (line.size() > kMaxEventBytes) {
      skip("an event of " + std::to_string(line.size()) + " bytes in the event queue, over the cap of " +
           std::to_string(kMaxEventBytes));
      continue;
    }
    if (!complete || !IsEventLine(line)) {
      // What a crash in the middle of an append leaves; it cannot be sent.
      skip("a damaged line of the event queue (" + std::to_string(line.size()) + " bytes)");
      continue;
    }
    m_queue.emplace_back(line);
    m_queueBytes += line.size() + 1;
  }
  if (skipped > kShownSkips) {
    Log::Warning("analytics: skipped " + std::to_string(skipped - kShownSkips) +
                 " more lines of the event queue that were damaged or too large");
  }
  // The next append must start on a line of its own.
  if (!clean) RewriteQueue();
}

void AnalyticsSdk::SetQueueAside(uint64_t size) {
  const auto path = QueuePath();
  std::filesystem::path aside = path;
  aside += ".refused";
  const std::string what = "analytics: the event queue is " + std::to_string(size) + " bytes, over the cap of " +
                           std::to_string(kMaxQueueBytes) + "; ";
  if (auto moved = FileSystem::Move(path, aside); moved) {
    Log::Error(what + "it is set aside as " + aside.filename().string() + " and the queue starts empty");
  } else if (auto removed = FileSystem::Delete(path); removed) {
    Log::Error(what + "it cannot be set aside (" + moved.error + "), so it is removed and the queue starts empty");
  } else {
    // Appending to it would only make it larger: this run queues nothing.
    Log::Error(what + "it can be neither set aside (" + moved.error + ") nor removed (" + removed.error +
               "); no event is queued in this run");
    m_queueBytes = kMaxQueueBytes;
  }
}

void AnalyticsSdk::RewriteQueue() {
  std::string text;
  for (const auto& line : m_queue) {
    text += line;
    text += '\n';
  }
  if (auto r = FileSystem::ReplaceAtomically(QueuePath(), Bytes(text)); !r) {
    Log::Error("analytics: the event queue cannot be written: " + r.error);
  }
  m_queueBytes = text.size();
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
  // An id is 36 bytes; a longer file is no id, and is not read further.
  if (FileSystem::ReadAtMost(file, 37, stored) && stored.size() == 36) {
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
    if (i == 16) digit = 8 + digit % 4;
    if (i == 8 || i == 12 || i == 16 || i == 20) id += '-';
    id += kHex[digit];
  }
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
  // A report may hold anything (an exception's text, a damaged file): its event is cut to a size
  // every receiver takes. The backtrace is the report's last part, so what the file had beyond
  // the part that was read belongs to it.
  const uint64_t unread = report.fileBytes > report.text.size() ? report.fileBytes - report.text.size() : 0;
  properties["crash_reason"] = Cut(report.reason, kMaxCrashTextBytes, 0);
  properties["crash_app_id"] = report.appId;
  properties["crash_user_id"] = report.userId;
  properties["crash_backtrace"] = Cut(report.backtrace, kMaxCrashTextBytes, report.backtrace.size() + unread);
  const size_t before = m_queue.size();
  Track("app_crash", std::move(properties));
  // Removed only once it is on the queue's disk, which now carries it to the receiver.
  if (m_queue.size() > before) reporter.RemovePendingReport();
  Flush();
}

bool AnalyticsSdk::Append(const std::string& name, const nlohmann::ordered_json& envelope) {
  // Texts that are not UTF-8 (a damaged crash report) go out with U+FFFD in their place.
  std::string line = envelope.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  if (line.size() > kMaxEventBytes) {
    Log::Error("analytics: the event \"" + Shown(name) + "\" is not queued: its " + std::to_string(line.size()) +
               " bytes are over the cap of " + std::to_string(kMaxEventBytes));
    return false;
  }
  if (m_queueBytes + line.size() + 1 > kMaxQueueBytes) {
    if (m_droppedWhileFull++ == 0) {
      Log::Error("analytics: the event queue is full (" + std::to_string(kMaxQueueBytes) +
                 " bytes); new events are dropped until the receiver takes some");
    }
    return false;
  }
  line += '\n';
  if (auto r = FileSystem::AppendDurable(QueuePath(), Bytes(line)); !r) {
    Log::Error("analytics: an event cannot be queued: " + r.error);
    return false;
  }
  if (m_droppedWhileFull > 0) {
    Log::Warning("analytics: " + std::to_string(m_droppedWhileFull) +
                 " events were dropped while the event queue was full");
    m_droppedWhileFull = 0;
  }
  m_queueBytes += line.size();
  line.pop_back();
  m_queue.push_back(std::move(line));
  return true;
}

void AnalyticsSdk::Track(const std::string& name, nlohmann::ordered_json properties) {
  if (!properties.is_object()) properties = nlohmann::ordered_json::object();
  // Measured before anything copies or writes them, which recurse once per level; the event
  // wraps them in one level more.
  if (!BoundedJson::WithinDepth(properties, kMaxEventDepth - 1)) {
    Log::Error("analytics: the event \"" + Shown(name) + "\" is not queued: its properties nest deeper than " +
               std::to_string(kMaxEventDepth - 1) + " levels");
    return;
  }
  if (m_events.size() < kMaxRecordedEvents) m_events.push_back({name, properties});
  if (!m_initialized) return;
  const int64_t ticks = Engine::Get().clock().UtcNowTicks() + timeOffsetTicks();
  nlohmann::ordered_json envelope = nlohmann::ordered_json::object();
  envelope["event"] = name;
  envelope["time"] = (ticks - kUnixEpochTicks) / kTicksPerMillisecond;
  envelope["calibrated"] = m_ntp.answered();
  envelope["distinct_id"] = distinctId();
  if (!m_accountId.empty()) envelope["account_id"] = m_accountId;
  envelope["device_id"] = m_deviceId;
  envelope["properties"] = std::move(properties);
  envelope["preset"] = GetPresetProperties();
  if (Append(name, envelope)) Info("queued " + name);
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
  // As many events as the batch may take, within its bytes; the first goes whatever its size
  // (every queued line is within kMaxEventBytes, well below the batch's bytes).
  const size_t most = std::min(m_queue.size(), m_batchLimit);
  size_t bytes = m_queue[0].size();
  m_sendingCount = 1;
  while (m_sendingCount < most && bytes + 1 + m_queue[m_sendingCount].size() <= kMaxBatchBytes) {
    bytes += 1 + m_queue[m_sendingCount].size();
    ++m_sendingCount;
  }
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
    // Too large or malformed: the receiver will never take this batch as it is.
    const bool refused = status == 413 || status == 400;
    if (accepted) {
      RemoveSent(m_sendingCount);
      m_batchLimit = std::min(kMaxBatch, m_batchLimit * 2);
      m_backoff = kFirstBackoffSeconds;
      m_retryAt = 0;
      Info("sent " + std::to_string(m_sendingCount) + " events");
      if (!m_queue.empty()) m_flushWanted = true;  // what came meanwhile, or the rest of a long queue
    } else if (refused && m_sendingCount > 1) {
      // One of its events is refused: halving narrows it down to that event in a few batches, which
      // go at once (the receiver is there and answering).
      m_batchLimit = m_sendingCount / 2;
      Info("the receiver refused " + std::to_string(m_sendingCount) + " events (HTTP " + std::to_string(status) +
           "); sending " + std::to_string(m_batchLimit) + " at a time");
      m_flushWanted = true;
    } else if (refused) {
      Log::Warning("analytics: the receiver refused the event \"" + Shown(EventNameOf(m_queue.front())) + "\" of " +
                   std::to_string(m_queue.front().size()) + " bytes (HTTP " + std::to_string(status) +
                   "); it is dropped");
      RemoveSent(1);
      // A receiver that refuses everything is asked no faster than one that is down.
      m_retryAt = Engine::Get().clock().time() + m_backoff;
      m_backoff = std::min(m_backoff * 2, kMaxBackoffSeconds);
      m_flushWanted = true;
    } else {
      m_retryAt = Engine::Get().clock().time() + m_backoff;
      Info("sending " + std::to_string(m_sendingCount) + " events failed (" + m_sending.error() +
           "); they stay queued, next try in " + std::to_string(static_cast<int>(m_backoff)) + " s");
      m_backoff = std::min(m_backoff * 2, kMaxBackoffSeconds);
      m_flushWanted = true;
    }
    m_sending.Dispose();
    m_sendingCount = 0;
  }
  TrySend();
}

void AnalyticsSdk::RemoveSent(size_t count) {
  m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(count));
  RewriteQueue();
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

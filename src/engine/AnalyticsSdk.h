#pragma once
// The analytics SDK (a platform component): events by name with a property map, stamped,
// queued durably in the data folder and sent in batches to the build's receiver.
//
// Rules:
// - Nothing is sent before it is on disk: `Track` appends the event as one JSON line to
//   "analytics-queue.jsonl" in the data folder and syncs it. Events of an earlier run that never
//   left (the process died, the receiver was down) are read back at `Initialize`; a line cut
//   short by a crash is skipped, logged and dropped from the file.
// - Everything is bounded, so that one event or one file can never block analytics for good:
//   an event whose line would exceed kMaxEventBytes, or whose properties nest so deep that its
//   batch would pass BoundedJson::kMaxDepth, is not queued (an error on the log); while the queue
//   holds kMaxQueueBytes, new events are dropped (logged once). A queue file over kMaxQueueBytes
//   at `Initialize` is not read: it is set aside as "analytics-queue.jsonl.refused" (replacing an
//   earlier one), logged, and the queue starts empty; a line over kMaxEventBytes is skipped.
// - `Flush` sends the queued events (up to kMaxBatch and kMaxBatchBytes at a time) as one JSON
//   object by HTTP POST to "<receiver>collect" through the engine's HTTP client; it returns at
//   once and the answer is read by `OnFrame`. Only a 2xx answer removes the sent events from the
//   queue. A batch refused as too large or malformed (413, 400) is split: the next batch takes
//   half as many events, until the refused event goes alone and is dropped, with one warning; the
//   batch size grows back by doubling with every 2xx. After any other failure, and after a drop,
//   the next send waits for a back-off (1 s, doubling up to 60 s, game time, reset by a 2xx) and
//   then goes by itself; a `Flush` during the back-off is held until it ends.
// - Identity: a device id made once per data folder ("analytics-device-id"), a distinct id
//   (the device id until set) and an account id between log in and log out.
// - Time: events carry the engine's UTC time plus the offset of an SNTP calibration, when one
//   answered; the query runs on a thread of its own with a time-out.
// - Automatic events: app start (when enabled), app install (when enabled on the first run of a
//   data folder), app end (at the engine's shutdown), app crash (when enabled and the crash
//   reporter found the report of an earlier run), each with the properties given when enabling.
// - Main thread only, apart from the calibration thread inside.
//
// For the engine's own tests `events()` lists every event tracked in this run, in order, and
// `flushes()` counts the `Flush` calls.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/BoundedJson.h"
#include "engine/SntpClient.h"
#include "engine/http/HttpClient.h"

namespace tevo::engine {

enum class AutoTrackType : uint32_t {
  AppStart = 1,    // "app_start", tracked when enabled
  AppInstall = 2,  // "app_install", tracked when enabled on the first run of a data folder
  AppEnd = 4,      // "app_end", tracked when the engine shuts down
  AppCrash = 8,    // "app_crash", tracked when enabled with a crash report of an earlier run
};

class AnalyticsSdk {
 public:
  struct Event {
    std::string name;
    nlohmann::ordered_json properties;
  };

  static constexpr size_t kMaxBatch = 200;                 // events in one POST
  static constexpr size_t kMaxBatchBytes = 512 * 1024;     // event bytes in one POST (receivers take 1 MB)
  static constexpr size_t kMaxEventBytes = 256 * 1024;     // one event's JSON line; larger ones are not queued
  static constexpr size_t kMaxQueueBytes = 4 * 1024 * 1024;  // the queue file; new events wait for room
  // Nesting of an event's line: its batch wraps it in an object and a list.
  static constexpr size_t kMaxEventDepth = BoundedJson::kMaxDepth - 2;
  static constexpr size_t kMaxCrashTextBytes = 16 * 1024;  // of a crash report's backtrace and reason
  static constexpr double kFirstBackoffSeconds = 1;
  static constexpr double kMaxBackoffSeconds = 60;
  static constexpr int kNtpTimeoutMs = 3000;
  static constexpr int kPostTimeoutSeconds = 15;
  static constexpr size_t kMaxRecordedEvents = 4096;  // events() keeps the first ones of a run

  AnalyticsSdk();
  ~AnalyticsSdk();
  AnalyticsSdk(const AnalyticsSdk&) = delete;
  AnalyticsSdk& operator=(const AnalyticsSdk&) = delete;

  // Starts the SDK on the running engine's data folder: reads the queue of earlier runs and the
  // device id. A second call changes only the project id and the receiver.
  void Initialize(const std::string& projectId, const std::string& receiver);
  // Starts an SNTP query ("host" or "host:port"); an empty name or a silent server changes nothing.
  void CalibrateTimeWithNtp(const std::string& server);
  void EnableLog(bool enable) { m_log = enable; }
  bool logEnabled() const { return m_log; }
  void Login(const std::string& accountId) { m_accountId = accountId; }
  void Logout() { m_accountId.clear(); }
  const std::string& accountId() const { return m_accountId; }
  void SetDistinctId(const std::string& distinctId) { m_distinctId = distinctId; }
  const std::string& distinctId() const;
  // Made once per data folder and kept there.
  const std::string& GetDeviceId();
  void EnableAutoTrack(AutoTrackType type, nlohmann::ordered_json properties);
  // Appends the event to the queue; nothing before Initialize.
  void Track(const std::string& name, nlohmann::ordered_json properties);
  // Sends the queue to the receiver (see the rules above); returns at once.
  void Flush();
  // os, device model, app version, screen size, time zone, network type, device id.
  nlohmann::ordered_json GetPresetProperties();

  // The engine calls these: at the start of every frame, and once at shutdown.
  void OnFrame();
  void OnQuit();

  const std::vector<Event>& events() const { return m_events; }
  int flushes() const { return m_flushes; }
  // Events on disk that the receiver has not taken yet.
  size_t queuedCount() const { return m_queue.size(); }
  bool sending() const { return static_cast<bool>(m_sending); }
  bool initialized() const { return m_initialized; }
  // The calibration's offset applied to event times, in ticks (0 without an answer).
  int64_t timeOffsetTicks() const { return m_ntp.answered() ? m_ntp.offsetTicks() : 0; }
  SntpCalibration& calibration() { return m_ntp; }

 private:
  std::filesystem::path QueuePath() const;
  void LoadQueue();
  void SetQueueAside(uint64_t size);
  void RewriteQueue();
  bool Append(const std::string& name, const nlohmann::ordered_json& envelope);
  void TrySend();
  void RemoveSent(size_t count);
  void TrackCrashReport();
  void Info(const std::string& message) const;

  bool m_initialized = false;
  bool m_log = true;
  bool m_firstRun = false;
  std::string m_projectId;
  std::string m_receiver;
  std::string m_deviceId;
  std::string m_distinctId;
  std::string m_accountId;
  uint32_t m_enabled = 0;
  nlohmann::ordered_json m_autoProperties[4];
  nlohmann::ordered_json m_presets;
  std::deque<std::string> m_queue;  // JSON lines, oldest first
  size_t m_queueBytes = 0;          // of the queue file: every line with its line break
  size_t m_droppedWhileFull = 0;    // events refused since the queue filled up
  HttpRequest m_sending;
  size_t m_sendingCount = 0;
  size_t m_batchLimit = kMaxBatch;  // events the next batch may take; halved by a refused batch
  bool m_flushWanted = false;
  double m_retryAt = 0;
  double m_backoff = kFirstBackoffSeconds;
  int64_t m_startTicks = 0;
  SntpCalibration m_ntp;
  std::vector<Event> m_events;
  int m_flushes = 0;
};

}  // namespace tevo::engine

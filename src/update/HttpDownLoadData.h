#pragma once
// One download of the download engine, and the two resumable steps its transfer runs as: the
// plain step `Request`, whose failures go back to the waiting list, and the self-retrying step
// `RequestVersion` (the version file and the file list), which repeats its request until it
// succeeds.
//
// A plain download with a known size and a partial file keeps what it received in that file
// (beside the file's stored name, so a kill or a restart loses nothing): a retry asks only for the
// rest. Stored names identify one content, so what the partial file holds is always a prefix of
// the right bytes; a body that its receiver refuses is not, and its partial file is dropped.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Component.h"
#include "engine/Coroutine.h"
#include "engine/FileSystem.h"
#include "engine/http/HttpClient.h"
#include "update/RetryBackOff.h"

namespace tevo {

// The body of a finished download, read-only and valid during the completion call only: in
// memory, or the partial file it streamed into (mapped when its bytes are first asked for). A
// streamed body may come with the digest the network thread made of it as it arrived; a receiver
// that checks the content uses that instead of reading the bytes, so the file is not read again on
// the main thread. A receiver whose own check fails (the content, the release manifest, an older
// release) calls `Refuse` and logs why: the download then counts as a failed attempt, as a network
// error does; its partial file is dropped, it is retried, and the CDN address rotates when the
// attempt began on the current one.
class HttpDownLoadBody {
 public:
  explicit HttpDownLoadBody(std::span<const uint8_t> bytes, std::string_view file = {})
      : m_bytes(bytes), m_size(bytes.size()), m_mapped(true), m_file(file) {}
  // The partial file `file` of `size` bytes with its digest; mapped on the first `bytes()`.
  HttpDownLoadBody(std::string_view file, size_t size, const engine::HttpBodyDigest& digest)
      : m_size(size), m_file(file), m_digest(&digest) {}
  // Maps a streamed body's file when it was not yet; an empty span when that fails (the error is
  // logged), which no check of the content accepts.
  std::span<const uint8_t> bytes() const;
  // The partial file the bytes are mapped from; empty for a body in memory. A receiver may store
  // the body by renaming this file (FileUtility::StoreFile) instead of writing a copy.
  std::string_view file() const { return m_file; }
  // The digest made while the body streamed; null when there is none (compute it from `bytes()`).
  const engine::HttpBodyDigest* digest() const { return m_digest; }
  // The receiver keeps the partial file (a save renames it later): the step leaves it alone.
  void Take() const { m_taken = true; }
  bool taken() const { return m_taken; }
  const uint8_t* data() const { return bytes().data(); }
  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  void Refuse() const { m_refused = true; }
  bool refused() const { return m_refused; }
  // Lets go of a mapping made by `bytes()`.
  void Unmap() const;

 private:
  mutable std::span<const uint8_t> m_bytes;
  size_t m_size = 0;
  mutable bool m_mapped = false;  // m_bytes holds the body (or mapping it failed)
  mutable engine::FileMapping m_mapping;
  std::string_view m_file;
  const engine::HttpBodyDigest* m_digest = nullptr;
  mutable bool m_refused = false;  // the one answer a receiver gives back
  mutable bool m_taken = false;
};

class HttpDownLoadData : public std::enable_shared_from_this<HttpDownLoadData> {
 public:
  // Completion: the body (null when there is none), the caller's value, and whether the body's
  // length differed from the expected size (plain step only).
  using Handle = std::function<void(const HttpDownLoadBody* data, const std::any& param, bool error)>;

  std::string url;           // relative to the current CDN address
  std::any param;            // the caller's value, handed back to `handle`
  Handle handle;
  bool loadError = false;    // the last plain attempt failed; the scheduler re-queues the record
  bool done = false;         // succeeded and its callback ran
  bool abandoned = false;    // its caller gave it up: a failed attempt ends the record instead of re-queueing it
  bool withdrawn = false;    // fast lane: its request was withdrawn before it began; sent again
  int64_t fileSize = 0;      // expected body length; 0 accepts any length
  int64_t maxBodySize = 0;   // the largest body accepted while fileSize is 0; 0: any
  std::string partialPath;   // plain step with a fileSize: the file the body streams into; "": in memory
  bool isReqVersion = false; // runs as RequestVersion instead of Request
  int32_t timeout = 100;     // whole seconds
  float delayReload = 0;     // seconds still to wait in the waiting list
  float maxDelayReload = 0.05f;
  int32_t m_errorNum = 0;    // failures counted by RequestVersion; never reset
  int32_t m_maxErrorNum = 1; // the failure count at which RequestVersion reports to analytics
  int64_t m_downloadedSize = 0;  // bytes of the current attempt already counted for the speed
  int64_t m_heldBytes = 0;       // bytes of this file held (partial file and current attempt), counted in flight
  static constexpr double ms_wfs = 0.05;  // poll interval of Request
  int32_t m_useCdnIndex = 0;     // the CDN index current when the attempt began
  static constexpr double m_wfs = 0.2;    // pause of RequestVersion before a retry
  // A request that receives nothing for this long fails as a stall, whatever its time-out: with
  // partial files nothing is lost by failing early, and the retry may find a better address.
  static constexpr int ms_stallSeconds = 15;
  // This download's own back-off: its failures in a row, and the wait before its next attempt.
  RetryBackOff m_backOff;

  engine::Routine Request();
  engine::Routine RequestVersion();
  // Whether the running request has failed; a failure marks the record, ends the request, and
  // rotates the CDN address when the request began on the current one. `force` has no effect.
  bool CheckError(engine::HttpRequest& request, bool force);

  // The component the download steps run on (the running `Main`).
  static engine::Component* Owner();

 private:
  // The GET of the current CDN address followed by `url`, limited to `fileSize` bytes when it is
  // known, else to `maxBodySize` when set.
  engine::HttpRequest MakeRequest();
  static bool InForeground();
  // Runs the completion callback with `body`; true when the callback refused it.
  bool Complete(const HttpDownLoadBody& body, bool error);
  // A failed attempt: the CDN address moves on when the attempt began on the current one.
  void RotateCdn() const;
  // After a refused body: a failed attempt, as CheckError makes one.
  void FailRefused();
  // The back-off's view of an attempt (RetryBackOff): one that got no answer's byte, or whose
  // body was refused, failed; one that succeeded or received bytes of an answer progressed.
  void CountFailure();
  void CountProgress();
  // For a request that ended with an error: a body cut short or stalled after bytes of a 2xx
  // answer has progressed (its partial file is continued); anything else failed, a body longer
  // than allowed included.
  void CountFailedRequest(const engine::HttpRequest& request);
  // Sets the bytes this download holds, as counted in the engine's in-flight sum.
  void SetHeld(int64_t bytes);
};

}  // namespace tevo

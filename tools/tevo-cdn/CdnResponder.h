#pragma once
// What tevo-cdn answers to one request, whichever protocol carried it: the HTTP/1.1 connections of
// CdnServer and the HTTP/2 streams of Http2Connection both ask it, so the file lookup (path
// safety, the root's confinement, 404 for folders), the byte ranges, the cache headers, the fault
// decisions and the log line are the same on both. The rules are those of CdnServer.h.
//
// Thread-safe: it only reads the options and the root once OpenRoot() has run, and writes each log
// line with one write call.

#include <cstdint>
#include <string>
#include <string_view>

#include "tevo-cdn/CdnOptions.h"

namespace tevo::cdn {

class CdnResponder {
 public:
  // What both protocols know of a request.
  struct Request {
    std::string method;
    std::string target;  // as sent, for the log
    std::string path;    // percent-decoded, without the query
    std::string range;   // the Range field's value, empty when none was sent
  };

  // What to send back. The head is built by each protocol from these fields.
  struct Answer {
    enum class Kind {
      Stall,  // the request is never answered
      Text,   // a short body, `text`
      File,   // `contentLength` bytes of `file` from its byte `start`
    };
    Kind kind = Kind::Text;
    int status = 200;
    const char* contentType = "text/plain";
    uint64_t contentLength = 0;     // announced in Content-Length
    const char* cacheControl = "";  // the Cache-Control value
    std::string contentRange;       // the Content-Range value, empty for none
    bool allow = false;             // the answer carries "Allow: GET, HEAD"
    bool headOnly = false;          // a HEAD: no body goes out
    bool cut = false;               // only the first half of the body goes out, then the transfer breaks off
    std::string text;               // the body of a Text answer
    int file = -1;                  // File: an open descriptor the caller closes once it is done
    uint64_t start = 0;             // File: the first byte of the file to send

    // The body bytes to send: none for a HEAD, the first half for a cut.
    uint64_t BodyToSend() const { return headOnly ? 0 : cut ? contentLength / 2 : contentLength; }
  };

  explicit CdnResponder(const CdnOptions& options) : m_options(options) {}

  // Resolves the root folder; false with a message when it is not a folder.
  bool OpenRoot(std::string& error);
  // The decoded path of a request target ("/path?query", or "http://host/path"): false when it
  // does not start with '/' or holds a broken percent escape.
  static bool DecodeTarget(std::string_view target, std::string& path);
  // The answer to a GET or HEAD (another method gets 405), with the faults of the options decided
  // for request `index` of `connection`. A File answer holds an open descriptor.
  Answer Plan(const Request& request, uint64_t connection, uint64_t index) const;
  // The answer to a request refused before it is looked at (400, 413, 431).
  static Answer Refusal(int status);
  // Whether --fail-path or --error-rate refuses request `index` of `connection` for `path`.
  bool IsRefused(std::string_view path, uint64_t connection, uint64_t index) const;
  // Whether --reset-rate resets at request `index` of `connection`.
  bool IsReset(uint64_t connection, uint64_t index) const;
  // Writes the request's log line, "METHOD TARGET STATUS BYTES conn=N", followed by " " and
  // `protocol` when that is not empty; nothing with --quiet.
  void Log(std::string_view method, std::string_view target, std::string_view status, uint64_t bytes,
           uint64_t connection, std::string_view protocol = {}) const;

  static const char* ReasonOf(int code);
  // Writes all of `data` to `fd`, or as much as it takes.
  static void WriteAll(int fd, std::string_view data);

 private:
  bool Chance(double rate, uint64_t connection, uint64_t index, uint64_t salt) const;
  bool MatchesAny(const std::vector<std::string>& prefixes, std::string_view path) const;

  const CdnOptions& m_options;
  std::string m_rootPrefix;  // canonical root with a trailing '/'
};

}  // namespace tevo::cdn

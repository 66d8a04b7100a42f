#include "tevo-cdn/CdnResponder.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "engine/PathSafety.h"
#include "engine/Text.h"

namespace tevo::cdn {

namespace {

// Salts that keep the random draws of the different faults independent of each other.
constexpr uint64_t kSaltReset = 1;
constexpr uint64_t kSaltError = 2;
constexpr uint64_t kSaltCut = 3;

struct StatusText {
  int code;
  const char* reason;
};

// Reason phrases of the statuses a test is likely to ask for; others get "Error".
constexpr std::array kStatusTexts = {
    StatusText{200, "OK"},
    StatusText{206, "Partial Content"},
    StatusText{400, "Bad Request"},
    StatusText{401, "Unauthorized"},
    StatusText{403, "Forbidden"},
    StatusText{404, "Not Found"},
    StatusText{405, "Method Not Allowed"},
    StatusText{408, "Request Timeout"},
    StatusText{410, "Gone"},
    StatusText{413, "Content Too Large"},
    StatusText{416, "Range Not Satisfiable"},
    StatusText{429, "Too Many Requests"},
    StatusText{431, "Request Header Fields Too Large"},
    StatusText{500, "Internal Server Error"},
    StatusText{501, "Not Implemented"},
    StatusText{502, "Bad Gateway"},
    StatusText{503, "Service Unavailable"},
    StatusText{504, "Gateway Timeout"},
};

uint64_t Mix(uint64_t x) {  // splitmix64's finaliser
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// False on a broken escape.
bool PercentDecode(std::string_view in, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(in[i]);
      continue;
    }
    if (i + 2 >= in.size()) return false;
    const int hi = HexValue(in[i + 1]);
    const int lo = HexValue(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

// The relative file path of a decoded request path, or false when it must not be served: a ".."
// segment anywhere, a NUL byte, or nothing left but the root.
bool RelativeFilePath(std::string_view path, std::string& relative) {
  relative.clear();
  if (path.find('\0') != std::string_view::npos || engine::HasParentPart(path)) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (!segment.empty() && segment != ".") {
      if (!relative.empty()) relative.push_back('/');
      relative.append(segment);
    }
    start = end + 1;
  }
  return !relative.empty();
}

const char* ContentTypeOf(std::string_view path) {
  return engine::ToLowerAscii(path).ends_with(".txt") ? "text/plain" : "application/octet-stream";
}

// Cache-Control of the answers. Files named by their content (a stored name: a decimal number,
// negative for some, in a "Resources" folder; a patch "<old>-<new>" of two in a "Patches" folder) never change, so caches may keep them for a year without asking again.
// Everything else (the version file, the file lists, the release manifests, the CDN address list)
// may change with the next release, and so may an error, which must not outlive the fault or a
// publish: caches ask the server again before every use.
constexpr const char* kCacheForever = "public, max-age=31536000, immutable";
constexpr const char* kCacheNoCache = "no-cache";

bool IsContentAddressed(std::string_view relative) {
  const std::size_t slash = relative.rfind('/');
  if (slash == std::string_view::npos) return false;
  std::string_view name = relative.substr(slash + 1);
  const std::string_view folder = relative.substr(0, slash);
  const auto isStoredName = [](std::string_view text) {
    if (text.starts_with('-')) text.remove_prefix(1);
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (folder == "Resources" || folder.ends_with("/Resources")) return isStoredName(name);
  // A patch, "<old stored name>-<new stored name>", is named by both contents.
  if (folder == "Patches" || folder.ends_with("/Patches")) {
    const std::size_t dash = name.find('-', 1);
    return dash != std::string_view::npos && isStoredName(name.substr(0, dash)) && isStoredName(name.substr(dash + 1));
  }
  return false;
}

// One byte range of a file of `size` bytes, from a Range field's value. As nginx does, only a
// single range of the "bytes" unit is answered; anything else (several ranges, another unit, a
// malformed value) is ignored and the whole file is sent.
struct ByteRange {
  enum class Kind {
    Whole,          // send the whole file (200)
    Part,           // send [first, last] (206)
    Unsatisfiable,  // the range starts past the end (416)
  };
  Kind kind = Kind::Whole;
  uint64_t first = 0;
  uint64_t last = 0;
};

bool ParseNumber(std::string_view text, uint64_t& out) {
  if (text.empty() || text.size() > 19 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  out = 0;
  for (const char c : text) out = out * 10 + static_cast<uint64_t>(c - '0');
  return true;
}

ByteRange RangeOf(std::string_view value, uint64_t size) {
  ByteRange range;
  if (value.empty() || !value.starts_with("bytes=")) return range;
  value.remove_prefix(6);
  const std::size_t dash = value.find('-');
  if (dash == std::string_view::npos || value.find(',') != std::string_view::npos) return range;
  const std::string_view from = engine::TrimBlanks(value.substr(0, dash));
  const std::string_view to = engine::TrimBlanks(value.substr(dash + 1));
  uint64_t first = 0;
  uint64_t last = 0;
  if (from.empty()) {  // "bytes=-N": the last N bytes
    if (!ParseNumber(to, last)) return range;
    if (last == 0 || size == 0) return {ByteRange::Kind::Unsatisfiable, 0, 0};
    return {ByteRange::Kind::Part, size - std::min(last, size), size - 1};
  }
  if (!ParseNumber(from, first) || (!to.empty() && (!ParseNumber(to, last) || last < first))) return range;
  if (first >= size) return {ByteRange::Kind::Unsatisfiable, 0, 0};
  return {ByteRange::Kind::Part, first, to.empty() ? size - 1 : std::min(last, size - 1)};
}

// A short text answer: "STATUS Reason\n".
CdnResponder::Answer TextAnswer(int status, bool headOnly) {
  CdnResponder::Answer answer;
  answer.status = status;
  answer.text = std::to_string(status) + " " + CdnResponder::ReasonOf(status) + "\n";
  answer.contentLength = answer.text.size();
  answer.cacheControl = kCacheNoCache;
  answer.headOnly = headOnly;
  return answer;
}

}  // namespace

const char* CdnResponder::ReasonOf(int code) {
  for (const StatusText& entry : kStatusTexts) {
    if (entry.code == code) return entry.reason;
  }
  return "Error";
}

void CdnResponder::WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool CdnResponder::OpenRoot(std::string& error) {
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::canonical(m_options.root, ec);
  if (ec || !std::filesystem::is_directory(root, ec)) {
    error = "--root " + m_options.root.string() + " is not a folder";
    return false;
  }
  m_rootPrefix = root.native();
  if (m_rootPrefix.back() != '/') m_rootPrefix.push_back('/');
  return true;
}

bool CdnResponder::DecodeTarget(std::string_view target, std::string& path) {
  // Origin form "/path?query"; the absolute form "http://host/path" is accepted as well.
  if (target.starts_with("http://")) {
    const std::size_t slash = target.find('/', 7);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  target = target.substr(0, target.find_first_of("?#"));
  return target.starts_with('/') && PercentDecode(target, path);
}

CdnResponder::Answer CdnResponder::Refusal(int status) { return TextAnswer(status, false); }

bool CdnResponder::MatchesAny(const std::vector<std::string>& prefixes, std::string_view path) const {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& prefix) { return path.starts_with(prefix); });
}

bool CdnResponder::IsRefused(std::string_view path, uint64_t connection, uint64_t index) const {
  return MatchesAny(m_options.failPaths, path) || Chance(m_options.errorRate, connection, index, kSaltError);
}

bool CdnResponder::IsReset(uint64_t connection, uint64_t index) const {
  return Chance(m_options.resetRate, connection, index, kSaltReset);
}

CdnResponder::Answer CdnResponder::Plan(const Request& request, uint64_t connection, uint64_t index) const {
  const bool headOnly = request.method == "HEAD";
  if (request.method != "GET" && !headOnly) {
    Answer answer = TextAnswer(405, false);
    answer.allow = true;
    return answer;
  }
  if (MatchesAny(m_options.stallPaths, request.path)) {
    Answer answer;
    answer.kind = Answer::Kind::Stall;
    return answer;
  }
  // An error status of 200 refuses nothing: the file is served.
  if (m_options.errorStatus != 200 && IsRefused(request.path, connection, index)) {
    return TextAnswer(m_options.errorStatus, headOnly);
  }

  std::string relative;
  std::error_code ec;
  const std::filesystem::path resolved =
      RelativeFilePath(request.path, relative)
          ? std::filesystem::canonical(std::filesystem::path(m_rootPrefix) / relative, ec)
          : std::filesystem::path();
  if (ec || !resolved.native().starts_with(m_rootPrefix)) return TextAnswer(404, headOnly);
  const int file = open(resolved.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0 && (errno == EMFILE || errno == ENFILE)) return TextAnswer(503, headOnly);  // out of descriptors for now; the file is there
  struct stat info {};
  if (file < 0 || fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (file >= 0) close(file);
    return TextAnswer(404, headOnly);
  }
  const auto size = static_cast<uint64_t>(info.st_size);

  const ByteRange range = RangeOf(request.range, size);
  if (range.kind == ByteRange::Kind::Unsatisfiable) {
    close(file);
    Answer answer = TextAnswer(416, headOnly);
    answer.contentRange = "bytes */" + std::to_string(size);
    return answer;
  }
  const bool part = range.kind == ByteRange::Kind::Part;
  Answer answer;
  answer.kind = Answer::Kind::File;
  answer.status = part ? 206 : 200;
  answer.contentType = ContentTypeOf(relative);
  answer.cacheControl = IsContentAddressed(relative) ? kCacheForever : kCacheNoCache;
  answer.headOnly = headOnly;
  answer.file = file;
  answer.start = part ? range.first : 0;
  answer.contentLength = part ? range.last - range.first + 1 : size;
  if (part) {
    answer.contentRange =
        "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" + std::to_string(size);
  }
  answer.cut = !headOnly && answer.contentLength > 0 && Chance(m_options.cutRate, connection, index, kSaltCut);
  return answer;
}

bool CdnResponder::Chance(double rate, uint64_t connection, uint64_t index, uint64_t salt) const {
  if (rate <= 0) return false;
  if (rate >= 1) return true;
  const uint64_t h = Mix(Mix(Mix(m_options.seed) ^ connection) ^ (index * 0x100 + salt));
  return static_cast<double>(h >> 11) * 0x1.0p-53 < rate;
}

void CdnResponder::Log(std::string_view method, std::string_view target, std::string_view status, uint64_t bytes,
                       uint64_t connection, std::string_view protocol) const {
  if (m_options.quiet) return;
  std::string line = std::string(method.empty() ? "-" : method) + " " + std::string(target.empty() ? "-" : target) + " " +
                     std::string(status) + " " + std::to_string(bytes) + " conn=" + std::to_string(connection);
  if (!protocol.empty()) line.append(" ").append(protocol);
  line.push_back('\n');
  WriteAll(STDOUT_FILENO, line);
}

}  // namespace tevo::cdn

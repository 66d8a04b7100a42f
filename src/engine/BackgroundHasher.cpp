#include "engine/BackgroundHasher.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "engine/Crc32.h"

namespace tevo::engine {
namespace {

constexpr size_t kReadBytes = 256 * 1024;  // one read; a slice is several

int64_t ThreadCpuNanoseconds() {
  timespec now{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0;
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// The lowest processor and disk priority an unprivileged thread may take, so that the game's own
// threads and reads always go first. Best effort: a system that refuses keeps the thread as it is.
void LowerThisThreadsPriority() {
#if defined(__linux__)
  const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
  (void)::setpriority(PRIO_PROCESS, thread, 19);
#if defined(SYS_ioprio_set)
  constexpr int kWhoProcess = 1;     // IOPRIO_WHO_PROCESS; with 0: the calling thread
  constexpr int kClassIdle = 3;      // IOPRIO_CLASS_IDLE: served only when the disk is otherwise idle
  constexpr int kClassShift = 13;
  (void)::syscall(SYS_ioprio_set, kWhoProcess, 0, kClassIdle << kClassShift);
#endif
#endif
}

std::string Errno(int error) { return std::strerror(error); }

}  // namespace

// The file being read: opened, its identity at the open (to tell a file renamed into place
// meanwhile), and the running digest.
struct BackgroundHasher::Cursor {
  size_t index = 0;  // the entry being read, or the next one when no file is open
  int fd = -1;
  struct stat opened {};
  bool hashing = false;  // the content is read; otherwise the length at the open decides
  uint64_t read = 0;
  uint32_t crc = 0;
  EVP_MD_CTX* sha = nullptr;
  std::vector<uint8_t> buffer;

  Cursor() : buffer(kReadBytes) {}
  ~Cursor() { Close(); }
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (sha != nullptr) EVP_MD_CTX_free(sha);
    sha = nullptr;
    hashing = false;
    read = 0;
    crc = 0;
  }
};

BackgroundHasher::~BackgroundHasher() {
  {
    const std::lock_guard lock(m_lock);
    m_stop = true;
  }
  m_wake.notify_one();
  if (m_thread.joinable()) m_thread.join();
  delete m_frameCursor;
}

void BackgroundHasher::Start(std::string folder, std::vector<Entry> entries, Options options) {
  if (m_started) return;
  m_started = true;
  m_folder = std::move(folder);
  m_entries = std::move(entries);
  m_options = options;
  m_options.coreShare = std::clamp(m_options.coreShare, 0.001, 1.0);
  m_options.sliceBytes = std::max<uint64_t>(m_options.sliceBytes, kReadBytes);
  if (m_inFrame) {
    m_frameCursor = new Cursor();
    return;
  }
  m_thread = std::thread([this] { Run(); });
}

bool BackgroundHasher::Poll(std::vector<Finding>& out) {
  if (m_inFrame && m_frameCursor != nullptr && !m_ended.load()) {
    const int64_t before = ThreadCpuNanoseconds();
    const bool more = Slice(*m_frameCursor);
    m_busyNanoseconds += ThreadCpuNanoseconds() - before;
    if (!more) {
      m_frameCursor->Close();
      m_ended.store(true);
    }
  }
  // m_ended is read before the findings: once it is seen, the last of them is in the list.
  const bool ended = m_ended.load();
  if (m_ready.load() > 0) {
    const std::lock_guard lock(m_lock);
    m_ready -= static_cast<int64_t>(m_findings.size());
    std::move(m_findings.begin(), m_findings.end(), std::back_inserter(out));
    m_findings.clear();
  }
  return ended && m_ready.load() == 0;
}

void BackgroundHasher::Report(Finding finding) {
  const std::lock_guard lock(m_lock);
  m_findings.push_back(std::move(finding));
  ++m_ready;
}

// Busy for a slice, then idle for (1 / share - 1) times as long as the slice's processor time: the
// thread's share of one core stays at `coreShare` over any stretch longer than a few slices.
void BackgroundHasher::Run() {
  LowerThisThreadsPriority();
  Cursor cursor;
  for (;;) {
    const int64_t before = ThreadCpuNanoseconds();
    const bool more = Slice(cursor);
    const int64_t busy = ThreadCpuNanoseconds() - before;
    m_busyNanoseconds += busy;
    if (!more) break;
    const auto idle = std::chrono::nanoseconds(
        static_cast<int64_t>(static_cast<double>(busy) * (1.0 / m_options.coreShare - 1.0)));
    std::unique_lock lock(m_lock);
    if (m_wake.wait_for(lock, idle, [this] { return m_stop.load(); })) break;
  }
  cursor.Close();
  m_ended.store(true);
}

bool BackgroundHasher::Slice(Cursor& c) {
  uint64_t budget = m_options.sliceBytes;
  while (budget > 0) {
    if (m_stop.load()) return false;
    if (c.fd < 0) {
      if (c.index >= m_entries.size()) return false;
      const Entry& entry = m_entries[c.index];
      const std::string path = m_folder + std::to_string(entry.name);
      c.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (c.fd < 0) {
        const int error = errno;
        if (error == ENOENT) {
          ++m_filesMissing;
        } else {
          ++m_filesChecked;
          Report({entry.name, Verdict::Unreadable, Errno(error), false, {}});
        }
        ++c.index;
        continue;
      }
      if (::fstat(c.fd, &c.opened) != 0 || !S_ISREG(c.opened.st_mode)) {
        ++m_filesChecked;
        Report({entry.name, Verdict::Unreadable, "not a regular file", false, {}});
        c.Close();
        ++c.index;
        continue;
      }
      if (static_cast<uint64_t>(c.opened.st_size) != entry.size || entry.check == Check::Size) {
        // Told by its length alone: nothing to read.
        c.read = static_cast<uint64_t>(c.opened.st_size);
      } else if (entry.check == Check::Sha256) {
        c.hashing = true;
        c.sha = EVP_MD_CTX_new();
        if (c.sha == nullptr || EVP_DigestInit_ex(c.sha, EVP_sha256(), nullptr) != 1) {
          Report({entry.name, Verdict::Unreadable, "cannot start a SHA-256", false, {}});
          ++m_filesChecked;
          c.Close();
          ++c.index;
          continue;
        }
      } else if (entry.check == Check::Crc32) {
        c.hashing = true;
        c.crc = 0;
      }
    }
    const Entry& entry = m_entries[c.index];
    if (c.hashing) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(c.buffer.size(), budget));
      const ssize_t got = ::read(c.fd, c.buffer.data(), want);
      if (got < 0) {
        if (errno == EINTR) continue;
        Report({entry.name, Verdict::Unreadable, Errno(errno), false, {}});
        ++m_filesChecked;
        c.Close();
        ++c.index;
        continue;
      }
      if (got > 0) {
        const auto n = static_cast<size_t>(got);
        if (entry.check == Check::Sha256) {
          EVP_DigestUpdate(c.sha, c.buffer.data(), n);
        } else {
          c.crc = Crc32(c.crc, c.buffer.data(), n);
        }
        c.read += n;
        m_bytesHashed += n;
        budget -= std::min<uint64_t>(budget, n);
        // A file longer than its length at the open is damaged already; no need to read on.
        if (c.read <= entry.size) continue;
      }
    }

    // The whole file is read (or its length told already): the verdict.
    std::string why;
    if (c.read != entry.size) {
      why = "is " + std::to_string(c.read) + " bytes, not " + std::to_string(entry.size);
    } else if (entry.check == Check::Sha256) {
      std::array<uint8_t, 32> digest{};
      unsigned int size = 0;
      if (EVP_DigestFinal_ex(c.sha, digest.data(), &size) != 1 || size != digest.size() || digest != entry.sha256) {
        why = "its SHA-256 differs";
      }
    } else if (entry.check == Check::Crc32 && c.crc != entry.crc32) {
      why = "its CRC-32 differs";
    }
    ++m_filesChecked;
    if (!why.empty()) {
      Finding finding{entry.name, Verdict::Damaged, std::move(why), false, {}};
      const std::string path = m_folder + std::to_string(entry.name);
      struct stat now {};
      // The name may hold a newer file by now (a download renamed into place): that one is not
      // what was read, and is left alone.
      const bool same = ::stat(path.c_str(), &now) == 0 && now.st_dev == c.opened.st_dev &&
                        now.st_ino == c.opened.st_ino;
      if (same && m_options.removeDamaged) {
        if (::unlink(path.c_str()) == 0 || errno == ENOENT) {
          finding.removed = true;
        } else {
          finding.removeError = Errno(errno);
        }
      }
      if (same) Report(std::move(finding));
    }
    c.Close();
    ++c.index;
  }
  return c.index < m_entries.size() || c.fd >= 0;
}

}  // namespace tevo::engine

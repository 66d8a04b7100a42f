#include "engine/http/DigestPool.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "engine/Crc32.h"

namespace tevo::engine {
namespace {

constexpr size_t kMaxThreads = 4;
// A tail shorter than this is digested by the caller inside Close: handing it over would cost
// about what digesting it costs (a small body is then finished without waking a worker).
constexpr size_t kDigestHereBytes = 16 * 1024;
constexpr size_t kReadBackBytes = 256 * 1024;  // kept bytes read back per step

size_t DefaultThreads() {
  const size_t cores = std::thread::hardware_concurrency();
  return std::max<size_t>(1, std::min(kMaxThreads, cores > 1 ? cores - 1 : 1));
}

}  // namespace

struct DigestPool::Buffer {
  explicit Buffer(size_t capacity) : bytes(new uint8_t[capacity]) {}
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
};

// A piece of a body's content: the bytes of a buffer, or (without a buffer) the first `end` bytes
// of the file `path`, read back a step at a time from `at`.
struct DigestPool::Job {
  explicit Job(std::unique_ptr<Buffer> b) : buffer(std::move(b)) {}
  Job(std::string p, uint64_t bytes) : path(std::move(p)), end(bytes) {}
  Job(Job&& other) noexcept
      : buffer(std::move(other.buffer)), path(std::move(other.path)), at(other.at), end(other.end), fd(other.fd) {
    other.fd = -1;
  }
  Job& operator=(Job&&) = delete;
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  ~Job() {
    if (fd >= 0) close(fd);
  }

  std::unique_ptr<Buffer> buffer;
  std::string path;
  uint64_t at = 0;
  uint64_t end = 0;
  int fd = -1;
};

class DigestPool::Body : public std::enable_shared_from_this<DigestPool::Body> {
 public:
  enum class State {
    Idle,       // nothing queued and no thread digests it
    Ready,      // work queued, waiting in m_ready for a worker
    Digesting,  // a worker holds it
    Caller,     // the caller digests it on its own thread
    Ended,      // finished or dropped
  };

  ~Body() {
    EVP_MD_CTX_free(sha);
    if (file >= 0) close(file);
  }

  // Only the thread that holds the body (a worker while Digesting, else the caller).
  EVP_MD_CTX* sha = nullptr;
  uint32_t crc = 0;
  bool failed = false;  // no digest: a kept byte could not be read back, or the hash failed
  int file = -1;               // the body's file, for its write-back; -1 for none
  uint64_t fileBase = 0;       // where the appended bytes begin in the file
  uint64_t appended = 0;       // appended bytes digested
  uint64_t writtenBack = 0;    // appended bytes whose write-back has started
  // The caller's alone: the buffer being filled, not yet handed over.
  std::unique_ptr<Buffer> filling;
  // Under the pool's mutex.
  State state = State::Idle;
  std::deque<Job> queue;
  size_t buffers = 0;    // buffers in use for this body
  bool wanted = false;   // the caller waits to take the body from its worker
  bool closed = false;
  bool dropped = false;
  Then then;             // set by Close when a worker is to finish the body
};

DigestPool::DigestPool() : DigestPool(Limits{}) {}

DigestPool::DigestPool(Limits limits) : m_limits([&] {
  Limits l = limits;
  if (l.threads == 0) l.threads = DefaultThreads();
  l.bufferBytes = std::max<size_t>(l.bufferBytes, 1);
  l.bodyBuffers = std::max<size_t>(l.bodyBuffers, 1);
  l.totalBuffers = std::max<size_t>(l.totalBuffers, 1);
  return l;
}()) {}

DigestPool::~DigestPool() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_work.notify_all();
  for (std::thread& thread : m_threads) thread.join();
}

size_t DigestPool::threadsStarted() const {
  std::lock_guard lock(m_mutex);
  return m_threads.size();
}

std::shared_ptr<DigestPool::Body> DigestPool::Open(int file, uint64_t fileBase) {
  std::shared_ptr<Body> body;
  try {
    body = std::make_shared<Body>();
  } catch (const std::bad_alloc&) {
    if (file >= 0) close(file);
    return nullptr;
  }
  body->file = file;
  body->fileBase = fileBase;
  body->sha = EVP_MD_CTX_new();
  if (body->sha == nullptr || EVP_DigestInit_ex(body->sha, EVP_sha256(), nullptr) != 1) return nullptr;
  std::lock_guard lock(m_mutex);
  ++m_openBodies;
  return body;
}

void DigestPool::ReadBack(Body& body, std::string path, uint64_t bytes) {
  if (bytes == 0) return;
  std::unique_lock lock(m_mutex);
  body.queue.emplace_back(std::move(path), bytes);
  if (Schedule(body)) return;
  lock.unlock();
  DigestHere(body, nullptr, 0);
}

void DigestPool::Append(Body& body, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    if (!body.filling) {
      std::unique_lock lock(m_mutex);
      body.filling = TakeBuffer(body);
      if (!body.filling) {
        lock.unlock();
        return DigestHere(body, bytes, size);
      }
    }
    Buffer& filling = *body.filling;
    const size_t n = std::min(size, m_limits.bufferBytes - filling.size);
    std::memcpy(filling.bytes.get() + filling.size, bytes, n);
    filling.size += n;
    bytes += n;
    size -= n;
    if (filling.size == m_limits.bufferBytes) {
      std::unique_lock lock(m_mutex);
      body.queue.emplace_back(std::move(body.filling));
      if (Schedule(body)) continue;
      lock.unlock();
      DigestHere(body, nullptr, 0);
    }
  }
}

void DigestPool::Close(Body& body, Then then) {
  std::unique_lock lock(m_mutex);
  body.closed = true;
  // A short tail of a body nobody holds is digested here; anything else goes to the queue.
  if (body.filling && (body.state != Body::State::Idle || !body.queue.empty() ||
                       body.filling->size >= kDigestHereBytes)) {
    body.queue.emplace_back(std::move(body.filling));
  }
  body.then = std::move(then);
  if (body.state != Body::State::Idle) return;           // its holder finishes it
  if (!body.queue.empty() && Schedule(body)) return;     // the worker to come finishes it
  // Nothing queued (or no worker to be had): finished here, on the caller's thread.
  const Then own = std::move(body.then);
  body.state = Body::State::Caller;
  DigestQueuedHere(body, lock, nullptr, 0);
  End(body);
  lock.unlock();
  Finish(body, own);
}

void DigestPool::Drop(Body& body) {
  std::lock_guard lock(m_mutex);
  body.dropped = true;
  body.then = nullptr;
  for (Job& job : body.queue) {
    if (job.buffer) GiveBack(std::move(job.buffer), body);
  }
  body.queue.clear();
  if (body.filling) GiveBack(std::move(body.filling), body);
  if (body.state == Body::State::Ready) {
    const auto it = std::find_if(m_ready.begin(), m_ready.end(), [&](const auto& b) { return b.get() == &body; });
    if (it != m_ready.end()) m_ready.erase(it);
  }
  // A worker that holds the body ends it once its step is done.
  if (body.state != Body::State::Digesting) End(body);
}

std::unique_ptr<DigestPool::Buffer> DigestPool::TakeBuffer(Body& body) {
  if (m_noThreads || body.buffers >= m_limits.bodyBuffers || m_buffersInUse >= m_limits.totalBuffers) return nullptr;
  std::unique_ptr<Buffer> buffer;
  if (!m_free.empty()) {
    buffer = std::move(m_free.back());
    m_free.pop_back();
    buffer->size = 0;
  } else {
    try {
      buffer = std::make_unique<Buffer>(m_limits.bufferBytes);
    } catch (const std::bad_alloc&) {
      return nullptr;  // the caller digests the bytes itself
    }
  }
  ++body.buffers;
  ++m_buffersInUse;
  return buffer;
}

void DigestPool::GiveBack(std::unique_ptr<Buffer> buffer, Body& body) {
  --body.buffers;
  --m_buffersInUse;
  m_free.push_back(std::move(buffer));
}

void DigestPool::End(Body& body) {
  body.state = Body::State::Ended;
  // Nobody digests it any more: the file's write-back is over.
  if (body.file >= 0) {
    close(body.file);
    body.file = -1;
  }
  // The free buffers are kept while bodies are open and released once none is, so that a
  // finished download leaves no megabytes behind.
  if (--m_openBodies == 0) m_free.clear();
}

bool DigestPool::Schedule(Body& body) {
  if (body.state != Body::State::Idle) return true;  // its holder, or the worker to come, sees the new work
  body.state = Body::State::Ready;
  m_ready.push_back(body.shared_from_this());
  // Waking a thread costs the caller more than the memory copy of a buffer, so the caller wakes
  // one only when no worker is busy; busy workers wake idle ones when they find more waiting
  // (Work). New threads start while the waiting bodies outnumber the busy workers.
  const size_t busy = m_threads.size() - m_idleWorkers;
  if (busy == 0 && m_idleWorkers > 0) {
    WakeOne();
  } else if (m_ready.size() > busy && m_idleWorkers == 0 && m_threads.size() < m_limits.threads && !m_noThreads) {
    try {
      m_threads.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      if (m_threads.empty()) {  // no worker at all: nobody would take the body
        m_noThreads = true;
        m_ready.pop_back();
        body.state = Body::State::Idle;
        return false;
      }
    }
  }
  return true;  // the busy workers come back for it
}

void DigestPool::WakeOne() {
  --m_idleWorkers;
  ++m_wakeups;
  m_work.notify_one();
}

void DigestPool::DigestHere(Body& body, const void* data, size_t size) {
  std::unique_lock lock(m_mutex);
  if (body.state == Body::State::Digesting) {
    body.wanted = true;  // the worker gives the body back after the step in hand
    m_returned.wait(lock, [&] { return body.state != Body::State::Digesting; });
    body.wanted = false;
  }
  if (body.state == Body::State::Ready) {
    const auto it = std::find_if(m_ready.begin(), m_ready.end(), [&](const auto& b) { return b.get() == &body; });
    if (it != m_ready.end()) m_ready.erase(it);
  }
  body.state = Body::State::Caller;
  DigestQueuedHere(body, lock, data, size);
  body.state = Body::State::Idle;  // nothing is queued: only this thread adds work
}

void DigestPool::DigestQueuedHere(Body& body, std::unique_lock<std::mutex>& lock, const void* data, size_t size) {
  std::deque<Job> jobs = std::move(body.queue);
  body.queue.clear();
  std::unique_ptr<Buffer> filling = std::move(body.filling);
  lock.unlock();
  std::vector<uint8_t> scratch;
  for (Job& job : jobs) {
    while (!Step(body, job, scratch)) {
    }
  }
  if (filling) DigestAppended(body, filling->bytes.get(), filling->size);
  if (size > 0) DigestAppended(body, data, size);
  lock.lock();
  for (Job& job : jobs) {
    if (job.buffer) GiveBack(std::move(job.buffer), body);
  }
  if (filling) GiveBack(std::move(filling), body);
}

void DigestPool::Work() {
  std::vector<uint8_t> scratch;
  std::unique_lock lock(m_mutex);
  for (;;) {
    if (m_ready.empty()) {
      if (m_stopping) return;  // what closed bodies had queued is digested
      ++m_idleWorkers;
      m_work.wait(lock, [&] { return m_wakeups > 0 || m_stopping; });
      if (m_wakeups > 0) {
        --m_wakeups;
      } else {
        --m_idleWorkers;
      }
      continue;
    }
    std::shared_ptr<Body> body = std::move(m_ready.front());
    m_ready.pop_front();
    body->state = Body::State::Digesting;
    if (!m_ready.empty() && m_idleWorkers > 0) WakeOne();  // more bodies wait: another worker helps
    if (!body->queue.empty()) {
      Job job = std::move(body->queue.front());
      body->queue.pop_front();
      lock.unlock();
      const bool whole = Step(*body, job, scratch);
      lock.lock();
      if (job.buffer) GiveBack(std::move(job.buffer), *body);
      if (!whole && !body->dropped) body->queue.push_front(std::move(job));  // a read-back goes on
    }
    if (body->dropped) {
      End(*body);
    } else if (body->wanted) {
      body->state = Body::State::Idle;  // the caller takes it, queue and all
      m_returned.notify_all();
    } else if (!body->queue.empty()) {
      // One piece per turn: bodies take turns on the workers.
      body->state = Body::State::Ready;
      m_ready.push_back(std::move(body));
    } else if (body->closed) {
      Then then = std::move(body->then);
      End(*body);
      lock.unlock();
      Finish(*body, then);
      then = nullptr;  // what it holds (the transfer) and the body may go here, outside the lock
      body.reset();
      lock.lock();
    } else {
      body->state = Body::State::Idle;
    }
  }
}

bool DigestPool::Step(Body& body, Job& job, std::vector<uint8_t>& scratch) {
  if (job.buffer) {
    DigestAppended(body, job.buffer->bytes.get(), job.buffer->size);
    return true;
  }
  if (body.failed) return true;
  // Never through a link planted at the name since the body file was opened.
  if (job.fd < 0) job.fd = open(job.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (job.fd < 0) {
    body.failed = true;
    return true;
  }
  scratch.resize(kReadBackBytes);
  const ssize_t n = pread(job.fd, scratch.data(), std::min<uint64_t>(scratch.size(), job.end - job.at),
                          static_cast<off_t>(job.at));
  if (n < 0 && errno == EINTR) return false;
  if (n <= 0) {
    body.failed = true;
    return true;
  }
  DigestBytes(body, scratch.data(), static_cast<size_t>(n));
  job.at += static_cast<uint64_t>(n);
  return job.at >= job.end;
}

void DigestPool::Finish(Body& body, const Then& then) {
  if (!then) return;
  if (body.failed) return then(nullptr);
  HttpBodyDigest digest;
  digest.crc32 = body.crc;
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(body.sha, digest.sha256.data(), &size) != 1 || size != digest.sha256.size()) {
    return then(nullptr);
  }
  then(&digest);
}

void DigestPool::StartWriteBack(int file, uint64_t fileBase, uint64_t written, uint64_t& started) {
  if (written - started < kWritebackBytes) return;
  sync_file_range(file, static_cast<off_t>(fileBase + started), static_cast<off_t>(written - started),
                  SYNC_FILE_RANGE_WRITE);
  started = written;
}

void DigestPool::DigestAppended(Body& body, const void* data, size_t size) {
  DigestBytes(body, data, size);
  if (body.file < 0) return;
  body.appended += size;
  StartWriteBack(body.file, body.fileBase, body.appended, body.writtenBack);
}

void DigestPool::DigestBytes(Body& body, const void* data, size_t size) {
  if (body.failed || size == 0) return;
  if (EVP_DigestUpdate(body.sha, data, size) != 1) body.failed = true;
  body.crc = Crc32(body.crc, data, size);
}

}  // namespace tevo::engine

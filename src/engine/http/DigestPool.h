#pragma once
// The digests (CRC-32 and SHA-256) of bodies streamed into files, made on a few threads of their
// own instead of on the network thread that receives the bodies. Why: on a fast link hashing costs
// more than receiving (ten 50 MB bodies from a loopback CDN: SHA-256 and CRC-32 took 44 % of the
// CPU samples of the download), and on the one network thread it ran on one core and held up every
// other transfer while it hashed. The pool has min(4, cores - 1) threads, at least one, started
// as its work first needs them.
//
// Rules:
// - A body's digest is sequential: its bytes are digested in the order they were handed over, by
//   one thread at a time. Different bodies are digested at the same time.
// - The caller copies what arrives into pooled buffers and hands each over once it is full. Memory
//   is bounded, per body and in all: when a body has its share of buffers in use, or the pool all
//   of its own, the caller digests that body itself on its own thread (what is queued for it, in
//   order, then the new bytes) rather than waiting for the pool or growing. Its only wait is for a
//   worker that holds that very body to finish the one buffer in hand.
// - A body ends once: by Close, and `then` runs with its digest once every byte is digested, on the
//   thread that digested the last of them (a worker, or the caller inside Close when nothing was
//   left to hand over); or by Drop, which discards what is queued, after which nothing runs.
// - A body may come with its file, which the caller writes each piece to before it hands the piece
//   over: the thread that digests the body also starts the write-back of every kWritebackBytes of
//   it to the disk (sync_file_range), so that a later flush of the file waits only for its tail,
//   and the network thread neither hashes nor submits write-back.
// - One caller per body: Open, ReadBack, Append and Close or Drop of a body come from one thread
//   (the backend's network thread), or from threads that hand the body over with a lock.
//
// Handover between threads: every queue and every change of a body's holder is under one mutex, so
// the bytes copied into a buffer before it is queued, and the digest state a holder leaves, are
// seen by the next thread that takes the buffer or the body. Whoever runs `then` has taken the
// body last, after every Append and the Close.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/http/HttpClient.h"

namespace tevo::engine {

class DigestPool {
 public:
  struct Limits {
    size_t threads = 0;                // workers at most; 0: min(4, cores - 1), at least 1
    size_t bufferBytes = 256 * 1024;   // one handed-over piece of a body
    size_t bodyBuffers = 8;            // buffers in use for one body (queued, filling or being digested)
    size_t totalBuffers = 32;          // buffers in use for all bodies
  };
  // The digest of a whole body; null when it could not be made (its kept bytes could not be read
  // back, or the hash failed).
  using Then = std::function<void(const HttpBodyDigest* digest)>;
  class Body;

  DigestPool();
  explicit DigestPool(Limits limits);
  // Digests what closed bodies still have queued (their `then` runs), drops nothing else, and
  // joins the workers. Every body must have been closed or dropped.
  ~DigestPool();
  DigestPool(const DigestPool&) = delete;
  DigestPool& operator=(const DigestPool&) = delete;

  // A new digest; null when none can be started (out of memory). `file`, when not -1, is a
  // descriptor of the file the body is written to from `fileBase` on, which the pool owns from
  // now on, also when Open fails: the write-back of the appended bytes starts on it as they are
  // digested, and it is closed when the body ends.
  std::shared_ptr<Body> Open(int file = -1, uint64_t fileBase = 0);

  // The write-back of a body's file starts every this many appended bytes.
  static constexpr uint64_t kWritebackBytes = uint64_t{4} << 20;
  // Starts the write-back of the bytes of `file` from `fileBase` + `started` to `fileBase` +
  // `written` once they are kWritebackBytes or more (without waiting for it), and moves `started`
  // on. For the one who writes the file when no digest does it (the backend).
  static void StartWriteBack(int file, uint64_t fileBase, uint64_t written, uint64_t& started);
  // Digests the first `bytes` bytes of the file `path` before anything appended after this call
  // (the kept bytes of a continued file), read back on a worker. A failed read leaves the body
  // without digest.
  void ReadBack(Body& body, std::string path, uint64_t bytes);
  // Digests `size` bytes at `data` after everything handed over before.
  void Append(Body& body, const void* data, size_t size);
  // The body is whole: `then` runs once with its digest.
  void Close(Body& body, Then then);
  // The body is given up: what is queued is discarded and `then` of a body never closed never runs.
  void Drop(Body& body);

  // Workers started so far (for tests and benchmarks).
  size_t threadsStarted() const;

 private:
  struct Job;
  struct Buffer;

  void Work();
  // Under m_mutex: a buffer for `body`, or null when its share or the pool's is used up (or no
  // worker can be had).
  std::unique_ptr<Buffer> TakeBuffer(Body& body);
  // Under m_mutex: `body` has work queued; an idle one is made ready and a worker woken or started
  // for it. False when no worker can be had (no thread could be started): the caller digests it.
  bool Schedule(Body& body);
  // Under m_mutex: one idle worker (there is one) goes back to work.
  void WakeOne();
  // Under m_mutex: the buffer is free again; the body no longer needs one.
  void GiveBack(std::unique_ptr<Buffer> buffer, Body& body);
  // Under m_mutex: the body is finished or dropped.
  void End(Body& body);
  // On the caller's thread: takes the body from the pool and digests what is queued for it, its
  // filling buffer and then `data`. Waits only for a worker holding it to end its step.
  void DigestHere(Body& body, const void* data, size_t size);
  // Under m_mutex (`lock`), with `body` held by the caller: digests what is queued for it and its
  // filling buffer, then `size` bytes at `data`, with the lock released, and gives the buffers
  // back; returns with the lock held again.
  void DigestQueuedHere(Body& body, std::unique_lock<std::mutex>& lock, const void* data, size_t size);
  // Digests one step of `job` with the body held; true when the job is done.
  static bool Step(Body& body, Job& job, std::vector<uint8_t>& scratch);
  static void DigestBytes(Body& body, const void* data, size_t size);
  // Digests `size` appended bytes of `body`, which are in its file already: its write-back goes on.
  static void DigestAppended(Body& body, const void* data, size_t size);
  static void Finish(Body& body, const Then& then);

  const Limits m_limits;
  mutable std::mutex m_mutex;
  std::condition_variable m_work;      // workers wait for bodies with queued work
  std::condition_variable m_returned;  // a caller waits for a worker to give its body back
  std::deque<std::shared_ptr<Body>> m_ready;  // bodies with queued work that no thread holds
  std::vector<std::unique_ptr<Buffer>> m_free;
  size_t m_buffersInUse = 0;
  size_t m_openBodies = 0;      // opened and not yet ended; the free buffers go when none is
  size_t m_idleWorkers = 0;     // waiting for work and not yet woken
  size_t m_wakeups = 0;         // wakeups given and not yet taken by a worker
  bool m_noThreads = false;     // no worker could be started: callers digest everything
  bool m_stopping = false;
  std::vector<std::thread> m_threads;
};

}  // namespace tevo::engine

#pragma once
// Stores files durably on a thread of its own, so that a frame never waits for the disk: the
// flushes and the folder's sync of one durable save take milliseconds on a busy journal. The main
// thread hands over a save with its completion; `Poll`, on the main thread, runs the completions
// of the saves that have ended, so a caller hears back in a later frame. The thread starts with
// the first save and ends with the writer.
//
// Every save reaches its final name by a rename of a file that is whole and flushed: after a
// crash or a power cut the final name holds the old file, no file, or the whole new one.
//
// The saves waiting when the thread turns to them are made together, as one batch: each file is
// flushed (on up to kFlushThreads threads, since flushes of different files share the journal's
// commits; on ext4 one sync of the file system stands for the flushes of a batch of many finished
// downloads, see kFlushTogetherFrom), then each is renamed into place, in the order handed over,
// and then each folder they went into is synced once for the whole batch. Only then are the batch's saves reported, each
// with its own result: a save that fails fails alone. A file is reported saved only when its bytes
// and its rename are on the disk.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "engine/FileSystem.h"

namespace tevo::engine {

class BackgroundWriter {
 public:
  using Done = std::function<void(const FileResult& result)>;

  BackgroundWriter() = default;
  // Ends the thread after the save it is doing; saves still waiting are left undone, and no
  // completion runs any more.
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // The file `from`, written whole already (a streamed download), replaces the file at `to`:
  // `from` is flushed and renamed over the old one. On failure `from` stays where it was.
  void Commit(std::string from, std::string to, Done done);
  // `data` replaces the file at `to`: `data` is written to `to` + ".tmp", flushed and renamed over
  // the old one (as FileSystem::ReplaceAtomically does). On failure the ".tmp" file is removed.
  void Write(std::vector<uint8_t> data, std::string to, Done done);
  // Main thread, once a frame: runs the completions of the saves that have ended, in order.
  void Poll();
  // Blocks until every save handed over has ended (its completion waits for `Poll`).
  void Drain();
  // In-frame: each save is made and its completion run in `Commit` or `Write` itself, on the
  // caller's thread. The virtual clock asks for it, so that a run on it is repeatable frame by
  // frame.
  void set_inFrame(bool value) { m_inFrame = value; }
  bool inFrame() const { return m_inFrame; }
  // Every save handed over has ended and been reported.
  bool IsIdle() const { return m_reported == m_queued; }

 // At most this many threads flush the files of one batch, the writer's own included.
  static constexpr size_t kFlushThreads = 4;
  // At most this many saves make one batch: the first of them is heard of after the last one's
  // flush, and the writer ends after the batch it is doing.
  static constexpr size_t kMaxBatch = 128;
  // A batch with at least this many finished downloads has them flushed by one sync of their file
  // system where it can (FileSystem::FlushTogether). That sync writes back whatever else is
  // waiting on the file system too (another program's files, the downloads still streaming), so
  // it pays only where it saves many flushes: a batch of a few large files is flushed file by file.
  static constexpr size_t kFlushTogetherFrom = 8;

 private:
  enum class Kind : int32_t {
    Commit = 0,  // `from` is the finished file
    Write = 1,   // `data` goes into `from`, the temporary file `to` + ".tmp"
  };
  struct Job {
    Kind kind = Kind::Commit;
    std::string from;  // the file renamed to `to`
    std::vector<uint8_t> data;
    std::string to;
    Done done;
    FileResult result;
    bool placed = false;  // renamed to `to`; durable once its folder is synced
  };
  // The steps of one save: its file whole and flushed under `from`, then renamed to `to`. Each
  // sets the job's result on failure.
  static void Flush(Job& job);
  static void Place(Job& job);
  // Saves `batch` (see above); each job's result is set.
  void StoreBatch(std::span<Job> batch);
  // Flushes every job of `batch`: together where they can be (FlushTogether), otherwise each on
  // its own, on the flush threads too when there are several.
  void FlushAll(std::span<Job> batch);
  // The finished downloads of `batch` on a file system where one sync of it stands for their
  // flushes (FileSystem::FlushTogether) are flushed that way, and the rest of the batch one by
  // one: true. False, with nothing done, where that does not apply.
  static bool FlushTogether(std::span<Job> batch);
  // Flushes jobs of the current flush round until none is left to take; any flush thread.
  void FlushShare();
  void RunFlusher();
  // Moves waiting saves into m_batch, up to kMaxBatch and up to the first that shares a name
  // with one taken already (it waits for the next batch, so that no two saves of a batch touch
  // one file). Under m_lock.
  void TakeBatch();
  void Queue(Job job);
  void Run();

  std::mutex m_lock;
  std::condition_variable m_wake;   // the thread: a save is waiting, or stop
  std::condition_variable m_ended;  // Drain: a save has ended
  std::deque<Job> m_waiting;        // guarded by m_lock
  std::deque<Job> m_finished;       // guarded by m_lock
  bool m_stop = false;              // guarded by m_lock
  int64_t m_queued = 0;             // main thread only
  int64_t m_reported = 0;           // main thread only
  std::vector<Job> m_reporting;     // main thread only: the completions Poll runs
  bool m_inFrame = false;
  std::thread m_thread;
  // The writer thread's own: the batch being saved, the names it touches (views of its jobs'
  // strings, which stay put: the batch never grows past its reserve), and the folders to sync.
  std::vector<Job> m_batch;
  std::unordered_set<std::string_view> m_batchNames;
  std::vector<std::string_view> m_folders;

  // The flush threads: each round flushes the jobs of m_flushBatch, taken one at a time.
  std::mutex m_flushLock;
  std::condition_variable m_flushWake;  // the flush threads: a round has begun, or stop
  std::condition_variable m_flushDone;  // the writer thread: the round's last flush has ended
  std::span<Job> m_flushBatch;          // guarded by m_flushLock
  size_t m_flushNext = 0;               // guarded by m_flushLock: the next job to take
  size_t m_flushEnded = 0;              // guarded by m_flushLock: flushes of the round ended
  uint64_t m_flushRound = 0;            // guarded by m_flushLock
  bool m_flushStop = false;             // guarded by m_flushLock: the writer is going
  std::vector<std::thread> m_flushers;  // writer thread only (joined by the destructor)
};

}  // namespace tevo::engine

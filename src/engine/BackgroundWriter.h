#pragma once
// Stores files durably on a thread of its own, so that a frame never waits for the disk: the
// flushes and the folder's sync of one durable save take milliseconds on a busy journal. The main
// thread hands over a save with its completion; `Poll`, on the main thread, runs the completions
// of the saves that have ended, so a caller hears back in a later frame. The thread starts with
// the first save and ends with the writer.
//
// Every save reaches its final name by a rename of a file that is whole and flushed: after a
// crash or a power cut the final name holds the old file, no file, or the whole new one.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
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
  // the old one is deleted, `from` flushed and renamed. On failure `from` stays where it was.
  void Commit(std::string from, std::string to, Done done);
  // `data` replaces the file at `to`: the old one is deleted, `data` written to `to` + ".tmp",
  // flushed and renamed (FileSystem::ReplaceAtomically).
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

 private:
  struct Job {
    std::string from;  // empty: write `data`
    std::vector<uint8_t> data;
    std::string to;
    Done done;
    FileResult result;
  };
  static FileResult Store(const Job& job);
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
};

}  // namespace tevo::engine

#include "engine/BackgroundWriter.h"

#include "engine/Log.h"

namespace tevo::engine {

BackgroundWriter::~BackgroundWriter() {
  {
    const std::lock_guard lock(m_lock);
    m_stop = true;
  }
  m_wake.notify_one();
  if (m_thread.joinable()) m_thread.join();
}

// The caller owns the folder it saves into: a folder (or a link, a pipe) standing at the final
// name is removed with a log line, and so is one at the temporary name of a write, so that the
// save is made instead of failing on every retry.
FileResult BackgroundWriter::Store(const Job& job) {
  for (const std::string& path : {job.to, job.from.empty() ? job.to + ".tmp" : std::string()}) {
    if (path.empty()) continue;
    FileResult failure;
    if (const std::string removed = FileSystem::MakeWayForFile(path, failure); !removed.empty()) {
      Log::Warning("BackgroundWriter removed " + removed + " standing at " + path + ", where a file is saved");
    }
    if (!failure) return failure;
  }
  if (FileResult deleted = FileSystem::Delete(job.to); !deleted) return deleted;
  if (!job.from.empty()) return FileSystem::CommitFile(job.from, job.to);
  return FileSystem::ReplaceAtomically(job.to, job.data);
}

void BackgroundWriter::Commit(std::string from, std::string to, Done done) {
  Queue(Job{std::move(from), {}, std::move(to), std::move(done), {}});
}

void BackgroundWriter::Write(std::vector<uint8_t> data, std::string to, Done done) {
  Queue(Job{{}, std::move(data), std::move(to), std::move(done), {}});
}

void BackgroundWriter::Queue(Job job) {
  ++m_queued;
  if (m_inFrame) {
    const FileResult result = Store(job);
    ++m_reported;
    if (job.done) job.done(result);
    return;
  }
  {
    const std::lock_guard lock(m_lock);
    m_waiting.push_back(std::move(job));
  }
  if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
  m_wake.notify_one();
}

void BackgroundWriter::Poll() {
  if (m_reported == m_queued) return;
  {
    const std::lock_guard lock(m_lock);
    for (Job& job : m_finished) m_reporting.push_back(std::move(job));
    m_finished.clear();
  }
  // A completion may hand over another save: it is reported at a later Poll.
  for (Job& job : m_reporting) {
    ++m_reported;
    if (job.done) job.done(job.result);
  }
  m_reporting.clear();
}

void BackgroundWriter::Drain() {
  std::unique_lock lock(m_lock);
  m_ended.wait(lock, [this] {
    return m_waiting.empty() && static_cast<int64_t>(m_finished.size()) + m_reported == m_queued;
  });
}

void BackgroundWriter::Run() {
  std::unique_lock lock(m_lock);
  for (;;) {
    m_wake.wait(lock, [this] { return m_stop || !m_waiting.empty(); });
    if (m_stop) return;
    Job job = std::move(m_waiting.front());
    m_waiting.pop_front();
    lock.unlock();
    job.result = Store(job);
    job.data = {};  // the bytes are on the disk: let go of them before the main thread does
    lock.lock();
    m_finished.push_back(std::move(job));
    m_ended.notify_all();
  }
}

}  // namespace tevo::engine

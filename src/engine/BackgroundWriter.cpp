#include "engine/BackgroundWriter.h"

#include <algorithm>
#include <cerrno>

#include "engine/Log.h"

namespace tevo::engine {
namespace {

// The caller owns the folder it saves into: a folder (or a link, a pipe) standing at `path` is
// removed with a log line, so that the save is made instead of failing on every retry. `failure`
// gets the reason when it could not be removed.
void MakeWay(const std::string& path, FileResult& failure) {
  if (const std::string removed = FileSystem::MakeWayForFile(path, failure); !removed.empty()) {
    Log::Warning("BackgroundWriter removed " + removed + " standing at " + path + ", where a file is saved");
  }
}

// The folder that holds the entry `path`; "." for a bare name. A view of `path`.
std::string_view FolderPart(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

}  // namespace

BackgroundWriter::~BackgroundWriter() {
  {
    const std::lock_guard lock(m_lock);
    m_stop = true;
  }
  {
    const std::lock_guard lock(m_flushLock);
    m_flushStop = true;
  }
  m_wake.notify_one();
  m_flushWake.notify_all();
  if (m_thread.joinable()) m_thread.join();
  // The writer thread made them and has ended: nothing adds to the list any more.
  for (std::thread& flusher : m_flushers) flusher.join();
}

void BackgroundWriter::Flush(Job& job) {
  if (job.kind == Kind::Commit) {
    job.result = FileSystem::Flush(job.from);
    return;
  }
  FileResult failure;
  MakeWay(job.from, failure);
  job.result = failure ? FileSystem::WriteTemporary(job.from, job.data) : failure;
  job.data = {};  // the bytes are on the disk: let go of them before the main thread does
}

// The final name is free on the fast path, and one rename that replaces nothing tells so. Only
// when something stands there (the old file, or a folder or a link in the way) is it looked at.
void BackgroundWriter::Place(Job& job) {
  if (!job.result) return;
  FileResult moved = FileSystem::Rename(job.from, job.to, false);
  if (!moved && moved.code == EEXIST) {
    FileResult failure;
    MakeWay(job.to, failure);
    moved = failure ? FileSystem::Rename(job.from, job.to, true) : failure;
  }
  // A write's temporary file serves no one once its rename has failed.
  if (!moved && job.kind == Kind::Write) FileSystem::Delete(job.from);
  job.placed = moved.ok;
  job.result = std::move(moved);
}

void BackgroundWriter::StoreBatch(std::span<Job> batch) {
  FlushAll(batch);
  {
    // Going away: a file that may not be flushed is never renamed into place.
    const std::lock_guard lock(m_flushLock);
    if (m_flushStop) return;
  }
  for (Job& job : batch) Place(job);
  // Each folder that got a file is synced once; a failure to sync it is the failure of every
  // save renamed into it, as the rename is not known to be on the disk.
  std::vector<std::string_view> folders;
  for (const Job& job : batch) {
    const std::string_view folder = FolderPart(job.to);
    if (job.placed && std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  for (const std::string_view folder : folders) {
    const FileResult synced = FileSystem::SyncFolder(std::string(folder));
    if (synced) continue;
    for (Job& job : batch) {
      if (job.placed && FolderPart(job.to) == folder) job.result = synced;
    }
  }
}

void BackgroundWriter::FlushAll(std::span<Job> batch) {
  if (FlushTogether(batch)) return;
  if (batch.size() < 2) {
    for (Job& job : batch) Flush(job);
    return;
  }
  // The flush threads start as batches need them and stay until the writer goes.
  const size_t wanted = std::min(kFlushThreads, batch.size()) - 1;
  while (m_flushers.size() < wanted) {
    try {
      m_flushers.emplace_back([this] { RunFlusher(); });
    } catch (const std::system_error&) {
      break;  // no thread to be had: the threads there are do the work
    }
  }
  {
    const std::lock_guard lock(m_flushLock);
    m_flushBatch = batch;
    m_flushNext = 0;
    m_flushEnded = 0;
    ++m_flushRound;
  }
  m_flushWake.notify_all();
  FlushShare();
  std::unique_lock lock(m_flushLock);
  // Every flush taken has ended, and every job was taken (or the writer is going).
  m_flushDone.wait(lock, [this] {
    return m_flushEnded == m_flushNext && (m_flushNext == m_flushBatch.size() || m_flushStop);
  });
  m_flushBatch = {};
}

bool BackgroundWriter::FlushTogether(std::span<Job> batch) {
  std::vector<Job*> commits;
  std::vector<const std::string*> files;
  for (Job& job : batch) {
    if (job.kind != Kind::Commit) continue;
    commits.push_back(&job);
    files.push_back(&job.from);
  }
  if (files.size() < kFlushTogetherFrom) return false;
  std::vector<FileResult> results(files.size());
  if (!FileSystem::FlushTogether(files, results)) return false;
  for (size_t i = 0; i < commits.size(); ++i) commits[i]->result = std::move(results[i]);
  // A write of bytes in memory, rare among downloads, flushes its own file as it writes it.
  for (Job& job : batch) {
    if (job.kind == Kind::Write) Flush(job);
  }
  return true;
}

void BackgroundWriter::FlushShare() {
  for (;;) {
    Job* job = nullptr;
    {
      const std::lock_guard lock(m_flushLock);
      if (m_flushStop || m_flushNext >= m_flushBatch.size()) return;
      job = &m_flushBatch[m_flushNext++];
    }
    Flush(*job);
    const std::lock_guard lock(m_flushLock);
    ++m_flushEnded;
    if (m_flushEnded == m_flushNext) m_flushDone.notify_one();
  }
}

void BackgroundWriter::RunFlusher() {
  uint64_t seen = 0;
  std::unique_lock lock(m_flushLock);
  for (;;) {
    m_flushWake.wait(lock, [&] { return m_flushStop || m_flushRound != seen; });
    if (m_flushStop) return;
    seen = m_flushRound;
    lock.unlock();
    FlushShare();
    lock.lock();
  }
}

void BackgroundWriter::Commit(std::string from, std::string to, Done done) {
  Queue(Job{Kind::Commit, std::move(from), {}, std::move(to), std::move(done), {}});
}

void BackgroundWriter::Write(std::vector<uint8_t> data, std::string to, Done done) {
  std::string temporary = to + ".tmp";
  Queue(Job{Kind::Write, std::move(temporary), std::move(data), std::move(to), std::move(done), {}});
}

void BackgroundWriter::Queue(Job job) {
  ++m_queued;
  if (m_inFrame) {
    StoreBatch(std::span<Job>(&job, 1));
    ++m_reported;
    if (job.done) job.done(job.result);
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

void BackgroundWriter::TakeBatch() {
  m_batchNames.clear();
  while (!m_waiting.empty() && m_batch.size() < kMaxBatch) {
    const Job& next = m_waiting.front();
    if (m_batchNames.contains(next.from) || m_batchNames.contains(next.to)) break;
    m_batch.push_back(std::move(m_waiting.front()));
    m_waiting.pop_front();
    m_batchNames.insert(m_batch.back().from);
    m_batchNames.insert(m_batch.back().to);
  }
}

void BackgroundWriter::Run() {
  std::unique_lock lock(m_lock);
  m_batch.reserve(kMaxBatch);
  for (;;) {
    m_wake.wait(lock, [this] { return m_stop || !m_waiting.empty(); });
    if (m_stop) return;
    TakeBatch();
    lock.unlock();
    StoreBatch(m_batch);
    lock.lock();
    for (Job& job : m_batch) m_finished.push_back(std::move(job));
    m_batch.clear();
    m_ended.notify_all();
  }
}

}  // namespace tevo::engine

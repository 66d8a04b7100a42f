/*
 * Paths pass through a locked queue from Remove to the worker in Run, which deletes them one by
 * one in order and reports back only through atomic counters.
 */
#include "engine/BackgroundRemover.h"

#include "engine/FileSystem.h"

namespace tevo::engine {

BackgroundRemover::~BackgroundRemover() {
  {
    const std::lock_guard lock(m_lock);
    m_stop = true;
  }
  m_wake.notify_one();
  if (m_thread.joinable()) m_thread.join();
}

void BackgroundRemover::Remove(std::string path) {
  if (m_inFrame) {
    ++m_queued;
    ++(FileSystem::Delete(path) ? m_removed : m_failed);
    ++m_done;
    return;
  }
  {
    const std::lock_guard lock(m_lock);
    m_paths.push_back(std::move(path));
  }
  ++m_queued;
  if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
  m_wake.notify_one();
}

void BackgroundRemover::Run() {
  std::unique_lock lock(m_lock);
  for (;;) {
    m_wake.wait(lock, [this] { return m_stop || !m_paths.empty(); });
    if (m_stop) return;
    const std::string path = std::move(m_paths.front());
    m_paths.pop_front();
    // Unlocked during the deletion, so that Remove can queue more paths without waiting for the
    // disk.
    lock.unlock();
    if (FileSystem::Delete(path)) {
      ++m_removed;
    } else {
      ++m_failed;
    }
    // Counted last, so the result counters are already up to date once IsIdle turns true.
    ++m_done;
    lock.lock();
  }
}

}  // namespace tevo::engine

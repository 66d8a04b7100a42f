/*
 * Queues texts from other threads and hands them to registered entries when the engine calls
 * Deliver. The mutex guards only the queue; the registrations and the batch being delivered have
 * no lock and belong to the main thread. Deliver takes the whole queue in one swap, puts back what
 * is not due and passes the rest to Dispatch, which looks up the object by name at that moment.
 */
#include "engine/MessageChannel.h"

#include <algorithm>
#include <exception>

#include "engine/Component.h"
#include "engine/GameObject.h"
#include "engine/Log.h"

namespace tevo::engine {

void MessageChannel::Send(std::string objectName, std::string entryName, std::string text, uint32_t laterFrames) {
  std::lock_guard lock(m_mutex);
  m_queue.push_back({std::move(objectName), std::move(entryName), std::move(text), laterFrames});
}

void MessageChannel::Register(Component& owner, std::string entryName, Entry entry) {
  for (auto& r : m_entries) {
    // The check for a live owner matters because a new component can be given the address of one
    // that is gone.
    if (r.key == &owner && r.entryName == entryName && r.owner) {
      r.entry = std::move(entry);
      return;
    }
  }
  m_entries.push_back({Ref<Component>(&owner), &owner, std::move(entryName), std::move(entry)});
}

void MessageChannel::Unregister(const Component& owner) {
  std::erase_if(m_entries, [&owner](const Registration& r) { return r.key == &owner; });
}

size_t MessageChannel::pending() const {
  // Counts held-back messages too, but not the batch that Deliver has already taken.
  std::lock_guard lock(m_mutex);
  return m_queue.size();
}

void MessageChannel::Deliver() {
  {
    std::lock_guard lock(m_mutex);
    if (m_queue.empty()) return;
    // The lock ends with this block, so entries can call Send while they run; their messages land
    // in the emptied queue.
    m_delivering.swap(m_queue);
  }
  // Messages held back for later frames go back into the queue, ahead of anything sent meanwhile
  // so that their order is kept.
  std::vector<Message> later;
  for (auto& message : m_delivering) {
    // A count of 2 becomes 1 in the first Deliver and 0 in the second; the third dispatches the
    // message.
    if (message.laterFrames > 0) {
      --message.laterFrames;
      later.push_back(std::move(message));
      continue;
    }
    Dispatch(message);
  }
  m_delivering.clear();
  if (!later.empty()) {
    std::lock_guard lock(m_mutex);
    later.insert(later.end(), std::make_move_iterator(m_queue.begin()), std::make_move_iterator(m_queue.end()));
    m_queue.swap(later);
  }
  // Waits until the batch is done, since Dispatch goes through this list by index while entries
  // run.
  std::erase_if(m_entries, [](const Registration& r) { return !r.owner; });
}

void MessageChannel::Dispatch(const Message& message) {
  GameObject* object = GameObject::Find(message.objectName);
  if (object == nullptr) {
    Log::Warning("message channel: no object '" + message.objectName + "' for " + message.entryName +
                 "; message dropped");
    return;
  }
  bool reached = false;
  // An entry may register further entries: index the list afresh each time.
  for (size_t i = 0; i < m_entries.size(); ++i) {
    Component* owner = m_entries[i].owner.Get();
    if (owner == nullptr || &owner->gameObject() != object || m_entries[i].entryName != message.entryName) continue;
    // Set before the call, so an entry that throws is logged as an exception and not also as
    // missing. The loop goes on, as several components of the object may share the name.
    reached = true;
    Entry entry = m_entries[i].entry;  // the entry may replace itself while it runs
    try {
      entry(message.text);
    } catch (const std::exception& e) {
      Log::Error("exception in " + message.objectName + "." + message.entryName + ": " + e.what());
    } catch (...) {
      Log::Error("exception in " + message.objectName + "." + message.entryName + ": unknown exception");
    }
  }
  if (!reached) {
    Log::Warning("message channel: object '" + message.objectName + "' has no entry " + message.entryName +
                 "; message dropped");
  }
}

}  // namespace tevo::engine

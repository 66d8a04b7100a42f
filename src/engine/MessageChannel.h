#pragma once
// The message channel: invokes a named entry on a named scene object, one text as its argument.
//
// Any thread may `Send`; the messages wait in a queue that the engine drains on the main thread at
// the start of the next frame, in the order they were sent. Only entries that a component
// registered can be reached: a component registers each entry under its own name, and a message
// reaches the entries of that name registered by live components of the first scene object with
// the message's object name. A message for an unknown object or entry is logged and dropped;
// whatever an entry throws is caught and logged, and the drain goes on with the next message.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Object.h"

namespace tevo::engine {

class Component;

class MessageChannel {
 public:
  using Entry = std::function<void(const std::string& text)>;

  // Queues a message. `laterFrames` holds it back for that many further frame starts: 0 delivers
  // it at the start of the next frame. Any thread.
  void Send(std::string objectName, std::string entryName, std::string text, uint32_t laterFrames = 0);

  // Makes `entry` reachable as `entryName` on `owner`'s scene object while `owner` lives (main
  // thread). A second registration of the same name by the same component replaces the first.
  void Register(Component& owner, std::string entryName, Entry entry);
  // Removes every entry of `owner`.
  void Unregister(const Component& owner);

  // Delivers the messages that are due; called by the engine at the start of a frame. Messages
  // sent while it runs wait for the next frame.
  void Deliver();

  // Messages waiting to be delivered.
  size_t pending() const;

 private:
  struct Message {
    std::string objectName;
    std::string entryName;
    std::string text;
    uint32_t laterFrames;
  };
  struct Registration {
    Ref<Component> owner;
    const Component* key;  // identity for Unregister, also after the owner is gone
    std::string entryName;
    Entry entry;
  };

  void Dispatch(const Message& message);

  mutable std::mutex m_mutex;
  std::vector<Message> m_queue;       // guarded by m_mutex
  std::vector<Message> m_delivering;  // main thread: the batch being delivered, its storage reused
  std::vector<Registration> m_entries;
};

}  // namespace tevo::engine

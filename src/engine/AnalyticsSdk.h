#pragma once
// The analytics SDK as the layer sees it: events by name with a property map, sent when flushed.
//
// The engine's default client keeps the events of this run in memory (in order) and counts
// flushes; a client that ships them to a receiver replaces it without the layer noticing.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tevo::engine {

class AnalyticsSdk {
 public:
  struct Event {
    std::string name;
    nlohmann::ordered_json properties;
  };

  virtual ~AnalyticsSdk() = default;
  virtual void Initialize(const std::string& projectId, const std::string& receiver) {
    m_projectId = projectId;
    m_receiver = receiver;
  }
  virtual void Track(const std::string& name, nlohmann::ordered_json properties) {
    m_events.push_back({name, std::move(properties)});
  }
  virtual void Flush() { ++m_flushes; }

  const std::vector<Event>& events() const { return m_events; }
  int flushes() const { return m_flushes; }

 private:
  std::string m_projectId;
  std::string m_receiver;
  std::vector<Event> m_events;
  int m_flushes = 0;
};

}  // namespace tevo::engine

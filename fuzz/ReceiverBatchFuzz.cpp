// Fuzz target: the body of a POST /collect as tevo-cdn --receiver reads it. Any body may be
// refused (400, 403) but must not crash; an accepted batch becomes exactly one line per event,
// each a JSON object that reads back within the nesting bound.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/BoundedJson.h"
#include "tevo-cdn/ReceiverBatch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tevo::engine::BoundedJson;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  for (const std::string_view project : {std::string_view(), std::string_view("p1")}) {
    const tevo::cdn::ReceiverBatch batch = tevo::cdn::ReceiverBatch::Read(body, project);
    if (batch.status != 200) {
      if ((batch.status != 400 && batch.status != 403) || !batch.lines.empty() || batch.problem.empty()) std::abort();
      continue;
    }
    size_t lines = 0;
    std::string_view rest = batch.lines;
    while (!rest.empty()) {
      const size_t end = rest.find('\n');
      if (end == std::string_view::npos) std::abort();
      const auto event = BoundedJson::TryParse(rest.substr(0, end));
      if (!event || !event->is_object()) std::abort();
      rest.remove_prefix(end + 1);
      ++lines;
    }
    if (lines != batch.accepted) std::abort();
  }
  return 0;
}

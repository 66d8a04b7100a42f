#pragma once
// The analytics receiver's reading of one posted batch: what tevo-cdn --receiver appends to its
// file and what it answers. Kept apart from the server so that a fuzz target can drive it alone.
//
// A batch is a JSON object {"project_id": <text>, "events": [<object>, ...]}, nesting at most
// BoundedJson::kMaxDepth levels. Anything else is malformed (400) and nothing of it is kept: an
// event that is not an object, a text nested deeper than the bound (refused before it is read, so
// that writing an event never recurses without bound), a missing or mistyped member. A project id
// other than the expected one (when one is expected) is a 403. An accepted batch becomes one JSON
// line per event, in order.

#include <cstddef>
#include <string>
#include <string_view>

namespace tevo::cdn {

struct ReceiverBatch {
  int status = 200;      // 200 accepted, 400 malformed, 403 another project
  std::string lines;     // one JSON line per event (each ending in "\n") when accepted
  size_t accepted = 0;   // events in `lines`
  std::string problem;   // why a batch was refused, for the log; empty when accepted

  // Reads `body`; an empty `project` accepts any project id.
  static ReceiverBatch Read(std::string_view body, std::string_view project);
};

}  // namespace tevo::cdn

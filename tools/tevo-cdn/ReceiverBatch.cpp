/*
 * Turns a posted batch into either a refusal with a status and a reason, or the lines to append.
 * The shape of the whole body is checked first and the project id after it, and lines are made
 * only once both have passed, so a refusal carries none.
 */
#include "tevo-cdn/ReceiverBatch.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "engine/BoundedJson.h"

namespace tevo::cdn {
namespace {

ReceiverBatch Refused(int status, std::string problem) {
  ReceiverBatch batch;
  batch.status = status;
  batch.problem = std::move(problem);
  return batch;
}

}  // namespace

ReceiverBatch ReceiverBatch::Read(std::string_view body, std::string_view project) {
  using engine::BoundedJson;
  std::string why;
  // The ordered JSON type keeps members in the order the client sent them, so the appended lines
  // do too.
  const std::optional<nlohmann::ordered_json> doc = BoundedJson::TryParse(body, &why);
  if (!doc) return Refused(400, "not JSON: " + why);
  if (!doc->is_object()) return Refused(400, "the batch is not a JSON object");
  const auto id = doc->find("project_id");
  if (id == doc->end() || !id->is_string()) return Refused(400, "the batch has no \"project_id\" text");
  const auto events = doc->find("events");
  if (events == doc->end() || !events->is_array()) return Refused(400, "the batch has no \"events\" list");
  // All or nothing: one event that is not an object refuses the batch before a line is made.
  for (size_t i = 0; i < events->size(); ++i) {
    if (!(*events)[i].is_object()) {
      return Refused(400, "event " + std::to_string(i) + " is a JSON " + (*events)[i].type_name() + ", not an object");
    }
  }
  if (!project.empty() && id->get_ref<const std::string&>() != project) {
    return Refused(403, "the batch is for another project");
  }
  ReceiverBatch batch;
  for (const auto& event : *events) {
    // dump() without an indent writes no line breaks and escapes those inside strings, so an event
    // stays on one line.
    batch.lines += event.dump();
    batch.lines += '\n';
    ++batch.accepted;
  }
  return batch;
}

}  // namespace tevo::cdn

#pragma once
// The host's own lines on standard error (failed requests, refusals, where a stopped run was),
// apart from the layer's switched log. Every line the host prints during a run goes through here,
// so that a live terminal view can write it above itself and stay whole.

#include <string_view>

namespace tevo::host {

// Writes `line` and a line break to standard error. Safe to call from any thread.
void PrintLine(std::string_view line);

}  // namespace tevo::host

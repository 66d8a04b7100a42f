#pragma once
// The host's terminal output: its own lines on standard error (failed requests, refusals, where a
// stopped run was, and the engine's log, which the host routes here) and the live view of the
// update screen on standard output.
//
// While a live view is on screen it stays below everything else: a line is written by clearing
// the view, writing the line and drawing the view again, so the terminal never holds a torn or a
// second copy of it. The view is drawn from the text it was last shown with, so a line from any
// thread can redraw it without touching the scene; one lock keeps lines and draws apart.

#include <string>
#include <string_view>
#include <vector>

namespace tevo::host {

// Writes `line` and a line break to standard error, above the live view when one is on screen.
// Safe to call from any thread.
void PrintLine(std::string_view line);

// Draws `lines` on standard output in place of the live view drawn before (if any); from then on
// `PrintLine` writes above them. When standard error is not the same terminal, its lines do not
// disturb the view and are written as they come.
void ShowLiveView(const std::vector<std::string>& lines);
// Leaves the live view where it is, as ordinary output: later lines go below it.
void EndLiveView();

// Columns `text` (UTF-8) takes on a terminal: two for East Asian wide and full-width characters,
// none for control characters, one for the rest.
size_t DisplayWidth(std::string_view text);
// Rows `line` takes on a terminal `columns` wide, which wraps at the last column (a wide character
// that does not fit in the row's last column starts the next row). An empty line takes one row.
size_t RowsOf(std::string_view line, size_t columns);

}  // namespace tevo::host

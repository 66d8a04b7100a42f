#include "host/Console.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <utility>

namespace tevo::host {

namespace {

constexpr size_t kDefaultColumns = 80;  // when standard output cannot tell its width

// Code points a terminal draws two columns wide: the East Asian wide and full-width blocks
// (Hangul, CJK ideographs and punctuation, kana, full-width forms, the emoji blocks). Sorted.
constexpr std::pair<char32_t, char32_t> kWide[] = {
    {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};
// Code points that take no column: combining marks, zero-width spaces and joiners, variation
// selectors. Sorted.
constexpr std::pair<char32_t, char32_t> kZero[] = {
    {0x0300, 0x036F}, {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
};

bool InRanges(char32_t c, const std::pair<char32_t, char32_t>* begin, const std::pair<char32_t, char32_t>* end) {
  for (const auto* range = begin; range != end && range->first <= c; ++range) {
    if (c <= range->second) return true;
  }
  return false;
}

size_t Columns(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;
  if (InRanges(c, std::begin(kZero), std::end(kZero))) return 0;
  if (InRanges(c, std::begin(kWide), std::end(kWide))) return 2;
  return 1;
}

// Calls `visit` with the columns of each character of `text`; a byte that does not start a
// well-formed UTF-8 sequence counts as one character of one column.
template <class Visit>
void ForEachCharacter(std::string_view text, Visit&& visit) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    bool wellFormed = length > 0 && i + length <= text.size();
    for (size_t k = 1; wellFormed && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      wellFormed = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3F);
    }
    if (wellFormed) {
      visit(Columns(c));
      i += length;
    } else {
      visit(size_t{1});
      i += 1;
    }
  }
}

size_t TerminalColumns() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultColumns;
}

// Whether standard error writes to the terminal that shows the view, so that its lines would
// land in the middle of it.
bool StderrSharesTheView() {
  struct stat out{}, err{};
  if (isatty(STDERR_FILENO) == 0 || fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0) return false;
  return out.st_rdev == err.st_rdev;
}

std::mutex g_consoleLock;
// The live view, guarded by the lock: its lines as last drawn and the rows they take. The cursor
// sits at the start of the row below it.
bool g_live = false;
bool g_stderrOnView = false;
std::vector<std::string> g_view;
size_t g_viewRows = 0;

void Write(FILE* stream, std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

// Back to the view's first row and everything from there down erased.
std::string ClearView() {
  if (g_viewRows == 0) return {};
  return "\r\x1b[" + std::to_string(g_viewRows) + "A\x1b[J";
}

// The view's lines, each ending at the start of the next row, and their rows counted.
std::string DrawView() {
  const size_t columns = TerminalColumns();
  std::string out;
  g_viewRows = 0;
  for (const auto& line : g_view) {
    out += line;
    out += "\r\n";
    g_viewRows += RowsOf(line, columns);
  }
  return out;
}

}  // namespace

size_t DisplayWidth(std::string_view text) {
  size_t width = 0;
  ForEachCharacter(text, [&](size_t columns) { width += columns; });
  return width;
}

size_t RowsOf(std::string_view line, size_t columns) {
  if (columns == 0) columns = kDefaultColumns;
  size_t rows = 1;
  size_t column = 0;
  ForEachCharacter(line, [&](size_t width) {
    if (column + width > columns) {
      ++rows;
      column = 0;
    }
    column += width;
  });
  return rows;
}

void PrintLine(std::string_view line) {
  const std::lock_guard lock(g_consoleLock);
  std::string text(line);
  text += '\n';
  if (!g_live || !g_stderrOnView) {
    Write(stderr, text);
    return;
  }
  Write(stdout, ClearView());
  Write(stderr, text);
  Write(stdout, DrawView());
}

void ShowLiveView(const std::vector<std::string>& lines) {
  const std::lock_guard lock(g_consoleLock);
  if (!g_live) {
    g_live = true;
    g_stderrOnView = StderrSharesTheView();
  }
  std::string out = ClearView();
  g_view = lines;
  out += DrawView();
  Write(stdout, out);
}

void EndLiveView() {
  const std::lock_guard lock(g_consoleLock);
  g_live = false;
  g_view.clear();
  g_viewRows = 0;
}

}  // namespace tevo::host

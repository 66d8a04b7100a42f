/*
 * Feed cuts the byte stream into escape sequences, control characters and UTF-8 characters and
 * passes each to Sequence, Control or Print, which move the cursor and change cells. Rows are only
 * ever appended, so the visible screen is the last m_height rows and Top() moves down as output
 * scrolls. A full row leaves the cursor one past the last column, and the wrap happens only when
 * another character comes. Rows and Lines turn the cells back into text.
 */
#include "common/TerminalScreen.h"

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <locale.h>
#include <stdexcept>

namespace tevo::test {

namespace {

// Columns of a character by the C library's tables for UTF-8, which terminals follow.
size_t WidthOf(char32_t c) {
  // Created once and kept for the life of the program, so widths don't depend on the locale the
  // tests run under.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  if (utf8 == nullptr) throw std::runtime_error("the C.UTF-8 locale is missing");
  const locale_t previous = uselocale(utf8);
  const int width = wcwidth(static_cast<wchar_t>(c));
  // uselocale changes the calling thread's locale, so the previous one is put back before
  // returning.
  uselocale(previous);
  // wcwidth gives -1 for a character it holds unprintable; that one takes a single cell.
  return width < 0 ? 1 : static_cast<size_t>(width);
}

size_t Utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;  // a stray byte: taken as one character
}

char32_t Decode(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (bytes.size() == 1) return lead;
  // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for four. E2
  // 82 AC starts as 2, becomes 0x82, then 0x20AC.
  char32_t c = lead & (0x7F >> bytes.size());
  for (size_t i = 1; i < bytes.size(); ++i) c = (c << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3F);
  return c;
}

// The first parameter of a CSI sequence, `fallback` when it is absent or 0.
size_t Parameter(std::string_view parameters, size_t fallback) {
  // strtoul needs a terminated string, hence the copy, and stops at the first non-digit: "5;3"
  // gives 5, while "?25" gives 0 and so the fallback.
  const size_t n = parameters.empty() ? 0 : std::strtoul(std::string(parameters).c_str(), nullptr, 10);
  return n == 0 ? fallback : n;
}

}  // namespace

// All rows exist from the start, so m_rows.size() never drops below m_height and Top() cannot
// underflow.
TerminalScreen::TerminalScreen(size_t columns, size_t rows) : m_columns(columns), m_height(rows), m_rows(rows) {
  for (auto& row : m_rows) row.cells.resize(m_columns);
}

void TerminalScreen::Feed(std::string_view bytes) {
  std::string input = std::move(m_pending);
  input.append(bytes);
  m_pending.clear();
  size_t i = 0;
  while (i < input.size()) {
    const char c = input[i];
    if (c == '\x1b') {
      // Each break in this loop leaves i at the start of an incomplete sequence or character, so
      // the bytes from there on are kept for the next call.
      if (i + 1 >= input.size()) break;
      if (input[i + 1] != '[') {
        m_unknown.push_back("ESC " + std::string(1, input[i + 1]));
        i += 2;
        continue;
      }
      // A CSI sequence ends at its first byte from 0x40 to 0x7E; what lies before it are the
      // parameters.
      size_t end = i + 2;
      while (end < input.size() && (input[end] < 0x40 || input[end] > 0x7E)) ++end;
      if (end >= input.size()) break;
      Sequence(std::string_view(input).substr(i + 2, end - i - 2), input[end]);
      i = end + 1;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      Control(c);
      ++i;
    } else {
      const size_t length = Utf8Length(static_cast<unsigned char>(c));
      if (i + length > input.size()) break;
      const std::string_view character = std::string_view(input).substr(i, length);
      Print(character, WidthOf(Decode(character)));
      i += length;
    }
  }
  m_pending = input.substr(i);
}

void TerminalScreen::Print(std::string_view character, size_t width) {
  if (width == 0) {  // a combining mark joins the character before it
    // At column 0 there is no cell to the left, so the mark is dropped.
    if (m_column > 0) m_rows[m_row].cells[m_column - 1].text += character;
    return;
  }
  // With 80 columns, a narrow character at column 80 wraps, and so does a wide one at column 79,
  // which leaves cell 79 empty.
  if (m_column + width > m_columns) {
    m_rows[m_row].wrapped = true;
    m_column = 0;
    LineFeed();
  }
  // Taken after the wrap, because LineFeed may append to m_rows and so invalidate references into
  // it.
  Row& row = m_rows[m_row];
  row.cells[m_column] = {std::string(character), false};
  if (width == 2) row.cells[m_column + 1] = {"", true};
  m_column += width;
}

void TerminalScreen::LineFeed() {
  // On the bottom row a new row is appended, which scrolls the screen by one; the column is left
  // as it is.
  if (m_row + 1 == m_rows.size()) {
    m_rows.emplace_back();
    m_rows.back().cells.resize(m_columns);
  }
  ++m_row;
}

void TerminalScreen::Control(char c) {
  switch (c) {
    case '\r': m_column = 0; break;
    // The clamp drops a pending wrap, so the next character doesn't move down a second row.
    case '\n': LineFeed(); m_column = std::min(m_column, m_columns - 1); break;
    // Stops are every 8 columns: column 3 goes to 8, column 8 to 16, and never past the last
    // column.
    case '\t': m_column = std::min(m_columns - 1, (m_column / 8 + 1) * 8); break;
    default: m_unknown.push_back("control " + std::to_string(static_cast<int>(c)));
  }
}

void TerminalScreen::Sequence(std::string_view parameters, char final) {
  const size_t n = Parameter(parameters, 1);
  // A cursor waiting to wrap counts as standing on the last column for moves and erases.
  const size_t column = std::min(m_column, m_columns - 1);
  switch (final) {
    // Comparing before subtracting keeps the unsigned row from wrapping round; the cursor stops at
    // the top visible row and cannot reach scrolled-off ones.
    case 'A': m_row = m_row >= Top() + n ? m_row - n : Top(); m_column = column; break;
    case 'B': m_row = std::min(m_row + n, m_rows.size() - 1); m_column = column; break;
    case 'F': m_row = m_row >= Top() + n ? m_row - n : Top(); m_column = 0; break;
    case 'E': m_row = std::min(m_row + n, m_rows.size() - 1); m_column = 0; break;
    // Columns are counted from 1 in the sequence and from 0 here.
    case 'G': m_column = std::min(n, m_columns) - 1; break;
    case 'K': {
      // Read again with fallback 0, as an absent erase mode means 0 while an absent move count
      // means 1.
      const size_t mode = Parameter(parameters, 0);
      Row& row = m_rows[m_row];
      if (mode == 0) EraseRow(row, column, m_columns);
      if (mode == 1) EraseRow(row, 0, column + 1);
      if (mode == 2) EraseRow(row, 0, m_columns);
      if (mode > 2) m_unknown.push_back("CSI " + std::string(parameters) + "K");
      break;
    }
    case 'J': {
      const size_t mode = Parameter(parameters, 0);
      if (mode == 0) {
        EraseRow(m_rows[m_row], column, m_columns);
        for (size_t r = m_row + 1; r < m_rows.size(); ++r) EraseRow(m_rows[r], 0, m_columns);
      } else if (mode == 1) {
        for (size_t r = Top(); r < m_row; ++r) EraseRow(m_rows[r], 0, m_columns);
        EraseRow(m_rows[m_row], 0, column + 1);
      } else if (mode == 2) {
        for (size_t r = Top(); r < m_rows.size(); ++r) EraseRow(m_rows[r], 0, m_columns);
      } else {
        m_unknown.push_back("CSI " + std::string(parameters) + "J");
      }
      break;
    }
    default: m_unknown.push_back("CSI " + std::string(parameters) + final);
  }
}

// Erases the cells from `from` up to but not including `to`. With a wide character in cells 4 and
// 5, an erase starting at 5 starts at 4, and one ending before 5 takes cell 5 too.
void TerminalScreen::EraseRow(Row& row, size_t from, size_t to) {
  // A wide character cut by the erase goes as a whole.
  if (from > 0 && from < m_columns && row.cells[from].continuation) --from;
  if (to < m_columns && row.cells[to].continuation) ++to;
  for (size_t c = from; c < to; ++c) row.cells[c] = {};
  // Once the row's end is erased its text no longer runs on, so Lines must not join it to the next
  // row.
  if (to == m_columns) row.wrapped = false;
}

// Up to the last cell written: a space the program wrote stays, a cell it never reached (or one
// left empty where a wide character did not fit) does not.
std::string TerminalScreen::Text(const Row& row) const {
  std::string text;
  size_t kept = 0;
  for (const auto& cell : row.cells) {
    if (cell.continuation) continue;
    text += cell.text.empty() ? " " : cell.text;
    // Unwritten cells add a space to the text but don't move this mark, so gaps between words
    // survive and the tail is cut.
    if (!cell.text.empty()) kept = text.size();
  }
  text.resize(kept);
  return text;
}

std::vector<std::string> TerminalScreen::Rows() const {
  std::vector<std::string> rows;
  for (const auto& row : m_rows) rows.push_back(Text(row));
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

std::vector<std::string> TerminalScreen::Lines() const {
  std::vector<std::string> lines;
  bool continued = false;
  for (const auto& row : m_rows) {
    // True only after a row has been pushed, so lines.back() exists here.
    if (continued) {
      lines.back() += Text(row);
    } else {
      lines.push_back(Text(row));
    }
    continued = row.wrapped;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace tevo::test

#pragma once
// A small model of a terminal's screen, for tests that read back what a program drew: it applies
// the bytes a program writes the way a terminal `columns` wide and `rows` high does, for the part
// of the terminal's language that line-oriented programs use:
//
//   CR, LF, TAB; CSI n A / B (cursor up / down), CSI n E / F (down / up to the row's start),
//   CSI n G (to a column), CSI n K (erase in row), CSI n J (erase below / above / all);
//   printable UTF-8, wide characters taking two cells (by the C library's wcwidth), with the
//   terminal's wrapping at the last column (a wide character that does not fit starts the next
//   row).
//
// Rows that scroll off the top are kept, so `Rows()` is everything the program left on screen
// and above it. A row's text ends at the last cell written, so a written space counts. Any other control character or escape sequence is recorded in `unknown()`, so a
// test notices output it does not model.

#include <string>
#include <string_view>
#include <vector>

namespace tevo::test {

class TerminalScreen {
 public:
  TerminalScreen(size_t columns, size_t rows);

  // Applies `bytes`; sequences split between calls are completed by the next one.
  void Feed(std::string_view bytes);

  // Every row, those scrolled off first, as text up to its last cell written; blank rows at the
  // bottom are left out.
  std::vector<std::string> Rows() const;
  // The rows joined where the terminal wrapped a line into the next row: the lines as written.
  std::vector<std::string> Lines() const;
  const std::vector<std::string>& unknown() const { return m_unknown; }

 private:
  struct Cell {
    std::string text;           // the character written there; empty when none was
    bool continuation = false;  // the right half of a wide character
  };
  struct Row {
    std::vector<Cell> cells;
    bool wrapped = false;  // the line goes on in the next row
  };
  void Print(std::string_view character, size_t width);
  void LineFeed();
  void Control(char c);
  void Sequence(std::string_view parameters, char final);
  void EraseRow(Row& row, size_t from, size_t to);
  size_t Top() const { return m_rows.size() - m_height; }
  std::string Text(const Row& row) const;

  size_t m_columns;
  size_t m_height;
  std::vector<Row> m_rows;
  size_t m_row = 0;
  size_t m_column = 0;  // == m_columns: the last column was written and the next character wraps
  std::string m_pending;  // an incomplete UTF-8 character or escape sequence
  std::vector<std::string> m_unknown;
};

}  // namespace tevo::test

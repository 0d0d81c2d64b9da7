/*
 * Collects rows of text cells and prints them in aligned columns. AddRow widens the columns as
 * rows arrive and stores each row in memory or, past the limit, in a temporary file through Spool.
 * Print replays the rows held in memory and then those in the file, which keeps the order of
 * adding because no row is held once the file exists.
 */
#include "apps/cartoval/text_table.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace cartoval {

namespace {

// Width on a terminal: UTF-8 continuation bytes take no column.
std::size_t DisplayWidth(const std::string& text) {
  // Counts the bytes that start a character: "é" is the two bytes C3 A9 and counts as one column.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](unsigned char c) { return (c & 0xC0) != 0x80; }));
}

void PrintLine(std::ostream& out, const std::vector<std::string>& cells,
               const std::vector<std::size_t>& widths) {
  std::string line;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    const std::string cell = i < cells.size() ? cells[i] : "";
    line += cell;
    // The subtraction is unsigned, so no cell may be wider than its column; the constructor and
    // AddRow ensure that. The last column gets no padding.
    if (i + 1 < widths.size()) line += std::string(widths[i] - DisplayWidth(cell) + 2, ' ');
  }
  // For a line of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, which erases
  // the whole line.
  line.erase(line.find_last_not_of(' ') + 1);
  out << "  " << line << "\n";
}

void Write(std::FILE* file, const void* data, std::size_t size) {
  if (size && std::fwrite(data, 1, size, file) != size)
    throw std::runtime_error("cannot write the table's rows to a temporary file");
}

void Read(std::FILE* file, void* data, std::size_t size) {
  if (size && std::fread(data, 1, size, file) != size)
    throw std::runtime_error("cannot read the table's rows back from its temporary file");
}

}  // namespace

TextTable::TextTable(std::vector<std::string> headings) : headings_(std::move(headings)) {
  for (const auto& heading : headings_) widths_.push_back(DisplayWidth(heading));
}

void TextTable::AddRow(std::vector<std::string> cells) {
  for (std::size_t i = 0; i < cells.size() && i < widths_.size(); ++i)
    widths_[i] = std::max(widths_[i], DisplayWidth(cells[i]));
  ++rows_;
  // Tried only when row 4097 arrives. If it fails, held_ grows past the limit, the sizes no longer
  // match and it is not tried again.
  if (held_.size() == kHeldRows && !spool_) spool_.reset(std::tmpfile());
  // Without a temporary file the rows stay in memory, as small tables do.
  if (spool_)
    Spool(cells);
  else
    held_.push_back(std::move(cells));
}

void TextTable::Spool(const std::vector<std::string>& cells) {
  // Cells beyond the headings are dropped, as PrintLine would ignore them. Print must read the
  // same integer types in the same order.
  const auto count = static_cast<std::uint32_t>(std::min(cells.size(), widths_.size()));
  Write(spool_.get(), &count, sizeof count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto size = static_cast<std::uint64_t>(cells[i].size());
    Write(spool_.get(), &size, sizeof size);
    Write(spool_.get(), cells[i].data(), cells[i].size());
  }
}

void TextTable::Print(std::ostream& out) const {
  PrintLine(out, headings_, widths_);
  std::vector<std::string> rule;
  for (auto width : widths_) rule.emplace_back(width, '-');
  PrintLine(out, rule, widths_);
  for (const auto& row : held_) PrintLine(out, row, widths_);
  if (!spool_) return;
  std::FILE* file = spool_.get();
  // C requires a flush or a seek between writing a stream and reading it.
  if (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_SET) != 0)
    throw std::runtime_error("cannot read the table's rows back from its temporary file");
  std::vector<std::string> cells;
  for (std::size_t row = held_.size(); row < rows_; ++row) {
    std::uint32_t count = 0;
    Read(file, &count, sizeof count);
    cells.resize(count);
    for (auto& cell : cells) {
      std::uint64_t size = 0;
      Read(file, &size, sizeof size);
      cell.resize(size);
      Read(file, cell.data(), size);
    }
    PrintLine(out, cells, widths_);
  }
  // Back to the end, so that rows added after a print are appended.
  std::fseek(file, 0, SEEK_END);
}

}  // namespace cartoval

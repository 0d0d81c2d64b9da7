#include "apps/cartoval/text_table.h"

#include <algorithm>

namespace cartoval {

namespace {

// Width on a terminal: UTF-8 continuation bytes take no column.
std::size_t DisplayWidth(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](unsigned char c) { return (c & 0xC0) != 0x80; }));
}

void PrintLine(std::ostream& out, const std::vector<std::string>& cells,
               const std::vector<std::size_t>& widths) {
  std::string line;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    const std::string cell = i < cells.size() ? cells[i] : "";
    line += cell;
    if (i + 1 < widths.size()) line += std::string(widths[i] - DisplayWidth(cell) + 2, ' ');
  }
  line.erase(line.find_last_not_of(' ') + 1);
  out << "  " << line << "\n";
}

}  // namespace

TextTable::TextTable(std::vector<std::string> headings) : headings_(std::move(headings)) {}

void TextTable::AddRow(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }

void TextTable::Print(std::ostream& out) const {
  std::vector<std::size_t> widths;
  for (const auto& heading : headings_) widths.push_back(DisplayWidth(heading));
  for (const auto& row : rows_)
    for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i)
      widths[i] = std::max(widths[i], DisplayWidth(row[i]));
  PrintLine(out, headings_, widths);
  std::vector<std::string> rule;
  for (auto width : widths) rule.emplace_back(width, '-');
  PrintLine(out, rule, widths);
  for (const auto& row : rows_) PrintLine(out, row, widths);
}

}  // namespace cartoval

// Readable, column-aligned tables for the commands' text output.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace cartoval {

class TextTable {
 public:
  explicit TextTable(std::vector<std::string> headings);
  void AddRow(std::vector<std::string> cells);
  bool Empty() const { return rows_.empty(); }
  // Headings, a rule, then the rows; each column as wide as its widest cell.
  void Print(std::ostream& out) const;

 private:
  std::vector<std::string> headings_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace cartoval

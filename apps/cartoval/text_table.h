// Readable, column-aligned tables for the commands' text output.
#pragma once

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace cartoval {

// Each column is as wide as its widest cell, so nothing can be printed
// before the last row is in. The first rows are held in memory; the rows
// after them go to a temporary file, so a table of every row of a large
// class takes the same memory as a small one.
class TextTable {
 public:
  // The rows held in memory before the others go to the file.
  static constexpr std::size_t kHeldRows = 4096;

  explicit TextTable(std::vector<std::string> headings);
  void AddRow(std::vector<std::string> cells);
  bool Empty() const { return rows_ == 0; }
  // Headings, a rule, then the rows in the order they were added.
  void Print(std::ostream& out) const;

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  void Spool(const std::vector<std::string>& cells);

  std::vector<std::string> headings_;
  std::vector<std::size_t> widths_;
  std::vector<std::vector<std::string>> held_;
  std::size_t rows_ = 0;
  // The rows after the held ones, each cell as its length and its bytes.
  std::unique_ptr<std::FILE, FileCloser> spool_;
};

}  // namespace cartoval

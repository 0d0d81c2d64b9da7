// The commands' column-aligned tables, also when they hold more rows than
// they keep in memory.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "apps/cartoval/text_table.h"

namespace cartoval {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(TextTable, RowsBeyondThoseHeldInMemoryPrintInOrderAndSetTheColumnWidths) {
  TextTable table({"OID", "NAME"});
  const std::size_t count = TextTable::kHeldRows + 2;
  for (std::size_t i = 0; i < count; ++i) table.AddRow({std::to_string(i), i == 1 ? "" : "n"});
  // Added after the held rows: a wider name (UTF-8, one column a letter),
  // a cell beyond the headings, which is not shown, and a short row.
  table.AddRow({"7", "ünïcødé name", "not shown"});
  table.AddRow({"x"});
  std::ostringstream first, again;
  table.Print(first);
  table.Print(again);
  EXPECT_EQ(first.str(), again.str());

  const auto lines = Lines(first.str());
  ASSERT_EQ(lines.size(), count + 4);
  EXPECT_EQ(lines[0], "  OID   NAME");
  EXPECT_EQ(lines[1], "  ----  ------------");
  EXPECT_EQ(lines[2], "  0     n");
  EXPECT_EQ(lines[3], "  1");
  EXPECT_EQ(lines[2 + TextTable::kHeldRows], "  " + std::to_string(TextTable::kHeldRows) + "  n");
  EXPECT_EQ(lines[count + 1], "  " + std::to_string(count - 1) + "  n");
  EXPECT_EQ(lines[count + 2], "  7     ünïcødé name");
  EXPECT_EQ(lines[count + 3], "  x");
}

}  // namespace
}  // namespace cartoval

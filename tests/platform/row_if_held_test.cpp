// Whether a table holds a row, asked of the real engine: a row it holds, an
// object ID it never had, and a row whose stored image is damaged.
#include <gtest/gtest.h>

#include "quillmark/platform/geodatabase.h"
#include "tests/support/workbench.h"

namespace qm_test {
namespace {

TEST(RowIfHeld, AnswersNothingOnlyForAnAbsentRowAndPassesOtherFailuresOn) {
  Workbench bench(nlohmann::json::parse(R"({"classes": [{"name": "Notes", "type": "table",
    "fields": [{"name": "NOTE", "type": "text"}]}]})"));
  bench.EditVersion("DEFAULT", [](const Ptr<platform::Object>& ws) {
    InsertRow(ws, "Notes", {{"NOTE", "kept"}});
    InsertRow(ws, "Notes", {{"NOTE", "damaged"}});
  });
  bench.DamageStoredRow("Notes", 2);
  auto table = platform::facet<platform::FeatureWorkspace>(
                   bench.Database()->OpenVersionWorkspace("DEFAULT"))
                   ->OpenTable("Notes");

  auto held = platform::RowIfHeld(table, 1);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->OID(), 1);
  EXPECT_EQ(platform::RowIfHeld(table, 99), nullptr);
  try {
    platform::RowIfHeld(table, 2);
    ADD_FAILURE() << "a damaged row was taken for an answer";
  } catch (const platform::PlatformError& error) {
    EXPECT_EQ(error.Description(), "A stored row is damaged");
  }
  EXPECT_THROW(platform::RowIfHeld(nullptr, 1), platform::PlatformError);
}

}  // namespace
}  // namespace qm_test

// Every failure the engine reports carries the kind a caller acts on, the
// same on both backends: callers test the kind, never the sentence. (The
// kind of a lost connection: dropped_connection_test.cpp; of a post that
// meets another editor's change: merge_test.cpp.)
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "geodb/failure.h"
#include "quillmark/platform/codes.h"
#include "tests/support/backend.h"
#include "tests/engine/behind_the_engine.h"
#include "tests/support/engine.h"

namespace engine_test {
namespace {

using geodb::FailureKind;

// Runs each entry's call against a newly created database that holds one pole, and compares the
// kind of the PlatformError it throws with the entry's kind. A call gets only the directory and
// the location, so it opens its own connections and may alter the stored data first. The second
// test takes the absent row, where the error's number counts as well as its kind.
struct KindCase {
  const char* what;
  FailureKind kind;
  std::function<void(TempDir& dir, const std::string& location)> call;
};

// The session opens, saves and ends within the call, so a session the caller still holds open
// finds the row already changed when it saves.
void UpdatePoleInItsOwnSession(geodb::Database& db, const std::string& name) {
  EditSession session(db.OpenVersionWorkspace("DEFAULT"));
  session.Update("Poles", 1, {{"NAME", name}});
  session.Save();
}

TEST(FailureKindTest, EachFailureCarriesItsKind) {
  // Picks the table names, and for the damaged image the binary literal too, in the cases that
  // write SQL directly.
  const bool server = qm_test::OnPostgres();
  const std::vector<KindCase> cases{
      {"no database at the location", FailureKind::kNotFound,
       [](TempDir& dir, const std::string&) { OpenTestDatabase(dir.Database("nothing here")); }},
      {"no version of that name", FailureKind::kNotFound,
       [](TempDir&, const std::string& location) { OpenTestDatabase(location)->OpenVersionWorkspace("tester.none"); }},
      {"no class of that name", FailureKind::kNotFound,
       [](TempDir&, const std::string& location) {
         qp::facet<qp::FeatureWorkspace>(OpenTestDatabase(location)->OpenVersionWorkspace("DEFAULT"))
             ->OpenTable("Nowhere");
       }},
      {"a schema that cannot be", FailureKind::kBadInput,
       [](TempDir&, const std::string& location) {
         // The text is well-formed JSON, so the parser accepts it and the failure has to come from
         // ApplySchema.
         OpenTestDatabase(location)->ApplySchema(nlohmann::json::parse(
             R"({"classes": [{"name": "Poles", "type": "table", "fields": []}]})"));
       }},
      {"a database of a newer format", FailureKind::kNewerFormat,
       [server](TempDir&, const std::string& location) {
         // The setup's connection is closed by now, so the open below is the first to meet the
         // changed format.
         RunBehindTheEngine(location, std::string("UPDATE ") + (server ? "quillmark.meta" : "qm_meta") +
                                          " SET value = 'quillmark-geodb 9' WHERE key = 'format'");
         OpenTestDatabase(location);
       }},
      {"a damaged row image", FailureKind::kDamaged,
       [server](TempDir&, const std::string& location) {
         RunBehindTheEngine(location, std::string("UPDATE ") + (server ? "quillmark.images" : "qm_images") +
                                          " SET content = " + (server ? "'\\x07'::bytea" : "x'07'") +
                                          " WHERE oid = 1");
         ReadRow(OpenTestDatabase(location)->OpenVersionWorkspace("DEFAULT"), "Poles", 1);
       }},
      {"a save that meets another editor's change of the same row", FailureKind::kConflict,
       [](TempDir&, const std::string& location) {
         auto db = OpenTestDatabase(location);
         EditSession ours(db->OpenVersionWorkspace("DEFAULT"));
         // Must come before the other session's save: ours starts from "one", "theirs" is saved
         // meanwhile, and only then does our save meet the changed row.
         ours.Update("Poles", 1, {{"NAME", "ours"}});
         UpdatePoleInItsOwnSession(*OpenTestDatabase(location), "theirs");
         ours.Save();
       }},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string location = dir.Database("kinds");
    {
      // The block ends the setup's session and connection before the call runs. The calls address
      // this pole as object 1.
      auto db = CreateTestDatabase(location);
      EditSession base(db->OpenVersionWorkspace("DEFAULT"));
      base.Insert("Poles", {{"NAME", "one"}});
      base.Save();
    }
    try {
      c.call(dir, location);
      // Records the failure without leaving the loop, so the remaining cases still run. An
      // exception of another type is not caught below and ends the whole test.
      ADD_FAILURE() << "no failure";
    } catch (const qp::PlatformError& e) {
      EXPECT_EQ(geodb::KindOf(e), c.kind) << e.Description();
    }
  }
}

// Only the engine's row-not-found error means that a table holds no such
// row: it is of kind "not found" and carries the platform's number, which
// the platform's RowIfHeld answers as no row.
TEST(FailureKindTest, AnAbsentRowIsNotFoundWithThePlatformsNumber) {
  TempDir dir;
  auto db = CreateTestDatabase(dir.Database("absent"));
  auto table = qp::facet<qp::FeatureWorkspace>(db->OpenVersionWorkspace("DEFAULT"))->OpenTable("Poles");
  try {
    table->GetRow(99);
    ADD_FAILURE() << "a row that is not there was read";
  } catch (const qp::PlatformError& e) {
    EXPECT_EQ(geodb::KindOf(e), FailureKind::kNotFound) << e.Description();
    // The kind alone would not do: a missing version, class or database is "not found" too.
    EXPECT_EQ(e.Number(), qp::kRowNotFoundErrorNumber);
  }
  EXPECT_EQ(qp::RowIfHeld(table, 99), nullptr);
  // An exception from outside the engine gets the catch-all kind.
  EXPECT_EQ(geodb::KindOf(std::runtime_error("not the engine's")), FailureKind::kOther);
}

}  // namespace
}  // namespace engine_test

// A Database keeps what it read of states and rows for later reads. What it
// keeps must never show a row other than the one the file holds now: after a
// rolled-back transaction whose state and image numbers come back with other
// rows, and after another connection saved into the root state, which every
// version reads through.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "geodb/database.h"
#include "tests/support/engine.h"

namespace engine_test {
namespace {

// Enough reads through one state for the engine to keep that state whole.
constexpr int kManyReads = 40;

std::string NameIn(const qp::Ptr<qp::Object>& workspace, std::int32_t oid) {
  const auto row = ReadRow(workspace, "Poles", oid);
  return row ? row->at("NAME") : "absent";
}

// Reads the row times over, and answers its name as the last read saw it.
std::string ReadOften(const qp::Ptr<qp::Object>& workspace, std::int32_t oid, int times) {
  std::string name;
  for (int i = 0; i < times; ++i) name = NameIn(workspace, oid);
  return name;
}

TEST(KeptReadsTest, StateAndImageNumbersOfARolledBackTransactionComeBackWithOtherRows) {
  TempDir dir;
  auto db = CreateTestDatabase(dir.Database("kept.qdb"));
  std::int32_t first = 0, second = 0;
  {
    EditSession load(db->OpenVersionWorkspace("DEFAULT"));
    first = load.Insert("Poles", NamedPole("first"));
    second = load.Insert("Poles", NamedPole("second"));
    load.Save();
  }
  // Inside the rolled-back work an operation state holds a new image of the
  // first pole, and it is read often enough to be kept.
  EXPECT_THROW(db->InOneTransaction([&] {
    EditSession session(db->OpenVersionWorkspace("DEFAULT"));
    session.Update("Poles", first, NamedPole("first, changed"));
    EXPECT_EQ(ReadOften(session.workspace(), first, kManyReads), "first, changed");
    throw std::runtime_error("the work fails");
  }), std::runtime_error);

  // The next operation gets those numbers again (on SQLite), for the second pole.
  EditSession session(db->OpenVersionWorkspace("DEFAULT"));
  session.Update("Poles", second, NamedPole("second, changed"));
  EXPECT_EQ(ReadOften(session.workspace(), first, kManyReads), "first");
  EXPECT_EQ(ReadOften(session.workspace(), second, kManyReads), "second, changed");
  session.Save();
  EXPECT_EQ(NameIn(db->OpenVersionWorkspace("DEFAULT"), first), "first");
  EXPECT_TRUE(db->Check().empty());
}

TEST(KeptReadsTest, AnotherConnectionsSaveIntoTheRootIsSeenThroughEveryVersion) {
  // Before the other save, a row is read a few times (the engine still asks
  // the storage for each) or many times (the states above the root are kept).
  for (const int reads_before : {1, kManyReads}) {
    SCOPED_TRACE(reads_before);
    TempDir dir;
    auto db = CreateTestDatabase(dir.Database("kept.qdb"));
    std::int32_t in_root = 0, in_default = 0;
    {
      EditSession root(db->OpenUnversionedWorkspace());
      in_root = root.Insert("Poles", NamedPole("root pole"));
      root.Save();
      EditSession load(db->OpenVersionWorkspace("DEFAULT"));
      in_default = load.Insert("Poles", NamedPole("default pole"));
      load.Save();
    }
    const std::string design = CreateChildVersion(*db, "DEFAULT", "design");
    {
      EditSession edit(db->OpenVersionWorkspace(design));
      edit.Update("Poles", in_default, NamedPole("default pole, designed"));
      edit.Save();
    }
    for (const char* version : {"DEFAULT", design.c_str()})
      EXPECT_EQ(ReadOften(db->OpenVersionWorkspace(version), in_root, reads_before), "root pole");

    {
      auto other = OpenTestDatabase(dir.Database("kept.qdb"));
      EditSession root(other->OpenUnversionedWorkspace());
      root.Update("Poles", in_root, NamedPole("root pole, changed"));
      root.Save();
    }
    for (const char* version : {"DEFAULT", design.c_str()}) {
      EXPECT_EQ(NameIn(db->OpenVersionWorkspace(version), in_root), "root pole, changed") << version;
      EXPECT_EQ(ReadOften(db->OpenVersionWorkspace(version), in_root, kManyReads), "root pole, changed") << version;
    }
    EXPECT_EQ(NameIn(db->OpenVersionWorkspace(design), in_default), "default pole, designed");
  }
}

}  // namespace
}  // namespace engine_test

// The storage of rows: a save of many rows at once stores each row once,
// with its own content and key entries; a large base is stored apart from
// the edits of versions; database files keep working across changes of the
// file's table layout.
#include <algorithm>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "geodb/database.h"
#include "tests/engine/behind_the_engine.h"
#include "tests/support/engine.h"

namespace engine_test {
namespace {

using ::testing::ElementsAre;

std::vector<std::int32_t> OIDs(const qp::Ptr<qp::ObjectSet>& set) {
  std::vector<std::int32_t> out;
  set->Reset();
  while (auto row = set->Next()) out.push_back(row->OID());
  return out;
}

// Far more rows in one edit operation than a backend sends in one batch: a
// revision, content or key handed to the wrong row shows as a wrong name, a
// wrong related row or an entry the check names.
TEST(StorageTest, ASaveOfManyRowsStoresEachRowOnceWithItsOwnContentAndKeys) {
  constexpr int kRows = 25'000;
  TempDir dir;
  auto db = CreateTestDatabase(dir.Database("many.qdb"));
  db->ApplySchema(nlohmann::json::parse(R"({"relationships": [{"name": "PoleInspections", "origin": "Poles",
      "destination": "Inspections", "origin_foreign_key": "POLE_ID"}]})"));
  std::vector<std::int32_t> poles, inspections;
  {
    EditSession load(db->OpenVersionWorkspace("DEFAULT"));
    poles = load.InsertMany("Poles", kRows, [](int i) { return NamedPole("pole " + std::to_string(i), i); });
    // Inspection i is of pole i / 2: two inspections to a pole.
    inspections = load.InsertMany("Inspections", kRows, [&](int i) {
      return FieldValues{{"NOTE", "note " + std::to_string(i)}, {"POLE_ID", poles[i / 2]}};
    });
    load.Save();
  }
  auto workspace = db->OpenVersionWorkspace("DEFAULT");
  auto features = qp::facet<qp::FeatureWorkspace>(workspace);
  EXPECT_EQ(qp::facet<geodb::ClassContents>(features->OpenTable("Poles"))->ObjectIDs(), poles);
  EXPECT_EQ(qp::facet<geodb::ClassContents>(features->OpenTable("Inspections"))->ObjectIDs(), inspections);
  for (int i : {0, 1, 9'999, 10'000, 10'001, kRows / 2 - 1, kRows - 1}) {
    EXPECT_EQ(ReadRow(workspace, "Poles", poles[i])->at("NAME"), "pole " + std::to_string(i));
    EXPECT_EQ(ReadRow(workspace, "Inspections", inspections[i])->at("NOTE"), "note " + std::to_string(i));
  }
  auto related = qp::facet<qp::RelationshipClass>(
      qp::facet<qp::DatasetWorkspace>(workspace)->OpenDataset("PoleInspections"));
  for (int i : {0, 5'000, kRows / 2 - 1})
    EXPECT_THAT(OIDs(related->RelatedObjects(features->OpenTable("Poles")->GetRow(poles[i]))),
                ElementsAre(inspections[2 * i], inspections[2 * i + 1]));
  EXPECT_EQ(db->Check(), std::vector<std::string>{});
}

// A relationship added over rows stored before it indexes the key of every
// one of them, over more rows than one write of keys takes.
TEST(StorageTest, ARelationshipAddedOverManyStoredRowsFindsTheRelatedRowsOfEach) {
  constexpr int kRows = 25'000;
  TempDir dir;
  auto db = CreateTestDatabase(dir.Database("later_key.qdb"));
  std::vector<std::int32_t> poles, inspections;
  {
    EditSession load(db->OpenVersionWorkspace("DEFAULT"));
    poles = load.InsertMany("Poles", kRows, [](int i) { return NamedPole("pole " + std::to_string(i), i); });
    inspections = load.InsertMany("Inspections", kRows, [&](int i) {
      return FieldValues{{"NOTE", "note " + std::to_string(i)}, {"POLE_ID", poles[i]}};
    });
    load.Save();
  }
  db->ApplySchema(nlohmann::json::parse(R"({"relationships": [{"name": "PoleInspections", "origin": "Poles",
      "destination": "Inspections", "origin_foreign_key": "POLE_ID"}]})"));
  auto workspace = db->OpenVersionWorkspace("DEFAULT");
  auto related = qp::facet<qp::RelationshipClass>(
      qp::facet<qp::DatasetWorkspace>(workspace)->OpenDataset("PoleInspections"));
  auto table = qp::facet<qp::FeatureWorkspace>(workspace)->OpenTable("Poles");
  for (int i : {0, 9'999, 10'000, 19'999, 20'000, kRows - 1})
    EXPECT_THAT(OIDs(related->RelatedObjects(table->GetRow(poles[i]))), ElementsAre(inspections[i])) << i;
}

// A pass over a class of more rows than the storage reads at a time (a
// PostgreSQL cursor fetches 10 thousand) hands out every row the version
// holds once, in order, while the rows are read as it goes.
TEST(StorageTest, APassOverALargeClassSeesEveryRowWhileRowsAreRead) {
  constexpr int kRows = 25'000;
  TempDir dir;
  auto db = CreateTestDatabase(dir.Database("pass.qdb"));
  std::vector<std::int32_t> poles;
  {
    EditSession load(db->OpenVersionWorkspace("DEFAULT"));
    poles = load.InsertMany("Poles", kRows, [](int i) { return NamedPole("pole " + std::to_string(i), i); });
    load.Save();
  }
  const std::string child = CreateChildVersion(*db, "DEFAULT", "child");
  const std::set<std::int32_t> deleted{poles[0], poles[9'999], poles[10'000], poles[kRows - 1]};
  {
    EditSession edits(db->OpenVersionWorkspace(child));
    for (std::int32_t oid : deleted) edits.Delete("Poles", oid);
    edits.Update("Poles", poles[20'000], {{"NAME", "changed"}});
    edits.Save();
  }
  auto table = qp::facet<qp::FeatureWorkspace>(db->OpenVersionWorkspace(child))->OpenTable("Poles");
  const std::int32_t name = table->FindField("NAME");
  std::vector<std::int32_t> seen, expected;
  std::vector<std::string> wrong_names;
  qp::facet<geodb::ClassContents>(table)->ForEachObjectID([&](std::int32_t oid) {
    seen.push_back(oid);
    const auto index = std::lower_bound(poles.begin(), poles.end(), oid) - poles.begin();
    const std::string text = table->GetRow(oid)->Value(name).AsText();
    if (text != (index == 20'000 ? "changed" : "pole " + std::to_string(index))) wrong_names.push_back(text);
  });
  for (std::int32_t oid : poles)
    if (!deleted.count(oid)) expected.push_back(oid);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(wrong_names, std::vector<std::string>{});
}

// The pole's name as the version holds it now.
std::string NameIn(geodb::Database& db, const std::string& version, std::int32_t oid) {
  auto workspace = db.OpenVersionWorkspace(version);
  qp::facet<qp::Version>(workspace)->RefreshVersion();
  auto row = ReadRow(workspace, "Poles", oid);
  return row ? row->at("NAME") : "(none)";
}

// A number SQL on a database file answers (SQLite only).
std::int64_t NumberInFile(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::int64_t number = -1;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
      sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
    number = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return number;
}

// A base larger than a version's edits: its entries are kept apart from the
// states versions write. Loaded in one edit operation (whose state is large
// from its first write) or in several that the save folds into one state
// (which becomes large midway).
class LargeBaseTest : public ::testing::TestWithParam<int> {};  // rows per edit operation

constexpr int kLargeBase = 70'000;

TEST_P(LargeBaseTest, ReadsWithTheEditsOfVersionsOnTopAndChecksEveryEntry) {
  if (qm_test::OnPostgres()) GTEST_SKIP() << "the table layout of a database file";
  TempDir dir;
  const std::string path = dir.Database("large.qdb");
  const std::string kBulk = "SELECT COUNT(*) FROM qm_bulk_entries";
  std::vector<std::int32_t> poles;
  std::string child;
  std::int32_t added = 0;
  std::int64_t bulk_before = 0;
  {
    auto db = CreateTestDatabase(path);
    {
      EditSession load(db->OpenVersionWorkspace("DEFAULT"));
      for (int done = 0; done < kLargeBase; done += GetParam()) {
        auto more = load.InsertMany("Poles", std::min(GetParam(), kLargeBase - done),
                                    [&](int i) { return NamedPole("pole " + std::to_string(done + i)); });
        poles.insert(poles.end(), more.begin(), more.end());
      }
      load.Save();
    }
    bulk_before = NumberInFile(path, kBulk);
    EXPECT_GE(bulk_before, kLargeBase);
    child = CreateChildVersion(*db, "DEFAULT", "child");
    EditSession edits(db->OpenVersionWorkspace(child));
    edits.Update("Poles", poles[0], {{"NAME", "first, changed"}});
    edits.Update("Poles", poles[kLargeBase / 2], {{"NAME", "middle, changed"}});
    edits.Delete("Poles", poles.back());
    added = edits.Insert("Poles", NamedPole("added"));
    EXPECT_FALSE(edits.Reconcile("DEFAULT"));
    edits.Post("DEFAULT");
    edits.Save();
    // What the version wrote went to the tables of versions' edits.
    EXPECT_EQ(NumberInFile(path, kBulk), bulk_before);

    EXPECT_EQ(NameIn(*db, "DEFAULT", poles[0]), "first, changed");
    EXPECT_EQ(NameIn(*db, "DEFAULT", poles[1]), "pole 1");
    EXPECT_EQ(NameIn(*db, "DEFAULT", poles[kLargeBase / 2]), "middle, changed");
    EXPECT_EQ(NameIn(*db, "DEFAULT", poles[kLargeBase - 2]), "pole " + std::to_string(kLargeBase - 2));
    EXPECT_EQ(NameIn(*db, "DEFAULT", poles.back()), "(none)");
    EXPECT_EQ(NameIn(*db, "DEFAULT", added), "added");
    auto table = qp::facet<qp::FeatureWorkspace>(db->OpenVersionWorkspace("DEFAULT"))->OpenTable("Poles");
    EXPECT_EQ(qp::facet<geodb::ClassContents>(table)->ObjectIDs().size(), static_cast<std::size_t>(kLargeBase));
    EXPECT_EQ(DifferenceList(child, "DEFAULT"), std::vector<std::string>{});
    EXPECT_EQ(db->Check(), std::vector<std::string>{});
  }

  // The check finds damage to the large base's entries as to any others.
  struct Damage {
    const char* sql;
    const char* problem;
  };
  const Damage damages[] = {
      {"UPDATE qm_bulk_entries SET rev = 123456 WHERE (class_id, oid, state_id) = "
       "(SELECT class_id, oid, state_id FROM qm_bulk_entries LIMIT 1)",
       "names image 123456"},
      {"INSERT INTO qm_entries (class_id, oid, state_id, rev) "
       "SELECT class_id, oid + 1000000, state_id, rev FROM qm_bulk_entries LIMIT 1",
       "has entries in both qm_entries and qm_bulk_entries"},
  };
  for (const Damage& damage : damages) {
    const std::string copy = dir.Database("damaged.qdb");
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    RunBehindTheEngine(copy, damage.sql);
    EXPECT_THAT(OpenTestDatabase(copy)->Check(), testing::Contains(testing::HasSubstr(damage.problem))) << damage.sql;
  }
}

INSTANTIATE_TEST_SUITE_P(Loads, LargeBaseTest, ::testing::Values(kLargeBase, 20'000),
                         [](const auto& info) {
                           return info.param == kLargeBase ? std::string("InOneOperation")
                                                           : std::string("InOperationsOf20000");
                         });

// The state entries as files written before the entries were stored once,
// in row order, held them: a rowid table, its key index and a row index;
// as files written before large states were kept apart held them: in one
// table; and as server databases made before the entries were kept by row
// held them: a key by state and a row index.
struct EarlierLayout {
  const char* name;
  bool server;
  const char* sql;
  friend void PrintTo(const EarlierLayout& layout, std::ostream* out) { *out << layout.name; }
};
const EarlierLayout kEarlierLayouts[] = {
    {"RowidTableWithTwoIndexes", false,
     "BEGIN;"
     "CREATE TABLE entries_kept AS SELECT state_id, class_id, oid, rev FROM qm_entries;"
     "DROP TABLE qm_entries;"
     "CREATE TABLE qm_entries (state_id INTEGER NOT NULL, class_id INTEGER NOT NULL, "
     "oid INTEGER NOT NULL, rev INTEGER NOT NULL, PRIMARY KEY (state_id, class_id, oid));"
     "INSERT INTO qm_entries SELECT * FROM entries_kept;"
     "DROP TABLE entries_kept;"
     "CREATE INDEX qm_entries_row ON qm_entries (class_id, oid, state_id, rev);"
     "DROP TABLE qm_bulk_entries;"
     "UPDATE qm_meta SET value = 'quillmark-geodb 1' WHERE key = 'format';"
     "COMMIT"},
    {"OneTableInRowOrder", false,
     "DROP TABLE qm_bulk_entries; UPDATE qm_meta SET value = 'quillmark-geodb 1' WHERE key = 'format'"},
    {"ServerKeyByState", true,
     "BEGIN;"
     "ALTER TABLE quillmark.entries DROP CONSTRAINT entries_pkey;"
     "DROP INDEX quillmark.entries_state;"
     "ALTER TABLE quillmark.entries ADD PRIMARY KEY (state_id, class_id, oid);"
     "CREATE INDEX entries_row ON quillmark.entries (class_id, oid, state_id, rev);"
     "COMMIT"},
};

// The format a database file records, read behind the engine.
std::string RecordedFormat(const std::string& path) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT value FROM qm_meta WHERE key = 'format'", -1, &stmt, nullptr), SQLITE_OK);
  std::string format = sqlite3_step(stmt) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)) : "";
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return format;
}

// Such a database opens without its entries rewritten: its versions read
// as they were saved, and it takes edits, a reconcile and a post, and checks
// clean after them. A file then records the format of this layout, so that
// a build of the earlier one, which would not see a large state kept apart,
// refuses it (a server's earlier build reads either of its layouts).
class StorageLayoutTest : public ::testing::TestWithParam<EarlierLayout> {};

TEST_P(StorageLayoutTest, AFileOfAnEarlierEntriesLayoutWorksAsItIs) {
  if (qm_test::OnPostgres() != GetParam().server) GTEST_SKIP() << "a table layout of the other backend";
  TempDir dir;
  const std::string path = dir.Database("earlier.qdb");
  std::string child;
  std::int32_t one = 0, two = 0, three = 0;
  {
    auto db = CreateTestDatabase(path);
    EditSession base(db->OpenVersionWorkspace("DEFAULT"));
    one = base.Insert("Poles", NamedPole("one"));
    two = base.Insert("Poles", NamedPole("two"));
    three = base.Insert("Poles", NamedPole("three"));
    base.Save();
    child = CreateChildVersion(*db, "DEFAULT", "child");
    EditSession edits(db->OpenVersionWorkspace(child));
    edits.Update("Poles", one, {{"NAME", "one, changed"}});
    edits.Delete("Poles", two);
    edits.Save();
  }
  RunBehindTheEngine(path, GetParam().sql);

  auto db = OpenTestDatabase(path);
  if (!GetParam().server) {
    EXPECT_EQ(RecordedFormat(path), "quillmark-geodb 6");
  }
  EXPECT_EQ(NameIn(*db, child, one), "one, changed");
  EXPECT_EQ(NameIn(*db, child, two), "(none)");
  EXPECT_EQ(NameIn(*db, "DEFAULT", one), "one");
  EXPECT_EQ(NameIn(*db, "DEFAULT", two), "two");

  std::int32_t four = 0;
  {
    EditSession more(db->OpenVersionWorkspace(child));
    more.Update("Poles", three, {{"NAME", "three, changed"}});
    four = more.Insert("Poles", NamedPole("four"));
    EXPECT_FALSE(more.Reconcile("DEFAULT"));
    more.Post("DEFAULT");
    more.Save();
  }
  EXPECT_EQ(NameIn(*db, "DEFAULT", one), "one, changed");
  EXPECT_EQ(NameIn(*db, "DEFAULT", two), "(none)");
  EXPECT_EQ(NameIn(*db, "DEFAULT", three), "three, changed");
  EXPECT_EQ(NameIn(*db, "DEFAULT", four), "four");
  EXPECT_EQ(DifferenceList(child, "DEFAULT"), std::vector<std::string>{});
  EXPECT_EQ(db->Check(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Earlier, StorageLayoutTest, ::testing::ValuesIn(kEarlierLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// A database of a format newer than this build reads is refused, naming
// both formats, and left as it is; so is one whose format is damaged.
TEST(DatabaseFormatTest, ANewerOrUnknownFormatIsRefusedAndLeftAlone) {
  const bool server = qm_test::OnPostgres();
  const std::string table = server ? "quillmark.meta" : "qm_meta";
  const std::string layout = server ? "quillmark-geodb 5" : "quillmark-geodb 6";
  struct Case {
    const char* format;
    const char* failure;
  };
  const Case cases[] = {
      {"quillmark-geodb 9", "was written by a newer version of Quillmark (quillmark-geodb 9)"},
      {"quillmark-geodb x", "is not a Quillmark database"},
      {"quillmark-geodb 0", "is not a Quillmark database"},
      {"", "is not a Quillmark database"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.Database("format.qdb");
    CreateTestDatabase(path).reset();
    RunBehindTheEngine(path, "UPDATE " + table + " SET value = '" + c.format + "' WHERE key = 'format'");
    const std::string failure = Failure([&] { OpenTestDatabase(path); });
    EXPECT_THAT(failure, testing::HasSubstr(c.failure)) << c.format;
    if (std::string(c.format) == "quillmark-geodb 9") {
      EXPECT_THAT(failure, testing::HasSubstr("this version reads databases up to " + layout));
    }
    if (!server) {
      EXPECT_EQ(RecordedFormat(path), c.format);
    }
  }
}

}  // namespace
}  // namespace engine_test

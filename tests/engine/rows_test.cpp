// Classes, fields and rows: values of every kind, type checks that name the
// field, absent rows, re-creating a deleted row under its object ID, deleting
// a set, opening classes by name or alias, shapes, and bad schemas.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "geodb/database.h"
#include "geodb/geometry.h"
#include "quillmark/platform/codes.h"
#include "quillmark/platform/component.h"
#include "tests/support/engine.h"

namespace engine_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

nlohmann::json AssetSchema() {
  // Notes and Memos share an alias so that opening by it is ambiguous, while the alias of Assets
  // is unique. OBJECTID and SHAPE are not declared; the class gets them at positions 0 and 1,
  // ahead of the fields listed here.
  return nlohmann::json::parse(R"({
    "classes": [
      {"name": "Assets", "alias": "Utility assets", "type": "feature", "geometry": "line",
       "fields": [{"name": "LABEL", "type": "text"}, {"name": "COUNT", "type": "integer"},
                  {"name": "LENGTH", "type": "double"}, {"name": "BUILT", "type": "date"}]},
      {"name": "Notes", "alias": "Shared alias", "type": "table", "fields": [{"name": "TEXT", "type": "text"}]},
      {"name": "Memos", "alias": "Shared alias", "type": "table", "fields": [{"name": "TEXT", "type": "text"}]}
    ]})");
}

// The classes of this schema are added to those CreateTestDatabase brings along, so tests on class
// names compare with a list taken beforehand or look for a subset.
class RowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = CreateTestDatabase(dir_.Database("rows.qdb"));
    db_->ApplySchema(AssetSchema());
    ws_ = db_->OpenVersionWorkspace("DEFAULT");
  }
  qp::Ptr<qp::Table> Table(const std::string& name) { return qp::facet<qp::FeatureWorkspace>(ws_)->OpenTable(name); }

  // Destroyed in reverse order: the workspace first, then the database, then the directory object.
  TempDir dir_;
  std::shared_ptr<geodb::Database> db_;
  qp::Ptr<qp::Object> ws_;
};

TEST_F(RowsTest, ValuesOfEveryKindAreStoredAsGiven) {
  EditSession session(ws_);
  std::int32_t oid = session.Insert("Assets", {{"LABEL", "main"},
                                               {"COUNT", std::int64_t{7}},
                                               {"LENGTH", 3},  // an integer widens to a double
                                               {"BUILT", qp::Date{86400}},
                                               {"SHAPE", Shape("LINESTRING (0 0, 3 4)")}});
  session.Save();

  // A second Database on the same file reads what was saved, not what the session still holds in
  // memory.
  auto reopened = OpenTestDatabase(dir_.Database("rows.qdb"));
  auto row = qp::facet<qp::FeatureWorkspace>(reopened->OpenVersionWorkspace("DEFAULT"))->OpenTable("Assets")->GetRow(oid);
  auto fields = row->Fields();
  EXPECT_EQ(row->Value(fields->FindField("OBJECTID")), qp::Value(std::int64_t{oid}));
  EXPECT_EQ(row->Value(fields->FindField("LABEL")), qp::Value("main"));
  EXPECT_EQ(row->Value(fields->FindField("COUNT")), qp::Value(std::int64_t{7}));
  EXPECT_EQ(row->Value(fields->FindField("LENGTH")), qp::Value(3.0));
  EXPECT_EQ(row->Value(fields->FindField("BUILT")), qp::Value(qp::Date{86400}));
  auto feature = qp::facet<qp::Feature>(row);
  EXPECT_EQ(feature->Shape()->WKT(), "LINESTRING (0 0, 3 4)");
  auto extent = feature->Extent();
  // The extent follows from the two vertices: 0 to 3 in x and 0 to 4 in y.
  EXPECT_EQ(*extent, qp::Envelope(0, 0, 3, 4));
  auto copy = feature->ShapeCopy();
  // The copy is an object apart from the row's shape but equal in content.
  EXPECT_NE(copy.get(), feature->Shape().get());
  EXPECT_TRUE(copy->Equals(*feature->Shape()));
}

TEST_F(RowsTest, FieldsDescribeTheClass) {
  auto assets = Table("Assets");
  auto fields = assets->Fields();
  // OBJECTID and SHAPE plus the four declared fields, so valid positions run from 0 to 5.
  ASSERT_EQ(fields->FieldCount(), 6);
  EXPECT_EQ(fields->Field(0)->Name(), "OBJECTID");
  EXPECT_EQ(fields->Field(0)->Type(), qp::kFieldTypeOID);
  EXPECT_FALSE(fields->Field(0)->Editable());
  EXPECT_EQ(fields->Field(1)->Name(), "SHAPE");
  EXPECT_EQ(fields->Field(1)->Type(), qp::kFieldTypeGeometry);
  EXPECT_TRUE(fields->Field(1)->Editable());
  EXPECT_EQ(fields->Field(5)->Type(), qp::kFieldTypeDate);
  // Field names are matched without regard to case. LABEL is the first declared field and so
  // follows the two the class adds.
  EXPECT_EQ(assets->FindField("label"), 2);
  // An unknown name gives -1, whereas a position past the end, as below, is a failure.
  EXPECT_EQ(assets->FindField("NOPE"), -1);
  EXPECT_EQ(assets->OIDFieldName(), "OBJECTID");
  EXPECT_THAT(Failure([&] { fields->Field(6); }), HasSubstr("no field at position 6"));
  auto cls = qp::facet<qp::FeatureClass>(assets);
  EXPECT_EQ(cls->ShapeType(), qp::GeometryType::Line);
  EXPECT_EQ(cls->AliasName(), "Utility assets");
  EXPECT_EQ(qp::facet<qp::Dataset>(assets)->Type(), qp::kDatasetTypeFeatureClass);
  EXPECT_EQ(qp::facet<qp::Dataset>(Table("Notes"))->Type(), qp::kDatasetTypeTable);
  // A plain table does not offer the feature class interface, so callers can test for it before
  // they ask for a shape type.
  EXPECT_FALSE(qp::offers<qp::FeatureClass>(Table("Notes")));
}

TEST_F(RowsTest, AValueOfTheWrongKindIsRefusedNamingTheField) {
  EditSession session(ws_);
  std::int32_t oid = session.Insert("Assets", {{"LABEL", "kept"}});
  // The same row object takes all the refused values below, so a value that stuck would come to
  // light when it is stored at the end.
  auto row = Table("Assets")->GetRow(oid);
  auto fields = row->Fields();
  struct Case {
    const char* field;
    qp::Value value;
    const char* message;
  };
  // No kind is converted on the way in: 0 is not taken as a date, nor a text as a geometry even
  // where it is valid WKT. A geometry must also be of the type of the class. The value for
  // OBJECTID is of the right kind, so there the refusal comes from the field not being editable.
  const Case cases[] = {
      {"LABEL", std::int64_t{5}, "The field LABEL of class Assets takes text values, not an integer"},
      {"COUNT", "five", "The field COUNT of class Assets takes integer values, not a text"},
      {"COUNT", 5.5, "The field COUNT of class Assets takes integer values, not a double"},
      {"LENGTH", "long", "The field LENGTH of class Assets takes double values, not a text"},
      {"BUILT", std::int64_t{0}, "The field BUILT of class Assets takes dates, not an integer"},
      {"SHAPE", "LINESTRING (0 0, 1 1)", "The field SHAPE of class Assets takes geometries, not a text"},
      {"SHAPE", Point(1, 1), "The field SHAPE of class Assets takes line geometries, not a point"},
      {"OBJECTID", std::int64_t{99}, "The field OBJECTID of class Assets is not editable"},
  };
  // The whole message is compared, and the failure comes from SetValue itself, before anything is
  // stored.
  for (const Case& c : cases)
    EXPECT_EQ(Failure([&] { row->SetValue(fields->FindField(c.field), c.value); }), c.message) << c.field;
  EXPECT_THAT(Failure([&] { row->SetValue(17, "x"); }), HasSubstr("no field at position 17 of class Assets"));
  // Storing after the refusals still works and writes the row as it was: LABEL keeps its text and
  // COUNT, never set, stays null.
  row->Store();
  EXPECT_EQ(ReadRow(ws_, "Assets", oid)->at("LABEL"), "kept");
  EXPECT_EQ(ReadRow(ws_, "Assets", oid)->at("COUNT"), "NULL");
}

TEST_F(RowsTest, GetRowFailsWhenTheRowIsAbsent) {
  EditSession session(ws_);
  std::int32_t oid = session.Insert("Notes", {{"TEXT", "gone soon"}});
  // The deletion is not saved, so the row must count as absent as soon as the session has deleted
  // it.
  session.Delete("Notes", oid);
  EXPECT_EQ(Failure([&] { Table("Notes")->GetRow(oid); }),
            "There is no row with object ID " + std::to_string(oid) + " in class Notes");
  // An object ID that was never given out fails in the same way as a deleted one.
  EXPECT_THAT(Failure([&] { Table("Notes")->GetRow(12345); }), HasSubstr("object ID 12345"));
  // Deleting an absent row is a failure too and not a silent success.
  EXPECT_THAT(Failure([&] { session.Delete("Notes", oid); }), HasSubstr("object ID"));
  // Callers tell an absent row from a failing database by the number.
  try {
    Table("Notes")->GetRow(oid);
    // Without this line a GetRow that returned normally would let the test pass, as the check in
    // the handler would never run.
    ADD_FAILURE() << "GetRow answered a deleted row";
  } catch (const quillmark::platform::PlatformError& error) {
    EXPECT_EQ(error.Number(), quillmark::platform::kRowNotFoundErrorNumber);
  }
}

TEST_F(RowsTest, ADeletedRowIsRecreatedUnderItsObjectID) {
  // The row is saved first, so the next session deletes and restores a stored row and not a
  // pending insert.
  EditSession base(ws_);
  std::int32_t oid = base.Insert("Notes", {{"TEXT", "original"}});
  base.Save();

  EditSession session(ws_);
  session.Delete("Notes", oid);
  session.Restore("Notes", oid, {{"TEXT", "restored"}});
  session.Save();
  // Read through a newly opened Database, which shows that the restored text reached the file.
  EXPECT_EQ(ReadRow(OpenTestDatabase(dir_.Database("rows.qdb"))->OpenVersionWorkspace("DEFAULT"), "Notes", oid)->at("TEXT"),
            "restored");

  // An open session is needed for the two refusals below; without one CreateRowWithID fails
  // earlier because the class is not being edited.
  EditSession again(ws_);
  // An ID can be used again only while its row is deleted. One that was never given out is refused
  // as well, so callers cannot choose IDs of their own.
  EXPECT_THAT(Failure([&] { Table("Notes")->CreateRowWithID(oid); }), HasSubstr("the row is present"));
  EXPECT_THAT(Failure([&] { Table("Notes")->CreateRowWithID(100000); }), HasSubstr("there never was such a row"));
  EXPECT_EQ(db_->Check(), std::vector<std::string>{});
}

TEST_F(RowsTest, ListingMergesTheOpenOperationIntoTheStoredRowsInObjectIDOrder) {
  EditSession session(ws_);
  auto oids = session.InsertMany("Notes", 4, [](int i) { return FieldValues{{"TEXT", "note " + std::to_string(i)}}; });
  // Done in an operation of its own before the open one, so the listing starts from rows 0, 2 and
  // 3 of oids.
  session.Delete("Notes", oids[1]);
  auto notes = Table("Notes");
  std::vector<std::int32_t> listed;
  session.InOperation("Notes", [&](qp::Table& table) {
    table.CreateRowWithID(oids[1])->Store();  // back between stored rows
    // The row stays in the stored data until the operation ends, so the listing has to skip it.
    qp::Must(table.GetRow(oids[2]))->Delete();
    // The new row takes the object ID after the highest one given out, hence oids[3] + 1 at the
    // end of the expected list.
    table.CreateRow()->Store();
    // Listed through a table opened before the operation, while the operation is still open;
    // writes made through the other table object must show here too.
    qp::facet<geodb::ClassContents>(notes)->ForEachObjectID([&](std::int32_t oid) { listed.push_back(oid); });
  });
  EXPECT_THAT(listed, ElementsAre(oids[0], oids[1], oids[3], oids[3] + 1));
  // With the operation closed, the list must be the same as the one read while it was pending.
  EXPECT_EQ(qp::facet<geodb::ClassContents>(notes)->ObjectIDs(), listed);
}

// The rows read in bulk (the whole class, one field of it, or chosen object
// IDs) are the ones GetRow reads one by one: the newest of the version's
// lineage, the open operation's over the stored ones, deleted rows left
// out, across the slices the bulk reads work in.
TEST_F(RowsTest, RowsReadInBulkAreTheRowsReadOneByOne) {
  // The rows are numerous enough for changes to sit at the start, around index 4096 and at the end
  // of the class.
  constexpr int kBase = 5000;
  const auto text = [](const std::string& what, int i) { return FieldValues{{"TEXT", what + " " + std::to_string(i)}}; };
  std::vector<std::int32_t> base;
  {
    EditSession load(ws_);
    // These rows belong to DEFAULT. The child made afterwards sees them through its lineage and
    // lays its own changes over them.
    base = load.InsertMany("Notes", kBase, [&](int i) { return text("base", i); });
    load.Save();
  }
  const std::string child = CreateChildVersion(*db_, "DEFAULT", "bulk");
  auto child_ws = db_->OpenVersionWorkspace(child);
  {
    EditSession saved(child_ws);
    // A first layer over the base, saved in the child. Rows 0, 7 and 4096 are changed again below,
    // so for them the saved text must not win.
    for (int i : {0, 7, 4095, 4096, 4999}) saved.Update("Notes", base[i], text("saved", i));
    for (int i : {1, 4097}) saved.Delete("Notes", base[i]);
    saved.Insert("Notes", text("saved new", 0));
    saved.Save();
  }
  EditSession open(child_ws);
  // A second layer: an operation that is finished but not saved. It lies above the child's saved
  // rows and below the operation opened next.
  open.Update("Notes", base[7], text("first operation", 7));
  auto notes = qp::facet<qp::FeatureWorkspace>(child_ws)->OpenTable("Notes");
  auto contents = qp::facet<geodb::ClassContents>(notes);
  const auto text_of = [&](qp::Row& row) { return row.Value(notes->FindField("TEXT")).ToDisplayText(); };
  using Listed = std::vector<std::pair<std::int32_t, std::string>>;
  Listed one_by_one, whole_class, one_field, chosen, chosen_expected;
  // Far enough past the last base row that the two new rows, which take the next object IDs, do
  // not reach it.
  const std::int32_t never = base.back() + 1000;
  std::int32_t pending_new = 0;
  open.InOperation("Notes", [&](qp::Table& table) {
    const auto store = [&](std::int32_t oid, const std::string& value) {
      auto row = table.GetRow(oid);
      row->SetValue(table.FindField("TEXT"), qp::Value(value));
      row->Store();
    };
    // The third layer, still pending. Row 0 already has a saved change beneath it, 4998 only the
    // base row; 4096 goes although the child saved a new text for it, and row 1, deleted in the
    // child, comes back.
    store(base[0], "pending 0");
    store(base[4998], "pending 4998");
    table.GetRow(base[4096])->Delete();
    auto restored = table.CreateRowWithID(base[1]);
    restored->SetValue(table.FindField("TEXT"), qp::Value(std::string("restored 1")));
    restored->Store();
    auto created = table.CreateRow();
    created->SetValue(table.FindField("TEXT"), qp::Value(std::string("pending new")));
    created->Store();
    pending_new = created->OID();

    // The yardstick for the bulk reads, taken while the operation is open, as they are. The size
    // comes out even: 5000 base rows, less 2 deleted and plus 1 new when saved, then less 1, plus
    // 1 and plus 1 pending, is 5000.
    for (std::int32_t oid : contents->ObjectIDs()) one_by_one.emplace_back(oid, text_of(*notes->GetRow(oid)));
    contents->ForEachRow([&](const qp::Ptr<qp::Row>& row) {
      whole_class.emplace_back(row->OID(), text_of(*row));
      // Returning true asks for the next row; false ends the pass.
      return true;
    });
    contents->ForEachValue(notes->FindField("TEXT"), [&](std::int32_t oid, const qp::Value& value) {
      one_field.emplace_back(oid, value.ToDisplayText());
    });
    // A pass that stops hands out exactly the first rows of the whole pass,
    // wherever it stops: in the first read, past it, at the pending rows.
    for (std::size_t wanted : {std::size_t{1}, std::size_t{64}, std::size_t{65}, std::size_t{4100},
                               whole_class.size() - 1, whole_class.size()}) {
      Listed first;
      contents->ForEachRow([&](const qp::Ptr<qp::Row>& row) {
        first.emplace_back(row->OID(), text_of(*row));
        // The row is added before the comparison, so the pass ends on the row that brings the list
        // to the wanted length. With 1 wanted, the first row already gives 1 < 1, which is false.
        return first.size() < wanted;
      });
      EXPECT_EQ(first, Listed(whole_class.begin(), whole_class.begin() + wanted)) << "stopped after " << wanted;
    }
    // The list holds a row deleted in the open operation (4096), one deleted in the child (4097)
    // and an ID without a row. RowsOf has to leave these three out without failing.
    const std::vector<std::int32_t> asked{base[0], base[1], base[2], base[7], base[4096], base[4097], base[4998],
                                          base[4999], pending_new, never};
    for (const auto& row : contents->RowsOf(asked)) chosen.emplace_back(row->OID(), text_of(*row));
    // GetRow fails on an absent row, so the three are filtered out before the expected list is
    // read.
    for (std::int32_t oid : asked)
      if (oid != base[4096] && oid != base[4097] && oid != never) chosen_expected.emplace_back(oid, text_of(*notes->GetRow(oid)));
  });
  // Two deleted and one new saved; one deleted, one new and one restored pending.
  ASSERT_EQ(one_by_one.size(), static_cast<std::size_t>(kBase));
  EXPECT_EQ(whole_class, one_by_one);
  EXPECT_EQ(one_field, one_by_one);
  // Notes has just OBJECTID and TEXT, so position 9 does not exist.
  EXPECT_THAT(Failure([&] { contents->ForEachValue(9, [](std::int32_t, const qp::Value&) {}); }),
              HasSubstr("no field at position 9 of class Notes"));
  EXPECT_EQ(chosen, chosen_expected);
  // The texts are also spelled out, since a mistake shared by GetRow and the bulk reads would pass
  // the comparison above. Each comes from the topmost layer that touched the row, down to the
  // untouched base row 2.
  EXPECT_THAT(chosen, ElementsAre(std::pair{base[0], std::string("pending 0")}, std::pair{base[1], std::string("restored 1")},
                                  std::pair{base[2], std::string("base 2")}, std::pair{base[7], std::string("first operation 7")},
                                  std::pair{base[4998], std::string("pending 4998")},
                                  std::pair{base[4999], std::string("saved 4999")}, std::pair{pending_new, std::string("pending new")}));
}

TEST_F(RowsTest, RecreatingOutsideASessionFails) {
  // No session is open here, and that is what the message speaks of, not whether row 1 exists.
  EXPECT_THAT(Failure([&] { Table("Notes")->CreateRowWithID(1); }), HasSubstr("is not being edited"));
}

TEST_F(RowsTest, DeleteSetDeletesEveryRowOfTheSetInOneOperation) {
  EditSession session(ws_);
  auto oids = session.InsertMany("Notes", 3, [](int i) { return FieldValues{{"TEXT", "note " + std::to_string(i)}}; });
  auto notes = Table("Notes");
  auto set = qp::CreateNew<qp::ObjectSet>("ObjectSet");
  set->Add(notes->GetRow(oids[0]));
  set->Add(notes->GetRow(oids[2]));
  EXPECT_EQ(set->Count(), 2);
  // DeleteSet is called on a row that is not in the set. That row merely gives access to the class
  // and has to survive.
  qp::facet<qp::RowEdit>(notes->GetRow(oids[1]))->DeleteSet(set);
  EXPECT_THAT(qp::facet<geodb::ClassContents>(notes)->ObjectIDs(), ElementsAre(oids[1]));
  // A single undo brings back both rows, so the set was deleted as one operation.
  qp::facet<qp::WorkspaceEdit>(ws_)->UndoEditOperation();
  EXPECT_THAT(qp::facet<geodb::ClassContents>(notes)->ObjectIDs(), ElementsAre(oids[0], oids[1], oids[2]));
}

TEST_F(RowsTest, DeleteSetRefusesRowsReadInAnotherVersion) {
  EditSession base(ws_);
  std::int32_t oid = base.Insert("Notes", {{"TEXT", "shared"}});
  base.Save();
  std::string child = CreateChildVersion(*db_, "DEFAULT", "child");
  auto set = qp::CreateNew<qp::ObjectSet>("ObjectSet");
  // The row has the same object ID in both versions but is read through the child's workspace. The
  // set remembers rows and not bare IDs, so DeleteSet can tell where they come from.
  set->Add(qp::facet<qp::FeatureWorkspace>(db_->OpenVersionWorkspace(child))->OpenTable("Notes")->GetRow(oid));
  EditSession session(ws_);
  EXPECT_THAT(Failure([&] { qp::facet<qp::RowEdit>(Table("Notes")->GetRow(oid))->DeleteSet(set); }),
              HasSubstr("was not read in the workspace \"DEFAULT\""));
  // The refusal leaves the row of DEFAULT in place.
  EXPECT_TRUE(ReadRow(ws_, "Notes", oid));
}

TEST_F(RowsTest, ClassesOpenByNameOrByAUniqueAlias) {
  auto workspace = qp::facet<qp::FeatureWorkspace>(ws_);
  // Name and alias lead to the same object.
  EXPECT_TRUE(qp::SameObject(workspace->OpenTable("Utility assets"), workspace->OpenTable("Assets")));
  // An alias shared by two classes is refused with both names, where picking one of them could
  // open the wrong table.
  EXPECT_EQ(Failure([&] { workspace->OpenTable("Shared alias"); }),
            "The name \"Shared alias\" is the alias of more than one class (Notes, Memos)");
  EXPECT_EQ(Failure([&] { workspace->OpenTable("Nowhere"); }), "There is no class named \"Nowhere\"");
  // A quote and SQL inside the name are looked up as part of the name, and no class is called
  // that.
  EXPECT_THAT(Failure([&] { workspace->OpenTable("Assets\"; DROP TABLE qm_images; --"); }),
              HasSubstr("There is no class named"));
  // An absurdly long name is shortened in the description.
  const std::string absurd(100000, 'x');
  EXPECT_THAT(Failure([&] { workspace->OpenTable(absurd); }), HasSubstr("There is no class named \"xxx"));
  // The name has 100,000 characters and the whole message fewer than 100, so the name is cut
  // before it goes into the text.
  EXPECT_LT(Failure([&] { workspace->OpenTable(absurd); }).size(), 100u);
  // The class exists but is of the wrong kind, so the message differs from the one for an unknown
  // name.
  EXPECT_EQ(Failure([&] { workspace->OpenFeatureClass("Notes"); }), "The class \"Notes\" is a table, not a feature class");
  EXPECT_THAT(Failure([&] { qp::facet<qp::DatasetWorkspace>(ws_)->OpenDataset("Nothing"); }),
              HasSubstr("no dataset named \"Nothing\""));
}

TEST_F(RowsTest, MalformedWKTIsRefusedNamingTheText) {
  // Each pair is a text and the part of the message that must name the trouble. With Z or M the
  // tag sets the number of values for each vertex; without a tag the first vertex does, so in (1 2
  // 3, 4 5 6 7) the second is at fault. A signed -inf is treated as a number out of range, a bare
  // inf as an unknown word.
  const std::pair<std::string, std::string> cases[] = {
      {"POINT (1", "POINT (1"},
      {"CIRCLE (0 0, 1)", "\"CIRCLE\" is neither"},
      {"", "Not a valid geometry"},
      {"POINT (1 2) trailing garbage", "text follows the geometry"},
      {"POINT (1 2))", "text follows the geometry"},
      {"POINT EMPTY POINT EMPTY", "text follows the geometry"},
      {"POINT (1e200 1)", "1e200 is not a coordinate"},
      {"LINESTRING (0 0, 1 1e16)", "1e16 is not a coordinate"},
      {"POINT (1e400 1)", "1e400 is not a coordinate"},
      {"POINT (-inf 1)", "-inf is not a coordinate"},
      {"POINT (inf 1)", "\"inf\" is neither"},
      {"POINT (nan nan)", "\"nan\" is neither"},
      {"POINT Z (1 2)", "a vertex has 2 values where the geometry's have 3"},
      {"LINESTRING M (1 2 3, 4 5)", "a vertex has 2 values where the geometry's have 3"},
      {"LINESTRING (1 2 3, 4 5 6 7)", "a vertex has 4 values where the geometry's have 3"},
      {"POINT (1 2 3 4 5)", "Not a valid geometry"},
      {"POINT ZM (1 2 3 1e16)", "1e16 is not a coordinate"},
      {"POINT (1x 2)", "\"1x\" is not a number"},
  };
  // The pairs are compared as substrings, since a message may say more than the part given here.
  for (const auto& [wkt, named] : cases) EXPECT_THAT(Failure([&] { geodb::GeometryFromWKT(wkt); }), HasSubstr(named)) << wkt;
  // The limits themselves and every way of writing a number are taken.
  for (const std::string wkt : {"POINT (1e15 -1e15)", "POINT (+1.5 -.25)", "POINT (2E3 1e-300)", "POINT EMPTY",
                                "MULTIPOINT ((1 2), EMPTY)", "POLYGON ((0 0, 1 0, 1 1, 0 0))"})
    EXPECT_EQ(Failure([&] { geodb::GeometryFromWKT(wkt); }), "no failure") << wkt;
}

// WKB (from GDAL, or read back from a row image) meets the same limits, so
// no stored shape can make writing it out fail.
TEST_F(RowsTest, WKBWithCoordinatesOutOfRangeIsRefused) {
  const auto point = [](double x, double y) {
    // The length is given because the header contains zero bytes, at which a plain C string would
    // end. The two coordinates follow as they lie in memory, so the byte order mark 1 fits a
    // little-endian machine.
    std::string wkb{"\x01\x01\x00\x00\x00", 5};
    for (double v : {x, y}) wkb.append(reinterpret_cast<const char*>(&v), sizeof v);
    return wkb;
  };
  for (double bad : {1e200, -1e16, std::numeric_limits<double>::infinity()})
    EXPECT_THAT(Failure([&] { geodb::GeometryFromWKB(point(1, bad)); }), HasSubstr("a coordinate is not")) << bad;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // One NaN beside a number is refused, while two together are the usual way to write an empty
  // point in WKB.
  EXPECT_THAT(Failure([&] { geodb::GeometryFromWKB(point(nan, 1)); }), HasSubstr("a coordinate is not"));
  EXPECT_EQ(geodb::GeometryFromWKB(point(nan, nan))->WKT(), "POINT EMPTY");
  std::string with_z{"\x01\xe9\x03\x00\x00", 5};  // ISO point Z
  // Here x and y are within range and only the height is too large, so the limit holds for Z as
  // well.
  for (double v : {1.0, 2.0, 1e16}) with_z.append(reinterpret_cast<const char*>(&v), sizeof v);
  EXPECT_THAT(Failure([&] { geodb::GeometryFromWKB(with_z); }), HasSubstr("a coordinate is not"));
  // The largest accepted size, 1e15, is written out in full digits without an exponent.
  EXPECT_EQ(geodb::GeometryFromWKB(point(1e15, -2.5))->WKT(), "POINT (1000000000000000 -2.5)");
}

// Parts nested without end are refused before GEOS reads them (it reads a
// level by recursion, and overflowed its stack on 30,000 of them), in WKT
// and in WKB; a collection within the limit meets the usual refusal.
TEST_F(RowsTest, GeometriesNestedTooDeepAreRefusedBeforeTheyAreRead) {
  // The point's own parentheses count as a level: 64 collections make 65 levels and are refused,
  // 63 make 64 and are let through.
  const auto wkt = [](int collections) {
    std::string text;
    for (int i = 0; i < collections; ++i) text += "GEOMETRYCOLLECTION (";
    return text + "POINT (1 2)" + std::string(collections, ')');
  };
  const auto wkb = [](int collections, bool little_endian) {
    // Each header says that one part follows, which gives a chain as deep as wanted from 9 bytes a
    // level. The length is passed because of the zero bytes inside.
    const std::string collection = little_endian ? std::string("\x01\x07\0\0\0\x01\0\0\0", 9)
                                                 : std::string("\0\0\0\0\x07\0\0\0\x01", 9);
    std::string bytes;
    for (int i = 0; i < collections; ++i) bytes += collection;
    // The innermost point is written in little-endian form in both variants. That is allowed
    // because every part of a WKB geometry carries its own byte order mark.
    bytes += std::string("\x01\x01\0\0\0", 5);
    for (double v : {1.0, 2.0}) bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
    return bytes;
  };
  const int limit = geodb::kMaxGeometryNesting;
  for (int collections : {limit, 30000})
    EXPECT_THAT(Failure([&] { geodb::GeometryFromWKT(wkt(collections)); }),
                HasSubstr("parentheses nest deeper than 64 levels"))
        << collections;
  // One collection fewer passes the depth check, so the failure is now about the type of geometry.
  // The two messages together fix the limit to the exact level.
  EXPECT_THAT(Failure([&] { geodb::GeometryFromWKT(wkt(limit - 1)); }), HasSubstr("Not a point, line or polygon"));
  for (bool little_endian : {true, false}) {
    for (int collections : {limit, 30000})
      EXPECT_THAT(Failure([&] { geodb::GeometryFromWKB(wkb(collections, little_endian)); }),
                  HasSubstr("its parts nest deeper than 64 levels"))
          << collections;
    EXPECT_THAT(Failure([&] { geodb::GeometryFromWKB(wkb(limit - 1, little_endian)); }),
                HasSubstr("Not a point, line or polygon"));
  }
  // An ordinary shape with nested parts goes through both readers and comes out unchanged, so the
  // limit does not get in its way.
  EXPECT_EQ(geodb::GeometryFromWKB(geodb::GeometryFromWKT("MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)))")->WKB())->WKT(),
            "MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)))");
}

TEST_F(RowsTest, ABadSchemaIsRefusedNamingTheProblemAndChangesNothing) {
  // Taken before the refused schemas, to compare with afterwards.
  const auto before = db_->ClassNames();
  struct Case {
    const char* schema;
    const char* message;
  };
  // The cases cover names, a class that exists already, a field type, a missing destination class
  // and members unknown at each level of the schema. Some, like the one for T1, fail inside a
  // class whose own name is fine; that class must not be left behind.
  const Case cases[] = {
      {R"({"classes": [{"name": "bad'name", "type": "table"}]})", "Invalid class name"},
      {R"({"classes": [{"name": "Semi;colon", "type": "table"}]})", "Invalid class name"},
      {R"({"classes": [{"name": "Assets", "type": "table"}]})", "already exists"},
      {R"({"classes": [{"name": "T1", "type": "table", "fields": [{"name": "X", "type": "blob"}]}]})",
       "unknown type \"blob\""},
      {R"({"classes": [{"name": "T2", "type": "table", "fields": [{"name": "with space", "type": "text"}]}]})",
       "Invalid field name"},
      {R"({"relationships": [{"name": "R", "origin": "Assets", "destination": "Nope", "origin_foreign_key": "X"}]})",
       "no destination class \"Nope\""},
      // A misspelt member is refused, naming it and where it stands.
      {R"({"relationships": [{"name": "R2", "origin": "Assets", "destination": "Assets",
            "origin_foreign_key": "OBJECTID", "compsite": true}]})",
       "Relationship \"R2\": unknown member \"compsite\""},
      {R"({"classes": [{"name": "T3", "type": "table", "feilds": []}]})", "Class \"T3\": unknown member \"feilds\""},
      {R"({"classes": [{"name": "T4", "fields": [{"name": "X", "type": "text", "size": 9}]}]})",
       "Class \"T4\", field \"X\": unknown member \"size\""},
      {R"({"clases": []})", "Schema: unknown member \"clases\""},
      {R"({"networks": [{"name": "N", "orphan_class": "Assets"}]})", "Network \"N\": unknown member"},
      {R"({"feature_datasets": [{"name": "FD", "alias": "x"}]})", "Feature dataset \"FD\": unknown member"},
  };
  for (const Case& c : cases)
    EXPECT_THAT(Failure([&] { db_->ApplySchema(nlohmann::json::parse(c.schema)); }), HasSubstr(c.message)) << c.schema;
  // Compared in this Database and in one newly opened, so that neither the schema held in memory
  // nor the one in the file keeps part of a refused schema.
  EXPECT_EQ(db_->ClassNames(), before);
  EXPECT_EQ(OpenTestDatabase(dir_.Database("rows.qdb"))->ClassNames(), before);
}

TEST_F(RowsTest, SchemasAddedThroughTwoDatabasesAreBothKept) {
  // Opened before either schema is added, so this Database has not seen FromFirst when it applies
  // its own. Writing back just what it read at opening would lose that class.
  auto other = OpenTestDatabase(dir_.Database("rows.qdb"));
  db_->ApplySchema(nlohmann::json::parse(R"({"classes": [{"name": "FromFirst", "type": "table"}]})"));
  other->ApplySchema(nlohmann::json::parse(R"({"classes": [{"name": "FromSecond", "type": "table"}]})"));
  auto names = OpenTestDatabase(dir_.Database("rows.qdb"))->ClassNames();
  // A superset is enough, as the database also has the classes the fixture created.
  EXPECT_THAT(names, ::testing::IsSupersetOf({"FromFirst", "FromSecond"}));
  // The first Database finds the class the second one added.
  EXPECT_EQ(qp::facet<qp::Dataset>(Table("FromSecond"))->Name(), "FromSecond");
}

}  // namespace
}  // namespace engine_test

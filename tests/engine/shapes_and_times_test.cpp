// Shapes with Z and M values and dates with milliseconds: read and written
// exactly, held by classes that declare them, seen by differences and
// reconciles, and kept by a database of the format before them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "geodb/geometry.h"
#include "tests/engine/behind_the_engine.h"
#include "tests/support/engine.h"

namespace engine_test {
namespace {

using testing::HasSubstr;

// Classes whose shapes carry heights, measures or both.
nlohmann::json ThreeDimensionalSchema() {
  // Valves alone has attribute fields, so the date tests use it. Poles, which the tests take as
  // the class without Z or M, is not declared here and has to exist already where this schema is
  // applied.
  return nlohmann::json::parse(R"({"classes": [
      {"name": "Valves", "type": "feature", "geometry": "point", "has_z": true,
       "fields": [{"name": "NAME", "type": "text"}, {"name": "CHECKED", "type": "date"}]},
      {"name": "Routes", "type": "feature", "geometry": "line", "has_m": true, "fields": []},
      {"name": "Zones", "type": "feature", "geometry": "multipolygon", "has_z": true, "has_m": true,
       "fields": []}]})");
}

// The format a database records, read behind the engine.
std::string FormatRecordedAt(const std::string& location) {
  // On the server the table sits in a schema of its own; in a file its name carries a prefix
  // instead.
  const std::string query = "SELECT value FROM " + std::string(qm_test::OnPostgres() ? "quillmark.meta" : "qm_meta") +
                            " WHERE key = 'format'";
  // From here on the location is taken as the path of an SQLite file.
  if (qm_test::OnPostgres()) return qm_test::RunSql(location, query);
  sqlite3* db = nullptr;
  // Opened read-only, a missing file is an error rather than a new empty database, and the look
  // behind the engine cannot change what it inspects.
  EXPECT_EQ(sqlite3_open_v2(location.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, query.c_str(), -1, &stmt, nullptr), SQLITE_OK);
  // The text belongs to the statement and is gone once that is finalized, so it is copied into the
  // string first. Without a row the result is empty, which matches no format name.
  std::string format =
      sqlite3_step(stmt) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)) : "";
  // The statement goes before the connection, because sqlite3_close refuses to close one that
  // still has statements open.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return format;
}

// The expected bytes come from the engine's own reader and writer. The next test but one line
// checks them against bytes built by hand, so comparisons made with this helper rest on that
// check.
std::string Wkb(const std::string& wkt) { return geodb::GeometryFromWKT(wkt)->WKB(); }

// Each text reads as a geometry that writes the canonical text; its WKB
// reads back as the same geometry, and every value is the double written,
// with or without Z and M values.
TEST(ShapesWithZAndMTest, WktAndWkbKeepEveryValueExactly) {
  // Each pair is the text read and the text expected back. Without a tag the number of values
  // decides: three are x, y and z, four are x, y, z and m, so measures without heights need the M.
  // Exponents are written out in full, 2E3 as 2000, and the points of a MULTIPOINT get their own
  // parentheses once they carry a Z.
  const std::pair<std::string, std::string> cases[] = {
      {"POINT (1 2)", "POINT (1 2)"},
      {"POINT EMPTY", "POINT EMPTY"},
      {"LINESTRING (0.1 0.30000000000000004, 1e-20 -123456789.12345679)",
       "LINESTRING (0.1 0.30000000000000004, 0.00000000000000000001 -123456789.12345679)"},
      {"POLYGON ((0 0, 1 0, 1 1, 0 0))", "POLYGON ((0 0, 1 0, 1 1, 0 0))"},
      {"MULTIPOINT ((1 1), (2 2))", "MULTIPOINT (1 1, 2 2)"},
      {"MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)), EMPTY)", "MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)), EMPTY)"},
      {"MULTILINESTRING EMPTY", "MULTILINESTRING EMPTY"},
      {"POINT Z (1 2 3)", "POINT Z (1 2 3)"},
      {"point z(1 2 3)", "POINT Z (1 2 3)"},
      {"POINT (1 2 3)", "POINT Z (1 2 3)"},
      {"POINT (1 2 3 4)", "POINT ZM (1 2 3 4)"},
      {"POINT M (1 2 -0.5)", "POINT M (1 2 -0.5)"},
      {"POINT Z EMPTY", "POINT Z EMPTY"},
      {"LINESTRING M (0 0 0, 3 4 5.5)", "LINESTRING M (0 0 0, 3 4 5.5)"},
      {"LINESTRING Z (0.1 0.30000000000000004 123456789.12345679, 1e-7 2E3 1e15)",
       "LINESTRING Z (0.1 0.30000000000000004 123456789.12345679, 0.0000001 2000 1000000000000000)"},
      {"POLYGON Z ((0 0 1, 1 0 2, 1 1 3, 0 0 1), (0.2 0.2 5, 0.4 0.2 5, 0.4 0.4 5, 0.2 0.2 5))",
       "POLYGON Z ((0 0 1, 1 0 2, 1 1 3, 0 0 1), (0.2 0.2 5, 0.4 0.2 5, 0.4 0.4 5, 0.2 0.2 5))"},
      {"MULTIPOINT Z (1 2 3, (4 5 6), EMPTY)", "MULTIPOINT Z ((1 2 3), (4 5 6), EMPTY)"},
      {"MULTILINESTRING M ((0 0 1, 1 1 2), EMPTY)", "MULTILINESTRING M ((0 0 1, 1 1 2), EMPTY)"},
      {"MULTIPOLYGON ZM (((0 0 1 2, 1 0 1 3, 1 1 1 4, 0 0 1 2)), ((5 5 0 0, 6 5 0 0, 6 6 0 0, 5 5 0 0)))",
       "MULTIPOLYGON ZM (((0 0 1 2, 1 0 1 3, 1 1 1 4, 0 0 1 2)), ((5 5 0 0, 6 5 0 0, 6 6 0 0, 5 5 0 0)))"},
  };
  for (const auto& [wkt, canonical] : cases) {
    const auto geometry = geodb::GeometryFromWKT(wkt);
    EXPECT_EQ(geometry->WKT(), canonical) << wkt;
    // Comparing WKB compares the doubles bit by bit, so a canonical text with too few digits fails
    // here: 0.30000000000000004 cut to 0.3 would read back as a different double.
    EXPECT_EQ(geodb::GeometryFromWKT(canonical)->WKB(), geometry->WKB()) << wkt;
    // The text is checked again after the trip through WKB, which also shows that the Z and M tags
    // and the empty parts survive it.
    const auto from_wkb = geodb::GeometryFromWKB(geometry->WKB());
    EXPECT_TRUE(from_wkb->Equals(*geometry)) << wkt;
    EXPECT_EQ(from_wkb->WKT(), canonical) << wkt;
  }
  const auto valve = geodb::GeometryFromWKT("POINT ZM (1 2 3 4)");
  EXPECT_TRUE(valve->HasZ());
  EXPECT_TRUE(valve->HasM());
  // The type stays plain Point; heights and measures are told by HasZ and HasM, so code that
  // switches on the type needs no further cases.
  EXPECT_EQ(valve->Type(), qp::GeometryType::Point);
  // The envelope covers x and y alone: the height 3 and the measure 4 have no part in it.
  EXPECT_EQ(*valve->Envelope(), qp::Envelope(1, 2, 1, 2));
  EXPECT_FALSE(geodb::GeometryFromWKT("POINT (1 2)")->HasZ());
  // Shapes that differ only in a height or a measure are different shapes.
  EXPECT_FALSE(valve->Equals(*geodb::GeometryFromWKT("POINT ZM (1 2 3 4.000000000000001)")));
  // The numbers are the same, 1 2 3, but the third is a height in one and a measure in the other,
  // so equality has to look at which values a shape carries.
  EXPECT_FALSE(geodb::GeometryFromWKT("POINT Z (1 2 3)")->Equals(*geodb::GeometryFromWKT("POINT M (1 2 3)")));
  // Moving keeps the heights and measures.
  EXPECT_EQ(geodb::MovedBy(*geodb::GeometryFromWKT("LINESTRING ZM (0 0 7 8, 1 1 9 10)"), 2, -1)->WKT(),
            "LINESTRING ZM (2 -1 7 8, 3 0 9 10)");
  // A shape of x and y comes back without a Z or M tag.
  EXPECT_EQ(geodb::MovedBy(*geodb::GeometryFromWKT("POINT (0.5 1)"), 1, 1)->WKT(), "POINT (1.5 2)");
}

// GDAL and other writers hand WKB big-endian, extended (with flags and an
// SRID) or ISO: each reads as the same geometry, written as little-endian
// ISO WKB.
TEST(ShapesWithZAndMTest, EveryFormOfWkbReadsAsTheCanonicalOne) {
  // The bytes are copied in the machine's own order and reversed for big-endian, so these helpers
  // count on a little-endian machine.
  const auto number = [](double v, bool little) {
    std::string bytes(8, '\0');
    std::memcpy(bytes.data(), &v, 8);
    if (!little) std::reverse(bytes.begin(), bytes.end());
    return bytes;
  };
  const auto word = [](std::uint32_t v, bool little) {
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &v, 4);
    if (!little) std::reverse(bytes.begin(), bytes.end());
    return bytes;
  };
  // Builds a point as byte order, type, optional SRID and values. It does not compare the number
  // of values with the type, which is what lets the refused cases below be one value short or one
  // too long.
  const auto point = [&](std::uint32_t type, bool little, bool srid, std::initializer_list<double> values) {
    std::string wkb(1, little ? '\x01' : '\x00');
    wkb += word(type, little);
    if (srid) wkb += word(4326, little);
    for (double v : values) wkb += number(v, little);
    return wkb;
  };
  const std::string canonical = Wkb("POINT ZM (1 2 3 4)");
  // The one check of written bytes against bytes built by hand: 1 for the order, 4 for the type
  // and 4 times 8 for the values, 37 in all. ISO adds 3000 to the type for Z and M together, hence
  // 3001 for a point.
  EXPECT_EQ(canonical, point(3001, true, false, {1, 2, 3, 4}));
  EXPECT_EQ(geodb::GeometryFromWKB(point(3001, false, false, {1, 2, 3, 4}))->WKB(), canonical);
  // The extended form puts flags in the type's high bits: 0x80000000 for Z, 0x40000000 for M and
  // 0x20000000 for an SRID, together 0xe0000000, plus 1 for a point. The SRID has to be read past,
  // and it is not kept, since the canonical bytes hold none.
  EXPECT_EQ(geodb::GeometryFromWKB(point(0xe0000001u, true, true, {1, 2, 3, 4}))->WKB(), canonical);
  // With the M flag alone the third value is a measure, though it stands where a height would.
  EXPECT_EQ(geodb::GeometryFromWKB(point(0x40000001u, false, false, {1, 2, 4}))->WKB(), Wkb("POINT M (1 2 4)"));
  // A WKB point has no count that could be zero, so an empty one is written with NaN for its
  // values. NaN in some of them is no empty point: 1, 2, NaN is among the refused below.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(geodb::GeometryFromWKB(point(1001, true, false, {nan, nan, nan}))->WKT(), "POINT Z EMPTY");
  // Refused, naming what is wrong.
  const std::pair<std::string, std::string> refused[] = {
      {point(1001, true, false, {1, 2}), "it ends within a part"},
      {point(1001, true, false, {1, 2, 3, 4}), "bytes follow the geometry"},
      {point(1001, true, false, {1, 2, 1e16}), "a coordinate is not"},
      {point(1001, true, false, {1, 2, nan}), "a coordinate is not"},
      {"\x01" + word(1004, true) + word(1, true) + point(1, true, false, {1, 2}), "its parts differ in their Z or M"},
      {"\x01" + word(1004, true) + word(1, true) + point(1002, true, false, {1, 2, 3}), "a part of another type"},
      {"\x01" + word(1002, true) + word(0x7fffffff, true), "it counts more parts than it holds"},
  };
  // The label is the expected message because the WKB itself is binary. The last case claims
  // 0x7fffffff parts with no bytes after the count, so the count has to be held against the bytes
  // left before it is relied on.
  for (const auto& [wkb, named] : refused)
    EXPECT_THAT(Failure([&] { geodb::GeometryFromWKB(wkb); }), HasSubstr(named)) << named;
}

// Gives each test a fresh database with the three classes added beside those CreateTestDatabase
// makes. The database is declared last, so it is released before the directory that holds it.
class ShapesAndTimesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The path is kept so that a test can open the same database a second time.
    path_ = dir_.Database("zm.qdb");
    db_ = CreateTestDatabase(path_);
    db_->ApplySchema(ThreeDimensionalSchema());
  }
  TempDir dir_;
  std::string path_;
  std::shared_ptr<geodb::Database> db_;
};

// A class takes shapes with the values it declares, and no others; the
// schema says which classes have them.
TEST_F(ShapesAndTimesTest, AClassTakesShapesWithItsOwnZAndMValuesOnly) {
  EditSession session(db_->OpenVersionWorkspace("DEFAULT"));
  // The object ID is kept to read this row back after the save.
  const std::int32_t valve = session.Insert("Valves", {{"SHAPE", Shape("POINT Z (1 2 3)")}});
  session.Insert("Valves", {{"SHAPE", Shape("POINT EMPTY")}});  // no vertex lacks a height
  session.Insert("Zones", {{"SHAPE", Shape("MULTIPOLYGON ZM (((0 0 1 2, 1 0 1 3, 1 1 1 4, 0 0 1 2)))")}});
  // Class, shape and part of the message expected. The cases cover a value missing, a measure in
  // place of a height and the reverse, one of two values missing, and a height the class does not
  // declare.
  const std::pair<std::string, std::pair<std::string, std::string>> refused[] = {
      {"Valves", {"POINT (1 2)", "takes shapes of x, y and z, not one of x and y"}},
      {"Valves", {"POINT M (1 2 3)", "takes shapes of x, y and z, not one of x, y and m"}},
      {"Routes", {"LINESTRING Z (0 0 0, 1 1 1)", "takes shapes of x, y and m, not one of x, y and z"}},
      {"Zones", {"MULTIPOLYGON Z (((0 0 1, 1 0 1, 1 1 1, 0 0 1)))", "takes shapes of x, y, z and m"}},
      {"Poles", {"POINT Z (1 2 3)", "takes shapes of x and y, not one of x, y and z"}},
  };
  // The refusal comes from Insert, not from Save, and leaves the session usable: the valid rows
  // inserted before it are saved below.
  for (const auto& [class_name, shape_and_failure] : refused)
    EXPECT_THAT(Failure([&] { session.Insert(class_name, {{"SHAPE", Shape(shape_and_failure.first)}}); }),
                HasSubstr(shape_and_failure.second))
        << shape_and_failure.first;
  session.Save();
  EXPECT_EQ(ReadRow(db_->OpenVersionWorkspace("DEFAULT"), "Valves", valve)->at("SHAPE"), "POINT Z (1 2 3)");
  auto classes = qp::facet<qp::FeatureWorkspace>(db_->OpenVersionWorkspace("DEFAULT"));
  EXPECT_TRUE(classes->OpenFeatureClass("Zones")->HasZ());
  EXPECT_TRUE(classes->OpenFeatureClass("Zones")->HasM());
  EXPECT_FALSE(classes->OpenFeatureClass("Routes")->HasZ());
  EXPECT_FALSE(classes->OpenFeatureClass("Poles")->HasM());
  // The schema leaves the flags out for a class without them instead of writing false, which is
  // why Poles is tested with contains and Zones read with a default.
  const auto schema = db_->Schema();
  for (const auto& c : schema["classes"]) {
    if (c["name"] == "Zones") {
      EXPECT_TRUE(c.value("has_z", false) && c.value("has_m", false));
    }
    if (c["name"] == "Poles") {
      EXPECT_FALSE(c.contains("has_z") || c.contains("has_m"));
    }
  }
  EXPECT_THAT(Failure([&] {
                db_->ApplySchema(nlohmann::json::parse(
                    R"({"classes": [{"name": "Notes", "type": "table", "has_z": true, "fields": []}]})"));
              }),
              HasSubstr("a table has no shapes"));
  // Check returns the problems it finds, so an empty list also shows that the refused inserts left
  // nothing behind that it objects to.
  EXPECT_EQ(db_->Check(), std::vector<std::string>{});
}

// A date keeps its milliseconds; one of whole seconds reads as before.
TEST_F(ShapesAndTimesTest, DatesKeepTheirMilliseconds) {
  EditSession session(db_->OpenVersionWorkspace("DEFAULT"));
  // Seconds since 1970 and milliseconds counted forward from that second, before 1970 too: {-1,
  // 999} is -1 + 0.999, one millisecond before the epoch.
  const qp::Date times[] = {{1714552205, 123}, {1714552205, 0}, {-1, 999}, {0, 1}};
  std::vector<std::int32_t> oids;
  for (const qp::Date& when : times)
    oids.push_back(session.Insert("Valves", {{"SHAPE", Shape("POINT Z (0 0 0)")}, {"CHECKED", qp::Value(when)}}));
  // 1000 is refused rather than carried over into the next second.
  EXPECT_THAT(Failure([&] { session.Insert("Valves", {{"CHECKED", qp::Value(qp::Date{0, 1000})}}); }),
              HasSubstr("takes dates with 0 to 999 milliseconds, not 1000"));
  session.Save();
  // Read through a second Database on the same location, so the dates come from what was stored
  // and not from objects the first one may hold.
  auto reopened = OpenTestDatabase(path_);
  auto table = qp::facet<qp::FeatureWorkspace>(reopened->OpenVersionWorkspace("DEFAULT"))->OpenTable("Valves");
  const std::int32_t checked = table->FindField("CHECKED");
  for (std::size_t i = 0; i < oids.size(); ++i) EXPECT_EQ(table->GetRow(oids[i])->Value(checked).AsDate(), times[i]);
  // The milliseconds are shown when there are some; the next date, the same second with 0, ends in
  // 05Z without a fraction.
  EXPECT_EQ(table->GetRow(oids[0])->Value(checked).ToDisplayText(), "2024-05-01T08:30:05.123Z");
  EXPECT_EQ(table->GetRow(oids[1])->Value(checked).ToDisplayText(), "2024-05-01T08:30:05Z");
  EXPECT_EQ(table->GetRow(oids[2])->Value(checked).ToDisplayText(), "1969-12-31T23:59:59.999Z");
}

// A change of a height, a measure or a millisecond alone is a change: the
// difference lists it, a post carries it, and two versions changing it
// differently conflict.
TEST_F(ShapesAndTimesTest, ChangesOfAHeightAMeasureOrAMillisecondAloneAreChanges) {
  // Declared outside the blocks because the sessions end with their blocks while the object IDs
  // are needed to the end.
  std::int32_t valve = 0, route = 0;
  {
    EditSession base(db_->OpenVersionWorkspace("DEFAULT"));
    valve = base.Insert("Valves", {{"NAME", "v"}, {"SHAPE", Shape("POINT Z (1 2 3)")},
                                   {"CHECKED", qp::Value(qp::Date{1714552205, 100})}});
    route = base.Insert("Routes", {{"SHAPE", Shape("LINESTRING M (0 0 0, 1 1 1)")}});
    base.Save();
  }
  // Both versions are made after the base is saved, so they start from the same rows: height 3,
  // last measure 1, 100 milliseconds.
  const std::string a = CreateChildVersion(*db_, "DEFAULT", "a");
  const std::string b = CreateChildVersion(*db_, "DEFAULT", "b");
  {
    EditSession edits(db_->OpenVersionWorkspace(a));
    // The same content written again is no change.
    edits.Update("Valves", valve, {{"SHAPE", Shape("POINT Z (1 2 3)")}, {"CHECKED", qp::Value(qp::Date{1714552205, 100})}});
    edits.Save();
  }
  // The update above wrote equal values, and the difference goes by content, not by whether a row
  // was written.
  EXPECT_EQ(DifferenceList(a, "DEFAULT"), std::vector<std::string>{});
  {
    EditSession edits(db_->OpenVersionWorkspace(a));
    // x and y stay the same in both edits; just the height goes from 3 to 3.5 and the last measure
    // from 1 to 2.
    edits.Update("Valves", valve, {{"SHAPE", Shape("POINT Z (1 2 3.5)")}});
    edits.Update("Routes", route, {{"SHAPE", Shape("LINESTRING M (0 0 0, 1 1 2)")}});
    edits.Save();
  }
  EXPECT_EQ(DifferenceList(a, "DEFAULT"),
            (std::vector<std::string>{"Valves update " + std::to_string(valve), "Routes update " + std::to_string(route)}));
  {
    // Saved before the other version posts, so the same valve now has height 3 in DEFAULT, 3.5 in
    // the first version and 4 here.
    EditSession edits(db_->OpenVersionWorkspace(b));
    edits.Update("Valves", valve, {{"SHAPE", Shape("POINT Z (1 2 4)")}});
    edits.Save();
  }
  {
    EditSession post(db_->OpenVersionWorkspace(a));
    // Reconcile tells whether there are conflicts. DEFAULT has not changed since the version was
    // made, so there are none; the edits in the other version play no part until they are posted.
    EXPECT_FALSE(post.Reconcile("DEFAULT"));
    post.Post("DEFAULT");
    post.Save();
  }
  auto target = db_->OpenVersionWorkspace("DEFAULT");
  // Brings the workspace to the state just posted before its rows are read.
  qp::facet<qp::Version>(target)->RefreshVersion();
  EXPECT_EQ(ReadRow(target, "Valves", valve)->at("SHAPE"), "POINT Z (1 2 3.5)");
  EXPECT_EQ(ReadRow(target, "Routes", route)->at("SHAPE"), "LINESTRING M (0 0 0, 1 1 2)");
  {
    EditSession other(db_->OpenVersionWorkspace(b));
    // From height 3 one side went to 3.5 and the other to 4, so the valve conflicts. The route was
    // not edited here and is not in the list.
    EXPECT_TRUE(other.Reconcile("DEFAULT"));
    EXPECT_EQ(ConflictList(other.version_edit()),
              (std::map<std::string, std::vector<std::int32_t>>{{"Valves", {valve}}}));
    // The route, changed on one side only, arrives as it was posted.
    EXPECT_EQ(ReadRow(other.workspace(), "Routes", route)->at("SHAPE"), "LINESTRING M (0 0 0, 1 1 2)");
    // Drops the reconcile, so the next session starts from this version as it was saved, with
    // height 4.
    other.Discard();
  }
  {
    EditSession edits(db_->OpenVersionWorkspace(b));
    // Takes over the height already posted, 3.5, so the valve differs from the one in DEFAULT by
    // 101 against 100 milliseconds alone.
    edits.Update("Valves", valve, {{"SHAPE", Shape("POINT Z (1 2 3.5)")}, {"CHECKED", qp::Value(qp::Date{1714552205, 101})}});
    edits.Save();
  }
  // The route still has its old measure here while DEFAULT has the new one, yet it is not listed:
  // the difference tells what this version changed, not what DEFAULT did.
  EXPECT_EQ(DifferenceList(b, "DEFAULT"), std::vector<std::string>{"Valves update " + std::to_string(valve)});
  EXPECT_EQ(db_->Check(), std::vector<std::string>{});
}

// A database of the format before heights, measures and milliseconds were
// kept opens with its rows as they were, without a rewrite; it then records
// the new format, so that a build of the old one refuses it, and takes the
// new values.
TEST(ShapesAndTimesFormatTest, ADatabaseOfTheFormatBeforeIsTakenOverAsItIs) {
  const bool server = qm_test::OnPostgres();
  const std::string meta = server ? "quillmark.meta" : "qm_meta";
  // The server and the file formats are numbered separately, so the names differ by backend. The
  // whole name is compared below, and the one after this has to follow when the engine's format
  // changes.
  const std::string earlier = server ? "quillmark-geodb 2" : "quillmark-geodb 3";
  const std::string now = server ? "quillmark-geodb 5" : "quillmark-geodb 6";
  TempDir dir;
  const std::string path = dir.Database("earlier.qdb");
  std::int32_t pole = 0;
  {
    // The database and its session live in this block, so both are closed before the format is
    // altered behind the engine.
    auto db = CreateTestDatabase(path);
    EditSession base(db->OpenVersionWorkspace("DEFAULT"));
    // 0.30000000000000004 is the double next after 0.3, so a value rounded on the way would show.
    pole = base.Insert("Poles", {{"NAME", "one"}, {"SHAPE", Shape("POINT (0.30000000000000004 0)")}});
    base.Save();
  }
  // Sets back just the recorded name; the rows stay as they were saved.
  RunBehindTheEngine(path, "UPDATE " + meta + " SET value = '" + earlier + "' WHERE key = 'format'");
  // Opening does the taking over; no call of its own is needed.
  auto db = OpenTestDatabase(path);
  EXPECT_EQ(db->Check(), std::vector<std::string>{});
  EXPECT_EQ(ReadRow(db->OpenVersionWorkspace("DEFAULT"), "Poles", pole)->at("NAME"), "one");
  auto poles = qp::facet<qp::FeatureWorkspace>(db->OpenVersionWorkspace("DEFAULT"))->OpenTable("Poles");
  // Compared as WKB, so the old coordinate has to be the same to the last bit.
  EXPECT_EQ(poles->GetRow(pole)->Value(poles->FindField("SHAPE")).AsGeometry()->WKB(),
            Wkb("POINT (0.30000000000000004 0)"));
  // Read before the test changes anything, so it was the opening that recorded the new format.
  EXPECT_EQ(FormatRecordedAt(path), now);
  // Classes with heights, measures and dates can be added once the database is taken over.
  db->ApplySchema(ThreeDimensionalSchema());
  const std::string child = CreateChildVersion(*db, "DEFAULT", "child");
  {
    EditSession edits(db->OpenVersionWorkspace(child));
    // Rewriting the old row with its own values changes nothing.
    edits.Update("Poles", pole, {{"NAME", "one"}, {"SHAPE", Shape("POINT (0.30000000000000004 0)")}});
    edits.Insert("Valves", {{"SHAPE", Shape("POINT Z (1 2 3)")}, {"CHECKED", qp::Value(qp::Date{5, 250})}});
    edits.Save();
  }
  // The pole is not listed, so its stored shape and the one written anew count as equal. The 1 is
  // the object ID of the first row in Valves.
  EXPECT_EQ(DifferenceList(child, "DEFAULT"), std::vector<std::string>{"Valves insert 1"});
  EXPECT_EQ(db->Check(), std::vector<std::string>{});
}

}  // namespace
}  // namespace engine_test

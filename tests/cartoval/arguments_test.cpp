// The parsing helpers of cartoval: selections, the picker's answer, edit
// lines, dates and field values, and connection strings shown without
// their passwords.
#include <gtest/gtest.h>

#include <sstream>

#include "apps/cartoval/commands.h"
#include "apps/cartoval/dialog_answers.h"
#include "apps/cartoval/edit_script.h"
#include "apps/cartoval/field_values.h"
#include "apps/cartoval/support.h"
#include "quillmark/platform/codes.h"

namespace cartoval {
namespace {

namespace platform = quillmark::platform;

TEST(ParseClassOids, ReadsAClassAndItsObjectIDs) {
  const auto parsed = ParseClassOids("Poles:12,5,9");
  EXPECT_EQ(parsed.class_name, "Poles");
  EXPECT_EQ(parsed.oids, (std::vector<std::int32_t>{12, 5, 9}));
  EXPECT_EQ(ParseClassOids("OWNER.Poles:1").class_name, "OWNER.Poles");
}

TEST(ParseClassOids, RefusesMalformedTextNamingIt) {
  for (const std::string text : {"Poles", "Poles:", ":3", "Poles:3,", "Poles:,3", "Poles:x", "Poles:3x",
                                 "Poles:0", "Poles:-4", "Poles:2147483648", "Poles:1 2"}) {
    try {
      ParseClassOids(text);
      ADD_FAILURE() << text << " was accepted";
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
  }
}

TEST(ParseDeleteChoice, NoneAllOrListedClasses) {
  EXPECT_EQ(ParseDeleteChoice({"none"}).kind, DeleteChoice::Kind::kNone);
  EXPECT_EQ(ParseDeleteChoice({"all"}).kind, DeleteChoice::Kind::kAll);
  const auto listed = ParseDeleteChoice({"Poles:2,3", "Lines:1"});
  ASSERT_EQ(listed.kind, DeleteChoice::Kind::kListed);
  ASSERT_EQ(listed.listed.size(), 2u);
  EXPECT_EQ(listed.listed[0].class_name, "Poles");
  EXPECT_EQ(listed.listed[0].oids, (std::set<std::int32_t>{2, 3}));
  EXPECT_EQ(listed.listed[1].class_name, "Lines");
  EXPECT_THROW(ParseDeleteChoice({"all", "Poles:2"}), UsageError);
  EXPECT_THROW(ParseDeleteChoice({"Poles:2", "none"}), UsageError);
  EXPECT_THROW(ParseDeleteChoice({"some"}), UsageError);
}

TEST(ParseEditLine, ReadsInsertsUpdatesAndDeletes) {
  auto insert = ParseEditLine(R"j({"op": "insert", "class": "Poles", "values": {"NAME": "P"}, "shape": "POINT (1 2)"})j");
  EXPECT_EQ(insert.op, EditLine::Op::kInsert);
  EXPECT_EQ(insert.class_name, "Poles");
  EXPECT_EQ(insert.values, nlohmann::json({{"NAME", "P"}}));
  EXPECT_EQ(insert.shape, "POINT (1 2)");
  auto update = ParseEditLine(R"j({"op": "update", "class": "Poles", "oid": 3, "values": {"H": null}})j");
  EXPECT_EQ(update.op, EditLine::Op::kUpdate);
  EXPECT_EQ(update.oid, 3);
  EXPECT_TRUE(update.shape.is_null());
  auto del = ParseEditLine(R"j({"op": "delete", "class": "Poles", "oid": 2147483647})j");
  EXPECT_EQ(del.op, EditLine::Op::kDelete);
  EXPECT_EQ(del.oid, 2147483647);
  EXPECT_TRUE(IsBlankLine(" \t\r"));
  EXPECT_FALSE(IsBlankLine(" {}"));
}

TEST(ParseEditLine, RefusesMalformedLinesNamingWhatIsWrong) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"j({"op": "insert", "class": "Poles")j", "not valid JSON"},
      {R"j([1, 2])j", "expected a JSON object"},
      {R"j({"class": "Poles"})j", "missing \"op\""},
      {R"j({"op": "upsert", "class": "Poles"})j", "\"upsert\""},
      {R"j({"op": "insert"})j", "\"class\""},
      {R"j({"op": "insert", "class": ""})j", "\"class\""},
      {R"j({"op": "insert", "class": 5})j", "\"class\""},
      {R"j({"op": "insert", "class": "Poles", "vals": {}})j", "\"vals\""},
      {R"j({"op": "insert", "class": "Poles", "values": [1]})j", "\"values\""},
      {R"j({"op": "insert", "class": "Poles", "oid": 4})j", "\"oid\""},
      {R"j({"op": "update", "class": "Poles"})j", "\"oid\""},
      {R"j({"op": "update", "class": "Poles", "oid": "4"})j", "\"oid\""},
      {R"j({"op": "update", "class": "Poles", "oid": 1.5})j", "\"oid\""},
      {R"j({"op": "update", "class": "Poles", "oid": 0})j", "\"oid\""},
      {R"j({"op": "update", "class": "Poles", "oid": 2147483648})j", "\"oid\""},
      {R"j({"op": "delete", "class": "Poles", "oid": 1, "shape": "POINT (1 1)"})j", "\"shape\""},
  };
  for (const auto& [line, named] : cases) {
    try {
      ParseEditLine(line);
      ADD_FAILURE() << line << " was accepted";
    } catch (const Failure& e) {
      EXPECT_NE(std::string(e.what()).find(named), std::string::npos) << line << ": " << e.what();
    }
  }
}

TEST(ParseDate, ReadsDatesAndTimesInUtc) {
  EXPECT_EQ(ParseDate("1970-01-01").seconds, 0);
  EXPECT_EQ(ParseDate("2024-05-01").seconds, 1714521600);
  EXPECT_EQ(ParseDate("2024-05-01T08:30:15Z").seconds, 1714521600 + 8 * 3600 + 30 * 60 + 15);
  EXPECT_EQ(ParseDate("2024-05-01 08:30").seconds, 1714521600 + 8 * 3600 + 30 * 60);
  EXPECT_EQ(ParseDate("2024-02-29").seconds, 1709164800);
  EXPECT_EQ(ParseDate("2024-05-01T08:30Z").seconds, 1714521600 + 8 * 3600 + 30 * 60);
  // Milliseconds, written with one to three digits, or more when the rest
  // are zeros.
  const platform::Date quarter_past{1714521600 + 8 * 3600 + 30 * 60 + 15, 250};
  for (const std::string text : {"2024-05-01T08:30:15.25Z", "2024-05-01T08:30:15.250Z", "2024-05-01 08:30:15.250000"})
    EXPECT_EQ(ParseDate(text), quarter_past) << text;
  EXPECT_EQ(ParseDate("2024-05-01T08:30:15.007Z").milliseconds, 7);
  EXPECT_EQ(ParseDate("2024-05-01T08:30:15.000Z"), ParseDate("2024-05-01T08:30:15Z"));
  try {
    ParseDate("2024-05-01T08:30:15.2501Z");
    ADD_FAILURE() << "a time finer than a millisecond was taken";
  } catch (const Failure& e) {
    EXPECT_STREQ(e.what(), "\"2024-05-01T08:30:15.2501Z\" is finer than a millisecond, and a date keeps milliseconds");
  }
  for (const std::string text : {"2023-02-29", "2024-13-01", "2024-00-10", "2024-05-01T24:00:00Z",
                                 "2024-05-01T10:60", "24-05-01", "2024-5-1", "yesterday", "",
                                 "2024-05-01Z", "2024-05-01T", "2024-05-01T08", "2024-05-01T08:3",
                                 "2024-05-01T08:30:1", "2024-05-01T08:30:15ZZ", "2024-05-01x08:30",
                                 "2024-05-01T08:30:15 ", "+024-05-01", "2024-05-01T-8:30", "2024-05-01T08:30:15.Z",
                                 "2024-05-01T08:30.5", "2024-05-01T08:30:15.-5"})
    EXPECT_THROW(ParseDate(text), Failure) << text;
}

TEST(ValueFromJson, TakesValuesThatFitTheFieldAndNamesTheFieldOtherwise) {
  EXPECT_TRUE(ValueFromJson(nullptr, platform::kFieldTypeInteger, "N").IsNull());
  EXPECT_EQ(ValueFromJson(7, platform::kFieldTypeInteger, "N").AsInteger(), 7);
  EXPECT_EQ(ValueFromJson(7, platform::kFieldTypeDouble, "H").AsDouble(), 7.0);
  EXPECT_EQ(ValueFromJson(2.5, platform::kFieldTypeDouble, "H").AsDouble(), 2.5);
  EXPECT_EQ(ValueFromJson("x", platform::kFieldTypeText, "T").AsText(), "x");
  EXPECT_EQ(ValueFromJson("1970-01-02", platform::kFieldTypeDate, "D").AsDate().seconds, 86400);

  const std::vector<std::tuple<nlohmann::json, std::int32_t>> misfits{
      {2.5, platform::kFieldTypeInteger},  {"7", platform::kFieldTypeInteger},
      {"2.5", platform::kFieldTypeDouble}, {true, platform::kFieldTypeDouble},
      {7, platform::kFieldTypeText},       {"someday", platform::kFieldTypeDate},
      {12, platform::kFieldTypeDate},      {1, platform::kFieldTypeOID},
      {5, platform::kFieldTypeGeometry},
  };
  for (const auto& [json, type] : misfits) {
    try {
      ValueFromJson(json, type, "FIELD_X");
      ADD_FAILURE() << json.dump() << " was taken for type " << type;
    } catch (const Failure& e) {
      EXPECT_NE(std::string(e.what()).find("FIELD_X"), std::string::npos) << e.what();
    }
  }
}

TEST(ValueToJson, WritesWhatValueFromJsonReads) {
  EXPECT_TRUE(ValueToJson({}).is_null());
  EXPECT_EQ(ValueToJson(std::int64_t{3}), 3);
  EXPECT_EQ(ValueToJson(1.5), 1.5);
  EXPECT_EQ(ValueToJson("t"), "t");
  const auto date = ValueToJson(ParseDate("2024-05-01T08:30:15Z"));
  EXPECT_EQ(date, "2024-05-01T08:30:15Z");
  EXPECT_EQ(ValueFromJson(date, platform::kFieldTypeDate, "D").AsDate(), ParseDate("2024-05-01T08:30:15Z"));
  const auto with_milliseconds = ValueToJson(platform::Date{1714552215, 5});
  EXPECT_EQ(with_milliseconds, "2024-05-01T08:30:15.005Z");
  EXPECT_EQ(ValueFromJson(with_milliseconds, platform::kFieldTypeDate, "D").AsDate(), (platform::Date{1714552215, 5}));
}

TEST(ConnectionStrings, AreRecognisedAndShownWithoutTheirPassword) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"postgresql://alice:s3cret@db.example:5432/net", "postgresql://alice:***@db.example:5432/net"},
      {"postgres://alice@db.example/net?password=s3cret&sslmode=require",
       "postgres://alice@db.example/net?password=***&sslmode=require"},
      {"host=db dbname=net user=alice password=s3cret", "host=db dbname=net user=alice password=***"},
      {"dbname=net password = 's3 cret\\' x' user=alice", "dbname=net password = *** user=alice"},
      {"dbname=net", "dbname=net"},
  };
  for (const auto& [location, shown] : cases) {
    EXPECT_TRUE(IsConnectionString(location)) << location;
    EXPECT_EQ(ShownLocation(location), shown);
  }
  for (const std::string file : {"net.db", "/tmp/host files/net.db", "./user_data.sqlite"}) {
    EXPECT_FALSE(IsConnectionString(file)) << file;
    EXPECT_EQ(ShownLocation(file), file);
  }
}

// The commands cartoval names for the user to run work as typed: without
// the password, which libpq takes from ~/.pgpass, and quoted for the shell.
TEST(ConnectionStrings, AreNamedInCommandsWithoutTheirPasswordAndQuoted) {
  EXPECT_EQ(LocationInCommand("/data/net.db"), "/data/net.db");
  EXPECT_EQ(LocationInCommand("/data/my nets/net.db"), "'/data/my nets/net.db'");
  EXPECT_EQ(LocationInCommand("postgresql://alice:s3cret@db/net"), "postgresql://alice@db/net");
  EXPECT_EQ(LocationInCommand("postgresql://alice@db/net?password=s3cret&sslmode=require"),
            "'postgresql://alice@db/net?sslmode=require'");
  EXPECT_EQ(LocationInCommand("host=db dbname=it's password=s3cret"), "'host=db dbname=it'\\''s'");
}

// Lines within the limits come as std::getline gives them; a line or an
// input beyond them fails naming the input, the line and the limit.
TEST(BoundedLines, ReadsLinesWithinTheLimitsAndNamesTheLineBeyondThem) {
  const auto lines_of = [](const std::string& text, TextLimits limits) {
    std::istringstream input(text);
    BoundedLines lines(input, "f.jsonl", limits);
    std::vector<std::string> read;
    try {
      for (std::string line; lines.Next(line);) read.push_back(line + "@" + std::to_string(lines.LineNumber()));
    } catch (const Failure& e) {
      read.push_back(e.what());
    }
    return read;
  };
  const TextLimits limits{4, 12, "a test line"};
  EXPECT_EQ(lines_of("ab\n\nabcd\nx", limits), (std::vector<std::string>{"ab@1", "@2", "abcd@3", "x@4"}));
  EXPECT_EQ(lines_of("", limits), std::vector<std::string>{});
  EXPECT_EQ(lines_of("ab\nabcde\n", limits),
            (std::vector<std::string>{"ab@1", "f.jsonl line 2 is longer than 4 bytes, longer than a test line may be"}));
  EXPECT_EQ(lines_of("ab\n\n\n\n\n\n\n\n\n\n\n\n\n", limits).back(),
            "f.jsonl line 11: the input holds more than 12 bytes, more than a test line may");
  EXPECT_EQ(lines_of(std::string(1 << 20, '\0'), kSelectionLimits).back(),
            "f.jsonl line 1 is longer than 64 KiB, longer than a selection file may be");
}

}  // namespace
}  // namespace cartoval

// The backend a database location names: file paths, however they look,
// are SQLite files; PostgreSQL URIs and libpq key=value strings go to the
// PostgreSQL backend, which this build does not have, so they fail clearly
// and without showing the password.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/geodb_accept/support.h"

namespace geodb_accept {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(LocationsTest, FilePathsAreSqliteFilesWhateverTheyHoldInTheirName) {
  TempDir dir;
  for (const std::string name : {"plain.qdb", "a=b.qdb", "host.qdb", "dbname_copy.qdb", "postgresql.qdb"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.File(name);
    CreateTestDatabase(path);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(OpenTestDatabase(path)->Check(), std::vector<std::string>{});
  }
}

TEST(LocationsTest, PostgresLocationsFailClearlyWithoutShowingThePassword) {
  for (const std::string location :
       {"postgresql://ann:secret@db.example/maps", "postgres://db.example/maps?password=secret",
        "host=db.example dbname=maps password=secret", "  dbname = maps password='secret'"}) {
    SCOPED_TRACE(location);
    for (bool create : {true, false}) {
      const std::string failure = Failure([&] {
        if (create) geodb::Database::Create(location);
        else geodb::Database::Open(location);
      });
      EXPECT_THAT(failure, HasSubstr("PostgreSQL support is not built in"));
      EXPECT_THAT(failure, Not(HasSubstr("secret")));
    }
  }
}

}  // namespace
}  // namespace geodb_accept

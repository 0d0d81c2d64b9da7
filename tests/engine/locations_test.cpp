// The backend a database location names: file paths, however they look,
// are SQLite files; PostgreSQL URIs and libpq key=value strings go to the
// PostgreSQL backend, and a server that cannot be reached fails clearly and
// without showing the password.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/engine.h"

namespace engine_test {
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

TEST(LocationsTest, UnreachableServersFailClearlyWithoutShowingThePassword) {
  // Socket folders that do not exist: no server answers there.
  for (const std::string location :
       {"postgresql://ann:secret@%2Fnonexistent%2Fquillmark/maps", "postgres://%2Fnonexistent/maps?password=secret",
        "host=/nonexistent dbname=maps password=secret", "  dbname = maps host=/nonexistent password='secret'"}) {
    SCOPED_TRACE(location);
    for (bool create : {true, false}) {
      const std::string failure = Failure([&] {
        if (create) geodb::Database::Create(location);
        else geodb::Database::Open(location);
      });
      EXPECT_THAT(failure, HasSubstr("Cannot connect to the database"));
      EXPECT_THAT(failure, Not(HasSubstr("secret")));
    }
  }
}

}  // namespace
}  // namespace engine_test

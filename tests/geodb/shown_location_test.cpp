// Passwords in locations never reach a message.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "geodb/shown_location.h"

namespace {

TEST(ShownLocation, MasksEveryPasswordAndKeepsTheRest) {
  const std::pair<std::string, std::string> cases[] = {
      {"/data/poles.gpkg", "/data/poles.gpkg"},
      {"./user_data.sqlite", "./user_data.sqlite"},
      {"/tmp/password=files/net.db", "/tmp/password=files/net.db"},
      {"dbname=net", "dbname=net"},
      {"host=db dbname=net user=alice password=s3cret", "host=db dbname=net user=alice password=***"},
      {"dbname=net password = 's3 cret\\' x' user=alice", "dbname=net password = *** user=alice"},
      {"PG:host=db user=ann password=s3cret dbname=gis", "PG:host=db user=ann password=*** dbname=gis"},
      {"PG:password = 'a b\\'c' dbname=gis", "PG:password = *** dbname=gis"},
      {"PG:PASSWORD=s3cret", "PG:PASSWORD=***"},
      {"postgresql://alice:s3cret@db.example:5432/net", "postgresql://alice:***@db.example:5432/net"},
      {"postgresql://ann@db/gis", "postgresql://ann@db/gis"},
      {"postgres://alice@db.example/net?password=s3cret&sslmode=require",
       "postgres://alice@db.example/net?password=***&sslmode=require"},
      {"postgres://a:b@db/net?sslmode=require&password=c", "postgres://a:***@db/net?sslmode=require&password=***"},
      // The client key's passphrase, in both forms.
      {"host=db sslkey=/k.pem sslpassword=s3cret", "host=db sslkey=/k.pem sslpassword=***"},
      {"host=db sslpassword='pass phrase' dbname=net", "host=db sslpassword=*** dbname=net"},
      {"postgresql://db/net?sslpassword=x&sslmode=require", "postgresql://db/net?sslpassword=***&sslmode=require"},
      {"postgresql://db/net?%70assword=x", "postgresql://db/net?%70assword=***"},
      // An escaped space does not end an unquoted value.
      {"dbname=net password=S3c\\ ret user=ann", "dbname=net password=*** user=ann"},
      // URI passwords holding '/', a space, '@', '?' or percent-encoding.
      {"postgresql://ann:a/b@db/net", "postgresql://ann:***@db/net"},
      {"postgresql://ann:a b@db/net", "postgresql://ann:***@db/net"},
      {"postgresql://ann:p@ss@db/net", "postgresql://ann:***@db/net"},
      {"postgresql://ann:p?x@db/net", "postgresql://ann:***@db/net"},
      {"postgresql://ann:p%40ss@db/net", "postgresql://ann:***@db/net"},
      {"postgresql://ann@db:5432/net", "postgresql://ann@db:5432/net"},
      // A URI given as the database name of a key=value string.
      {"PG:dbname=postgresql://ann:s3cret@db/net", "PG:dbname=postgresql://ann:***@db/net"},
  };
  for (const auto& [location, shown] : cases) EXPECT_EQ(geodb::ShownLocation(location), shown) << location;
}

}  // namespace

// Passwords in locations never reach a message.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>

#include "geodb/location_secrets.h"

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
      // Locations in lines of output: the rest of the line is kept.
      {"Created postgresql://db/net?password=s3cret with the version DEFAULT",
       "Created postgresql://db/net?password=*** with the version DEFAULT"},
      {"from postgresql://a:x@h1/n to postgresql://b:y@h2/n",
       "from postgresql://a:***@h1/n to postgresql://b:***@h2/n"},
      {"cartoval: error: Cannot connect to the database host=db password='a b' dbname=net: refused",
       "cartoval: error: Cannot connect to the database host=db password=*** dbname=net: refused"},
      // A location shown in a message is shown the same again.
      {"error: host=db password=***: refused", "error: host=db password=***: refused"},
      {"error: postgresql://db/n?password=***: refused", "error: postgresql://db/n?password=***: refused"},
      {"cannot open 'PG:dbname=n password=***' as", "cannot open 'PG:dbname=n password=***' as"},
      // Lines of JSON output keep their strings.
      {R"({"NOTE":"set password=abc","N":1})", R"({"NOTE":"set password=***","N":1})"},
      {R"({"URL":"http://a:b@c/?password=d","MAIL":"x@y"})", R"({"URL":"http://a:***@c/?password=***","MAIL":"x@y"})"},
      {R"({"location":"host=db password=a\"b dbname=n"})", R"({"location":"host=db password=*** dbname=n"})"},
      {"postgresql://db/n?password=***x&sslmode=require", "postgresql://db/n?password=***&sslmode=require"},
  };
  for (const auto& [location, shown] : cases) EXPECT_EQ(geodb::ShownLocation(location), shown) << location;
}

// A command a user is told to run names the location without its secrets,
// so that libpq takes them from ~/.pgpass or PGPASSWORD.
TEST(ShownLocation, LocationWithoutSecretsLeavesThemOut) {
  const std::pair<std::string, std::string> cases[] = {
      {"/data/net.db", "/data/net.db"},
      {"host=db dbname=net user=alice password=s3cret", "host=db dbname=net user=alice"},
      {"password='a b\\'c' host=db dbname=net", "host=db dbname=net"},
      {"host=db password = s3cret dbname=net sslpassword=x", "host=db dbname=net"},
      {"postgresql://alice:s3cret@db.example:5432/net", "postgresql://alice@db.example:5432/net"},
      {"postgresql://ann:p@ss word@db/net", "postgresql://ann@db/net"},
      {"postgresql://ann@db/net?password=s3cret", "postgresql://ann@db/net"},
      {"postgresql://ann@db/net?password=s3cret&sslmode=require", "postgresql://ann@db/net?sslmode=require"},
      {"postgresql://ann@db/net?sslmode=require&password=s3cret", "postgresql://ann@db/net?sslmode=require"},
      {"postgresql://a:b@db/net?host=/run&%70assword=c&port=5433&sslpassword=d",
       "postgresql://a@db/net?host=/run&port=5433"},
  };
  for (const auto& [location, without] : cases) EXPECT_EQ(geodb::LocationWithoutSecrets(location), without) << location;
}

// libpq quotes the part of a URI it could not decode, password and all.
TEST(ShownLocation, WithoutSecretsOfMasksTheLocationsSecretsAnywhereInAMessage) {
  EXPECT_EQ(geodb::WithoutSecretsOf("postgresql://ann:p%zzW@db/net", "invalid percent-encoded token: \"p%zzW\""),
            "invalid percent-encoded token: \"***\"");
  EXPECT_EQ(geodb::WithoutSecretsOf("postgresql://db/net?password=s%41%00", "forbidden value %00 in: \"s%41%00\""),
            "forbidden value %00 in: \"***\"");
  EXPECT_EQ(geodb::WithoutSecretsOf("host=db password='it\\'s'", "no it's here"), "no *** here");
  EXPECT_EQ(geodb::WithoutSecretsOf("/data/net.db", "cannot open /data/net.db"), "cannot open /data/net.db");
}

// Lines written in parts, a progress line ending in '\r' and a prompt
// flushed without its end are each masked whole once they go on.
TEST(ShownLocation, MaskedOutputMasksEveryLineWrittenToAStream) {
  std::ostringstream stream;
  {
    geodb::MaskedOutput masked(stream);
    stream << "Created postgresql://ann:" << "s3" << "cret@db/net" << " with the version DEFAULT\n";
    stream << "\rcopying host=db password=" << "s3cret" << " 50%";
    stream << "\rdone\n";
    stream << "connect to dbname=net password=s3cret (y/n) " << std::flush;
    EXPECT_EQ(stream.str(),
              "Created postgresql://ann:***@db/net with the version DEFAULT\n"
              "\rcopying host=db password=*** 50%\rdone\n"
              "connect to dbname=net password=*** (y/n) ");
    stream << "cut short: password=s3cret";
  }
  EXPECT_TRUE(stream.str().ends_with("cut short: password=***"));
  stream << " password=s3cret";  // the stream's own buffer again
  EXPECT_TRUE(stream.str().ends_with("password=***" " password=s3cret"));
}

}  // namespace

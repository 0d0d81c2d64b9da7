// The tables of a PostgreSQL database, in the schema "quillmark": what a new
// database is made with (the version guard the server enforces included),
// what an older one gets when it is opened or taken over, and who owns them.
#pragma once

#include <string>

#include "geodb/internals.h"
#include "geodb/storage/postgres/postgres_driver.h"

namespace geodb {

// Format 2: versions have an owner and an access level, which the server
// enforces (the version guard). Format 3: row images may hold shapes with Z
// and M values and dates with milliseconds, which a build of format 2 would
// take for damage; rows of format 2 read unchanged. Format 4: the shapes of
// row images are kept in a spatial index (quillmark.shape_boxes), which a
// build of format 3 would not keep up to date. Format 5: every version's row
// counts are kept (quillmark.row_counts) by every head move, which a build
// of format 4 would leave behind.
inline constexpr int kPostgresShapeIndexFormat = 4;
inline constexpr int kPostgresRowCountsFormat = 5;
inline constexpr int kPostgresLayoutFormat = 5;

bool HasPostgresSchema(PgConnection& db);
// Makes the schema and its tables (in the open transaction).
void CreatePostgresTables(PgConnection& db);
// A database made before the record of private states gets it when opened.
void AddMissingPostgresTables(PgConnection& db);
// The versions' history, made with the first record (databases made before
// it was kept have none).
bool HasPostgresHistory(PgConnection& db);
void MakePostgresHistoryTables(PgConnection& db);
// Brings a database of an earlier format to kPostgresLayoutFormat (see
// Storage::TakeOver); only an administrator of the database can.
void TakeOverPostgresFormat(PgConnection& db, int format);
// The tables of the spatial index, which a database of a format before
// kPostgresShapeIndexFormat gets when taken over (the engine then fills
// them), with the privileges the row images' table has.
void MakePostgresShapeIndexTables(PgConnection& db);
// The step of that which makes the table of row counts for a database of a
// format before kPostgresRowCountsFormat, with the grants of the versions
// table; only an administrator can.
void TakeOverPostgresRowCounts(PgConnection& db, int format);

// The login, whether it administers the database (owns the tables or is a
// member of their owner), and the role that owns the tables.
std::string PostgresLogin(PgConnection& db);
bool PostgresLoginAdministers(PgConnection& db);
std::string PostgresTablesOwner(PgConnection& db);

}  // namespace geodb

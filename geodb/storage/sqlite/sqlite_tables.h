// The tables of a SQLite database file: what a new file is made with, what
// an older file gets when it is opened or taken over, and how our files are
// told from other SQLite files.
#pragma once

#include <cstdint>
#include <string>

#include "geodb/internals.h"
#include "geodb/storage/sqlite/sqlite_driver.h"

namespace geodb {

// Format 2: large states keep their entries in qm_bulk_entries, where a
// build of format 1 would not look for them. Format 3: versions have an
// owner and an access level, which a build of format 2 would ignore.
// Format 4: row images may hold shapes with Z and M values and dates with
// milliseconds, which a build of format 3 would take for damage; rows of
// format 3 read unchanged. Format 5: the shapes of row images are kept in a
// spatial index (qm_shape_boxes), which a build of format 4 would not keep
// up to date. Format 6: every version's row counts are kept (qm_row_counts)
// by every head move, which a build of format 5 would leave behind.
inline constexpr int kSqliteShapeIndexFormat = 5;
inline constexpr int kSqliteRowCountsFormat = 6;
inline constexpr int kSqliteLayoutFormat = 6;

// The state entries live in two tables of the same columns, each stored in
// the order of its rows (a row's look-up reads one stretch) with an index by
// state. A state that has kSqliteBulkEntries entries or more (a load or an
// import: a base) has them in qm_bulk_entries; every other state (what
// versions write: edit operations, saves, reconcile results) in qm_entries.
// So a version's write changes pages of a tree sized by the versioned edits,
// not a page per entry spread over a tree as large as the base, and its
// commit copies as few pages to the log. A state's entries are all in one of
// the two tables; a row's look-up searches both.
inline constexpr std::int64_t kSqliteBulkEntries = 1 << 16;

// Marked as ours (files made before the mark have none) and holding our
// tables.
bool IsOurSqliteFile(SqliteConnection& db);
// Marks a new file as ours and makes its tables (in the open transaction).
void CreateSqliteTables(SqliteConnection& db);
// Whether a file made before some of the tables lacks one, and adding them
// (in the open transaction).
bool MissesAddedSqliteTable(SqliteConnection& db);
void AddMissingSqliteTables(SqliteConnection& db);
// The versions' history, made with the first record (files made before it
// was kept have none).
void MakeSqliteHistoryTables(SqliteConnection& db);
// Brings a file of an earlier format to kSqliteLayoutFormat (see
// Storage::TakeOver).
void TakeOverSqliteFormat(SqliteConnection& db, int format, const std::string& root_owner);
// The tables of the spatial index, which a file of a format before
// kSqliteShapeIndexFormat gets when taken over (the engine then fills them).
void MakeSqliteShapeIndexTables(SqliteConnection& db);
// The step of that which makes the table of row counts for a file of a
// format before kSqliteRowCountsFormat.
void TakeOverSqliteRowCounts(SqliteConnection& db, int format);

}  // namespace geodb

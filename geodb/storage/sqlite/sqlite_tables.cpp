#include "geodb/storage/sqlite/sqlite_tables.h"

#include <utility>
#include <vector>

namespace geodb {

namespace {

constexpr const char* kCreatePrivateStates =
    "CREATE TABLE qm_private_states (state INTEGER PRIMARY KEY, holder INTEGER NOT NULL)";
constexpr const char* kCreatePrivateStatesIndex = "CREATE INDEX qm_private_states_holder ON qm_private_states (holder)";

constexpr const char* kCreateBulkEntries =
    "CREATE TABLE qm_bulk_entries (class_id INTEGER NOT NULL, oid INTEGER NOT NULL, "
    "state_id INTEGER NOT NULL, rev INTEGER NOT NULL, PRIMARY KEY (class_id, oid, state_id)) WITHOUT ROWID";
constexpr const char* kCreateBulkEntriesIndex = "CREATE INDEX qm_bulk_entries_state ON qm_bulk_entries (state_id, rev)";

// The spatial index: an R*Tree of the bounding boxes of the images' shapes,
// whose first dimension is the class, so a class's boxes form a tree of
// their own within it. The tree keeps its corners as 32-bit floats rounded
// outwards; the exact corners and the row are kept beside them, so a query
// narrows by the tree and then compares the exact corners.
constexpr const char* kCreateShapeBoxes =
    "CREATE VIRTUAL TABLE qm_shape_boxes USING rtree(rev, class_lo, class_hi, x_lo, x_hi, y_lo, y_hi, "
    "+row_oid INTEGER, +xmin REAL, +xmax REAL, +ymin REAL, +ymax REAL)";
// The images that share the box of an earlier image of their row (their
// shape unchanged), by the image whose box they share.
constexpr const char* kCreateSharedShapeBoxes =
    "CREATE TABLE qm_shared_shape_boxes (rev INTEGER PRIMARY KEY, box_rev INTEGER NOT NULL)";
constexpr const char* kCreateSharedShapeBoxesIndex =
    "CREATE INDEX qm_shared_shape_boxes_box ON qm_shared_shape_boxes (box_rev)";
// The extent of every box each class has had.
constexpr const char* kCreateShapeExtents =
    "CREATE TABLE qm_shape_extents (class_id INTEGER PRIMARY KEY, xmin REAL NOT NULL, ymin REAL NOT NULL, "
    "xmax REAL NOT NULL, ymax REAL NOT NULL)";
// The row counts kept per version (Storage::RowCounts).
constexpr const char* kCreateRowCounts =
    "CREATE TABLE IF NOT EXISTS qm_row_counts (version TEXT NOT NULL, class_id INTEGER NOT NULL, "
    "status INTEGER NOT NULL, rows INTEGER NOT NULL, PRIMARY KEY (version, class_id, status)) WITHOUT ROWID";

// Tables that files made before them get when opened: (table, statements).
const std::pair<const char*, std::vector<const char*>> kAddedTables[] = {
    {"qm_private_states", {kCreatePrivateStates, kCreatePrivateStatesIndex}},
    {"qm_bulk_entries", {kCreateBulkEntries, kCreateBulkEntriesIndex}},
};

const char* const kCreateTables[] = {
    "CREATE TABLE qm_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE qm_versions (seq INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, "
    "parent TEXT, head INTEGER NOT NULL, owner TEXT NOT NULL, access TEXT NOT NULL)",
    "CREATE TABLE qm_states (id INTEGER PRIMARY KEY, parent INTEGER NOT NULL)",
    "CREATE TABLE qm_images (rev INTEGER PRIMARY KEY, class_id INTEGER NOT NULL, "
    "oid INTEGER NOT NULL, prev INTEGER NOT NULL, content BLOB)",
    // The entries are stored once, in the order of their rows, with one
    // index by state (see kSqliteBulkEntries). Files made before this layout
    // have a rowid table with two indexes instead; every statement of the
    // storage reads and writes both layouts alike.
    "CREATE TABLE qm_entries (class_id INTEGER NOT NULL, oid INTEGER NOT NULL, "
    "state_id INTEGER NOT NULL, rev INTEGER NOT NULL, PRIMARY KEY (class_id, oid, state_id)) WITHOUT ROWID",
    "CREATE INDEX qm_entries_state ON qm_entries (state_id, rev)",
    kCreateBulkEntries,
    kCreateBulkEntriesIndex,
    "CREATE TABLE qm_keys (class_id INTEGER NOT NULL, field TEXT NOT NULL, "
    "key BLOB NOT NULL, rev INTEGER NOT NULL)",
    "CREATE INDEX qm_keys_lookup ON qm_keys (class_id, field, key)",
    "CREATE TABLE qm_counters (class_id INTEGER PRIMARY KEY, next_oid INTEGER NOT NULL)",
    kCreatePrivateStates,
    kCreatePrivateStatesIndex,
    kCreateShapeBoxes,
    kCreateSharedShapeBoxes,
    kCreateSharedShapeBoxesIndex,
    kCreateShapeExtents,
    kCreateRowCounts,
};

const char* const kSqliteHistoryTables[] = {
    "CREATE TABLE IF NOT EXISTS qm_history (seq INTEGER PRIMARY KEY AUTOINCREMENT, version TEXT NOT NULL, "
    "state INTEGER NOT NULL, kind TEXT NOT NULL, label TEXT NOT NULL, author TEXT NOT NULL, "
    "saved_at TEXT NOT NULL, row_count INTEGER NOT NULL, acted_by TEXT NOT NULL DEFAULT '')",
    "CREATE INDEX IF NOT EXISTS qm_history_version ON qm_history (version, seq)",
};

// The mark of our files in the SQLite header ("QMGD"), so another
// program's SQLite file (a GeoPackage has its own) is never taken for one.
constexpr std::int64_t kApplicationId = 0x514D4744;

}  // namespace

bool IsOurSqliteFile(SqliteConnection& db) {
  auto s = db.Prepare("PRAGMA application_id");
  const std::int64_t id = s.Step() ? s.Int(0) : 0;
  return (id == 0 || id == kApplicationId) && db.HasTable("qm_meta") && db.HasTable("qm_versions") &&
         db.HasTable("qm_states") && db.HasTable("qm_images");
}

void CreateSqliteTables(SqliteConnection& db) {
  db.Exec(("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str());
  for (const char* sql : kCreateTables) db.Exec(sql);
}

bool MissesAddedSqliteTable(SqliteConnection& db) {
  for (const auto& [table, statements] : kAddedTables)
    if (!db.HasTable(table)) return true;
  return false;
}

void AddMissingSqliteTables(SqliteConnection& db) {
  for (const auto& [table, statements] : kAddedTables)
    if (!db.HasTable(table))
      for (const char* sql : statements) db.Exec(sql);
}

void MakeSqliteHistoryTables(SqliteConnection& db) {
  for (const char* sql : kSqliteHistoryTables) db.Exec(sql);
}

void TakeOverSqliteFormat(SqliteConnection& db, int format, const std::string& root_owner) {
  // Format 3 becomes 4 as it is: its row images are of the forms format 4
  // keeps for shapes of x and y and dates of whole seconds.
  if (format >= 3) return;
  // Format 1 became 2 by the tables the opening added.
  if (!db.HasColumn("qm_versions", "owner")) db.Exec("ALTER TABLE qm_versions ADD COLUMN owner TEXT NOT NULL DEFAULT ''");
  if (!db.HasColumn("qm_versions", "access"))
    db.Exec("ALTER TABLE qm_versions ADD COLUMN access TEXT NOT NULL DEFAULT 'public'");
  db.Prepare("UPDATE qm_versions SET owner = substr(name, 1, instr(name, '.') - 1) "
             "WHERE owner = '' AND instr(name, '.') > 1")
      .Run();
  std::string creator = root_owner;
  if (db.HasTable("qm_history")) {
    if (!db.HasColumn("qm_history", "acted_by"))
      db.Exec("ALTER TABLE qm_history ADD COLUMN acted_by TEXT NOT NULL DEFAULT ''");
    auto s = db.Prepare(
        "SELECT h.author FROM qm_history h JOIN qm_versions v ON v.name = h.version "
        "WHERE v.parent IS NULL AND h.kind = 'create' AND h.author <> '' ORDER BY h.seq LIMIT 1");
    if (s.Step()) creator = s.Text(0);
  }
  db.Prepare("UPDATE qm_versions SET owner = ?1 WHERE owner = ''").Bind(1, creator).Run();
}

void MakeSqliteShapeIndexTables(SqliteConnection& db) {
  // Made from nothing: what a file holds under the index's names was not
  // kept by a build that keeps the index.
  db.Exec("DROP TABLE IF EXISTS qm_shape_boxes");
  db.Exec("DROP TABLE IF EXISTS qm_shared_shape_boxes");
  db.Exec("DROP TABLE IF EXISTS qm_shape_extents");
  db.Exec(kCreateShapeBoxes);
  db.Exec(kCreateSharedShapeBoxes);
  db.Exec(kCreateSharedShapeBoxesIndex);
  db.Exec(kCreateShapeExtents);
}

void TakeOverSqliteRowCounts(SqliteConnection& db, int format) {
  // The engine counts the rows into it once the file is open (see
  // engine/row_counts.h).
  if (format < kSqliteRowCountsFormat) db.Exec(kCreateRowCounts);
}

}  // namespace geodb

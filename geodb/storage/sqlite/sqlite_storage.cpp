// The SQLite backend's Storage: one database file in WAL mode. Every write
// runs in a BEGIN IMMEDIATE transaction; a busy timeout lets two processes
// share the file. Only fixed table names appear in SQL; every value is
// bound. The connection is sqlite_driver.h's, the tables sqlite_tables.h's
// and the marks between connections sqlite_locks.h's.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>

#include "geodb/failure.h"
#include "geodb/storage/sqlite/sqlite_driver.h"
#include "geodb/storage/sqlite/sqlite_locks.h"
#include "geodb/storage/sqlite/sqlite_storage.h"
#include "geodb/storage/sqlite/sqlite_tables.h"
#include "geodb/storage/transactions.h"
#include "quillmark/platform/object.h"

namespace geodb {

using quillmark::platform::PlatformError;

namespace {

// The write-ahead log is cut back to this size whenever it starts over, so
// one large transaction does not keep its disk space for good.
constexpr int kWalSizeLimit = 4 << 20;

enum class EntryTable { kVersioned, kBulk };

// SQL on the entry tables: text with "{entries}" naming one of them.
std::string Naming(std::string text, EntryTable table) {
  static const std::string mark = "{entries}";
  const std::string name = table == EntryTable::kBulk ? "qm_bulk_entries" : "qm_entries";
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + name.size()))
    text.replace(at, mark.size(), name);
  return text;
}
// The select of text on both tables, joined by glue (UNION ALL, or UNION
// for distinct rows).
std::string OnBoth(const std::string& text, const char* glue = " UNION ALL ") {
  return Naming(text, EntryTable::kVersioned) + glue + Naming(text, EntryTable::kBulk);
}

// A statement on either entry table, made for each.
class EntrySql {
 public:
  explicit EntrySql(const std::string& text)
      : versioned_(Naming(text, EntryTable::kVersioned)), bulk_(Naming(text, EntryTable::kBulk)) {}
  const char* In(EntryTable table) const { return (table == EntryTable::kBulk ? bulk_ : versioned_).c_str(); }

 private:
  std::string versioned_, bulk_;
};

// The entries of one state, wherever they are: the state bound as ?1.
const std::string kEntriesOfState = OnBoth("SELECT class_id, oid, rev FROM {entries} WHERE state_id = ?1");

class SqliteStorage final : public Storage {
 public:
  SqliteStorage(const std::string& path, bool create) : path_(path), locks_(path) {
    const std::string file = FileForSqlite(path);
    if (create) {
      CreateEmptySqliteFile(path, file);
    } else {
      struct stat st{};
      if (::stat(file.c_str(), &st) != 0)
        throw DatabaseError(FailureKind::kNotFound, "There is no database at " + path);
      if (!S_ISREG(st.st_mode)) throw DatabaseError(FailureKind::kBadInput, path + " is not a database file");
    }
    try {
      db_.Open(path, file);
    } catch (...) {
      if (create) ::unlink(file.c_str());
      throw;
    }
    try {
      // Another program's file is left exactly as it was: nothing is
      // written (not even the journal mode) before it is known to be ours.
      if (!create && !IsOurSqliteFile(db_)) throw DatabaseError(FailureKind::kBadInput, path + " is not a Quillmark database");
      db_.Exec("PRAGMA journal_mode=WAL");
      db_.Exec("PRAGMA synchronous=NORMAL");
      // Row lookups touch a few index pages each: a cache that holds the
      // upper levels of the indexes keeps that cost flat as tables grow.
      // The file is read, not mapped, so a pass over a large table (an
      // import or export) keeps no more than this cache in memory.
      db_.Exec("PRAGMA cache_size=-16384");
      // A checkpoint copies every page of the WAL into the file and syncs
      // it. One command commits several times (a save, a reconcile, a post)
      // and rewrites many of the same index pages each time; checkpointing
      // every 10000 pages (about 40 MB) instead of 1000 copies such a page
      // once instead of once per commit.
      db_.Exec("PRAGMA wal_autocheckpoint=10000");
      db_.Exec("PRAGMA mmap_size=0");
      db_.Exec(("PRAGMA journal_size_limit=" + std::to_string(kWalSizeLimit)).c_str());
      if (create) {
        BeginWrite();
        CreateSqliteTables(db_);
        Commit();
      } else if (MissesAddedSqliteTable(db_)) {
        BeginWrite();
        AddMissingSqliteTables(db_);
        Commit();
      }
      locks_.TakeHolder();
    } catch (const PlatformError& e) {
      Rollback();
      Close();
      if (create) ::unlink(file.c_str());
      std::string d = e.Description();
      if (d.find("file is not a database") != std::string::npos)
        throw DatabaseError(FailureKind::kBadInput, path + " is not a Quillmark database");
      throw;
    }
  }
  ~SqliteStorage() override { Close(); }

  void BeginWrite() override {
    if (in_write_) throw PlatformError("A write transaction is already open");
    db_.Exec("BEGIN IMMEDIATE");
    in_write_ = true;
  }
  bool TryBeginWrite() override {
    if (in_write_) throw PlatformError("A write transaction is already open");
    db_.SetBusyTimeout(0);
    const int rc = db_.ExecResult("BEGIN IMMEDIATE");
    db_.SetBusyTimeout(kSqliteBusyTimeoutMs);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) return false;
    if (rc != SQLITE_OK) ThrowSqliteResult(rc, db_.LastError());
    in_write_ = true;
    return true;
  }
  void Commit() override {
    db_.Exec("COMMIT");
    in_write_ = false;
    Committed();
  }
  void Rollback() override {
    if (!in_write_) return;
    in_write_ = false;
    db_.ExecResult("ROLLBACK");
    RolledBack();
  }
  bool InWrite() const override { return in_write_; }
  void BeginRead() override { db_.Exec("BEGIN DEFERRED"); }
  void EndRead() override { db_.ExecResult("COMMIT"); }

  int LayoutFormat() const override { return kSqliteLayoutFormat; }
  int ShapeIndexFormat() const override { return kSqliteShapeIndexFormat; }
  void TakeOver(int format, const std::string& root_owner) override {
    TakeOverSqliteFormat(db_, format, root_owner);
    if (format < kSqliteShapeIndexFormat) MakeSqliteShapeIndexTables(db_);
    TakeOverSqliteRowCounts(db_, format);
  }
  std::optional<std::string> Login() override { return std::nullopt; }
  bool LoginAdministers() override { return false; }
  bool LoginExists(const std::string& /*name*/) override { return true; }
  std::optional<std::string> Meta(const std::string& key) override {
    auto s = db_.Prepare("SELECT value FROM qm_meta WHERE key = ?1");
    s.Bind(1, key);
    if (s.Step()) return s.Text(0);
    return std::nullopt;
  }
  void SetMeta(const std::string& key, const std::string& value) override {
    auto s = db_.Prepare(
        "INSERT INTO qm_meta (key, value) VALUES (?1, ?2) "
        "ON CONFLICT (key) DO UPDATE SET value = excluded.value");
    s.Bind(1, key).Bind(2, value).Run();
  }
  void DeleteMeta(const std::string& key) override {
    db_.Prepare("DELETE FROM qm_meta WHERE key = ?1").Bind(1, key).Run();
  }
  std::vector<std::pair<std::string, std::string>> MetaWithPrefix(const std::string& prefix) override {
    auto s = db_.Prepare("SELECT key, value FROM qm_meta WHERE substr(key, 1, length(?1)) = ?1 ORDER BY key");
    s.Bind(1, prefix);
    std::vector<std::pair<std::string, std::string>> out;
    while (s.Step()) out.emplace_back(s.Text(0), s.Text(1));
    return out;
  }

  std::vector<VersionRecordRow> Versions() override {
    auto s = db_.Prepare("SELECT name, parent, head, seq, owner, access FROM qm_versions ORDER BY seq");
    std::vector<VersionRecordRow> out;
    while (s.Step()) out.push_back(ReadVersion(s));
    return out;
  }
  std::optional<VersionRecordRow> FindVersion(const std::string& name) override {
    auto s = db_.Prepare("SELECT name, parent, head, seq, owner, access FROM qm_versions WHERE name = ?1");
    s.Bind(1, name);
    if (s.Step()) return ReadVersion(s);
    return std::nullopt;
  }
  void InsertVersion(const VersionRecordRow& v) override {
    auto s = db_.Prepare("INSERT INTO qm_versions (name, parent, head, owner, access) VALUES (?1, ?2, ?3, ?4, ?5)");
    s.Bind(1, v.name);
    if (v.parent.empty()) s.BindNull(2); else s.Bind(2, v.parent);
    s.Bind(3, v.head).Bind(4, v.owner).Bind(5, v.access).Run();
  }
  void SetVersionHead(const std::string& name, StateId head) override {
    db_.Prepare("UPDATE qm_versions SET head = ?2 WHERE name = ?1").Bind(1, name).Bind(2, head).Run();
  }
  void SetVersionAccess(const std::string& name, const std::string& access) override {
    db_.Prepare("UPDATE qm_versions SET access = ?2 WHERE name = ?1").Bind(1, name).Bind(2, access).Run();
  }
  void SetVersionOwner(const std::string& name, const std::string& owner) override {
    db_.Prepare("UPDATE qm_versions SET owner = ?2 WHERE name = ?1").Bind(1, name).Bind(2, owner).Run();
  }
  void DeleteVersion(const std::string& name) override {
    db_.Prepare("DELETE FROM qm_versions WHERE name = ?1").Bind(1, name).Run();
    if (db_.HasTable("qm_history")) db_.Prepare("DELETE FROM qm_history WHERE version = ?1").Bind(1, name).Run();
    db_.Prepare("DELETE FROM qm_row_counts WHERE version = ?1").Bind(1, name).Run();
  }

  std::vector<RowCount> RowCounts(const std::string& version) override {
    auto s = db_.Prepare("SELECT class_id, status, rows FROM qm_row_counts WHERE version = ?1 ORDER BY class_id, status");
    s.Bind(1, version);
    std::vector<RowCount> out;
    while (s.Step()) out.push_back({static_cast<std::int32_t>(s.Int(0)), static_cast<int>(s.Int(1)), s.Int(2)});
    return out;
  }
  void AddRowCounts(const std::string& version, const std::vector<RowCount>& deltas) override {
    for (const auto& delta : deltas) {
      if (delta.rows == 0) continue;
      db_.Prepare("INSERT INTO qm_row_counts (version, class_id, status, rows) VALUES (?1, ?2, ?3, ?4) "
                  "ON CONFLICT (version, class_id, status) DO UPDATE SET rows = rows + excluded.rows")
          .Bind(1, version).Bind(2, delta.class_id).Bind(3, delta.status).Bind(4, delta.rows).Run();
    }
    db_.Prepare("DELETE FROM qm_row_counts WHERE version = ?1 AND rows = 0").Bind(1, version).Run();
  }
  void CopyRowCounts(const std::string& from, const std::string& to) override {
    db_.Prepare("DELETE FROM qm_row_counts WHERE version = ?1").Bind(1, to).Run();
    db_.Prepare("INSERT INTO qm_row_counts (version, class_id, status, rows) "
                "SELECT ?2, class_id, status, rows FROM qm_row_counts WHERE version = ?1")
        .Bind(1, from).Bind(2, to).Run();
  }
  void ClearRowCounts() override { db_.Exec("DELETE FROM qm_row_counts"); }

  void AddHistory(const HistoryRecord& r) override {
    MakeSqliteHistoryTables(db_);
    db_.Prepare(
        "INSERT INTO qm_history (version, state, kind, label, author, saved_at, row_count, acted_by) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
        .Bind(1, r.version).Bind(2, r.state).Bind(3, r.kind).Bind(4, r.label).Bind(5, r.author).Bind(6, r.time)
        .Bind(7, r.rows).Bind(8, r.acted_by).Run();
  }
  std::vector<HistoryRecord> History(const std::string& version) override {
    std::vector<HistoryRecord> out;
    if (!db_.HasTable("qm_history")) return out;
    auto s = db_.Prepare(
        "SELECT version, state, kind, label, author, saved_at, row_count, acted_by FROM qm_history "
        "WHERE version = ?1 ORDER BY seq DESC");
    s.Bind(1, version);
    while (s.Step())
      out.push_back({s.Text(0), s.State(1), s.Text(2), s.Text(3), s.Text(4), s.Text(7), s.Text(5), s.Int(6)});
    return out;
  }

  StateId InsertState(StateId parent) override {
    db_.Prepare("INSERT INTO qm_states (parent) VALUES (?1)").Bind(1, parent).Run();
    return StateId(db_.LastInsertId());
  }
  std::vector<StateId> Ancestry(StateId state) override {
    // A state is always younger (a higher ID) than its parent, so the walk
    // goes to lower IDs only: a damaged tree (a cycle, a state that is its
    // own parent) ends it at once, and it is refused below.
    auto s = db_.Prepare(
        "WITH RECURSIVE chain (id, parent, depth) AS ("
        " SELECT id, parent, 0 FROM qm_states WHERE id = ?1"
        " UNION ALL SELECT s.id, s.parent, c.depth + 1 FROM qm_states s"
        " JOIN chain c ON s.id = c.parent AND s.id < c.id)"
        " SELECT id, parent FROM chain ORDER BY depth");
    s.Bind(1, state);
    std::vector<StateId> out;
    StateId last_parent{};
    while (s.Step()) {
      out.push_back(s.State(0));
      last_parent = s.State(1);
    }
    if (!out.empty() && last_parent.value != 0)
      throw DatabaseError(FailureKind::kDamaged,
                          "The state tree is damaged: state " + std::to_string(out.back().value) +
                              " names the parent state " + std::to_string(last_parent.value) +
                              ", which does not exist or is not older than it (run check)");
    return out;
  }
  std::int64_t CountRows(StateId top, StateId since) override {
    static const std::string sql =
        "WITH RECURSIVE chain (id, parent) AS ("
        " SELECT id, parent FROM qm_states WHERE id = ?1 AND id <> ?2"
        " UNION ALL SELECT s.id, s.parent FROM qm_states s"
        " JOIN chain c ON s.id = c.parent AND s.id < c.id WHERE s.id <> ?2)"
        " SELECT COUNT(*) FROM (" +
        OnBoth("SELECT e.class_id, e.oid FROM {entries} e JOIN chain c ON e.state_id = c.id", " UNION ") + ")";
    auto s = db_.Prepare(sql.c_str());
    s.Bind(1, top).Bind(2, since);
    return s.Step() ? s.Int(0) : 0;
  }
  std::vector<std::pair<StateId, StateId>> AllStates() override {
    auto s = db_.Prepare("SELECT id, parent FROM qm_states ORDER BY id");
    std::vector<std::pair<StateId, StateId>> out;
    while (s.Step()) out.emplace_back(s.State(0), s.State(1));
    return out;
  }

  std::vector<Revision> InsertImages(const std::vector<NewImage>& images) override {
    std::vector<Revision> revs;
    revs.reserve(images.size());
    for (const NewImage& image : images) {
      auto s = db_.Prepare("INSERT INTO qm_images (class_id, oid, prev, content) VALUES (?1, ?2, ?3, ?4)");
      s.Bind(1, image.class_id).Bind(2, image.oid).Bind(3, image.prev);
      if (image.content) s.BindBlob(4, *image.content); else s.BindNull(4);
      s.Run();
      revs.emplace_back(db_.LastInsertId());
    }
    return revs;
  }
  std::optional<StoredImage> Image(Revision rev) override {
    auto s = db_.Prepare("SELECT rev, class_id, oid, prev, content FROM qm_images WHERE rev = ?1");
    s.Bind(1, rev);
    if (!s.Step()) return std::nullopt;
    return ReadImage(s);
  }

  void PutEntries(StateId state, const std::vector<StateEntry>& entries) override {
    if (entries.empty()) return;
    // Many rows per statement: one execution per row would pay for opening
    // and closing the statement's cursors on the table and its index each
    // time, which costs about as much as inserting the row.
    const auto sql = [](std::size_t rows) {
      std::string out = "INSERT INTO {entries} (state_id, class_id, oid, rev) VALUES ";
      for (std::size_t i = 0; i < rows; ++i) out += i ? ",(?1,?,?,?)" : "(?1,?,?,?)";
      return EntrySql(out + " ON CONFLICT (state_id, class_id, oid) DO UPDATE SET rev = excluded.rev");
    };
    static const EntrySql one = sql(1), many = sql(kManySlots);
    // The entries name distinct rows: as many of them make a large state.
    const bool large = static_cast<std::int64_t>(entries.size()) >= kSqliteBulkEntries;
    AddEntries(state, large, [&](EntryTable table) {
      std::size_t at = 0;
      for (; entries.size() - at >= kManySlots; at += kManySlots) {
        auto s = db_.Prepare(many.In(table));
        s.Bind(1, state);
        for (std::size_t i = 0; i < kManySlots; ++i) BindEntry(s, static_cast<int>(3 * i + 2), entries[at + i]);
        s.Run();
      }
      for (; at < entries.size(); ++at) BindEntry(db_.Prepare(one.In(table)).Bind(1, state), 2, entries[at]).Run();
    });
  }
  void ForEachImage(const std::vector<Revision>& revs, const std::function<void(StoredImage&&)>& fn) override {
    const auto sql = [](std::size_t slots) {
      return "SELECT rev, class_id, oid, prev, content FROM qm_images WHERE rev IN (" + Placeholders(slots, 1) + ")";
    };
    static const std::string few = sql(kFewSlots), many = sql(kManySlots);
    for (std::size_t at = 0; at < revs.size();) {
      const std::size_t slots = SlotsFor(revs.size() - at);
      auto s = db_.Prepare((slots == kFewSlots ? few : many).c_str());
      // Slots past the end stay null and match nothing.
      for (std::size_t i = 0; i < slots && at + i < revs.size(); ++i) s.Bind(static_cast<int>(i + 1), revs[at + i]);
      while (s.Step()) fn(ReadImage(s));
      at += slots;
    }
  }
  void ForEachEntryOfRows(const std::vector<std::pair<std::int32_t, std::int32_t>>& rows,
                          const std::function<void(std::int32_t, std::int32_t, const RowEntry&)>& fn) override {
    // A join with the rows as constants searches the key once per row; an
    // IN over row values would scan the table.
    const auto sql = [](std::size_t slots) {
      return "WITH k (class_id, oid) AS (VALUES " + Placeholders(slots, 2) + ") " +
             OnBoth("SELECT e.class_id, e.oid, e.state_id, e.rev FROM k "
                    "JOIN {entries} e ON e.class_id = k.class_id AND e.oid = k.oid");
    };
    static const std::string few = sql(kFewSlots), many = sql(kManySlots);
    for (std::size_t at = 0; at < rows.size();) {
      const std::size_t slots = SlotsFor(rows.size() - at);
      auto s = db_.Prepare((slots == kFewSlots ? few : many).c_str());
      for (std::size_t i = 0; i < slots && at + i < rows.size(); ++i) {
        const int slot = static_cast<int>(2 * i + 1);
        s.Bind(slot, rows[at + i].first).Bind(slot + 1, rows[at + i].second);
      }
      while (s.Step())
        fn(static_cast<std::int32_t>(s.Int(0)), static_cast<std::int32_t>(s.Int(1)), RowEntry{s.State(2), s.Rev(3)});
      at += slots;
    }
  }
  std::vector<RowEntry> RowEntries(std::int32_t class_id, std::int32_t oid) override {
    static const std::string sql = OnBoth("SELECT state_id, rev FROM {entries} WHERE class_id = ?1 AND oid = ?2");
    auto s = db_.Prepare(sql.c_str());
    s.Bind(1, class_id).Bind(2, oid);
    std::vector<RowEntry> out;
    while (s.Step()) out.push_back({s.State(0), s.Rev(1)});
    return out;
  }
  void ForEachImageOfState(StateId state, const std::function<void(const StoredImage&)>& fn) override {
    static const std::string sql = OnBoth(
        "SELECT i.rev, i.class_id, i.oid, i.prev, i.content FROM {entries} e "
        "JOIN qm_images i ON i.rev = e.rev WHERE e.state_id = ?1");
    auto s = db_.Prepare(sql.c_str());
    s.Bind(1, state);
    while (s.Step()) fn(ReadImage(s));
  }
  std::optional<std::vector<StateEntry>> SmallStateEntries(StateId state, std::size_t limit) override {
    // A large state (a base of a million rows) is told by stepping over the
    // index alone, without reading its entries.
    static const std::string beyond_sql = "SELECT 1 FROM (" + kEntriesOfState + ") LIMIT 1 OFFSET ?2";
    auto beyond = db_.Prepare(beyond_sql.c_str());
    beyond.Bind(1, state).Bind(2, static_cast<std::int64_t>(limit));
    if (beyond.Step()) return std::nullopt;
    static const std::string sql = kEntriesOfState + " LIMIT ?2";
    auto s = db_.Prepare(sql.c_str());
    s.Bind(1, state).Bind(2, static_cast<std::int64_t>(limit) + 1);
    std::vector<StateEntry> out;
    while (s.Step()) {
      if (out.size() == limit) return std::nullopt;
      out.push_back({static_cast<std::int32_t>(s.Int(0)), static_cast<std::int32_t>(s.Int(1)), s.Rev(2)});
    }
    return out;
  }
  void CopyEntries(const std::vector<StateId>& from, StateId into) override {
    // The WHERE clause keeps ON CONFLICT from being read as part of a join.
    static const EntrySql copy(
        "INSERT INTO {entries} (state_id, class_id, oid, rev) "
        "SELECT ?2, class_id, oid, rev FROM (" + kEntriesOfState + ") WHERE true "
        "ON CONFLICT (state_id, class_id, oid) DO UPDATE SET rev = excluded.rev");
    // One pass of AddEntries for all of them: it counts what into holds,
    // which a pass per state would do once for every state folded.
    const bool large = std::any_of(from.begin(), from.end(), [&](StateId state) { return InBulk(state); });
    AddEntries(into, large, [&](EntryTable table) {
      for (StateId state : from) db_.Prepare(copy.In(table)).Bind(1, state).Bind(2, into).Run();
    });
  }
  void ForEachClassEntry(std::int32_t class_id,
                         const std::function<bool(std::int32_t, const RowEntry&)>& fn) override {
    // Both tables are in row order: the two are merged, not sorted.
    static const std::string sql = OnBoth(
        "SELECT e.oid, e.state_id, e.rev, i.content IS NULL FROM {entries} e "
        "JOIN qm_images i ON i.rev = e.rev WHERE e.class_id = ?1") + " ORDER BY 1";
    auto s = db_.Prepare(sql.c_str());
    s.Bind(1, class_id);
    while (s.Step() && fn(static_cast<std::int32_t>(s.Int(0)), RowEntry{s.State(1), s.Rev(2), s.Int(3) != 0})) {
    }
  }
  std::vector<std::string> DanglingEntries() override {
    static const std::string sql = OnBoth(
        "SELECT e.state_id, e.class_id, e.oid, e.rev FROM {entries} e "
        "LEFT JOIN qm_images i ON i.rev = e.rev "
        "WHERE i.rev IS NULL OR i.class_id <> e.class_id OR i.oid <> e.oid");
    auto s = db_.Prepare(sql.c_str());
    std::vector<std::string> out;
    while (s.Step())
      out.push_back("State " + std::to_string(s.Int(0)) + " names image " + std::to_string(s.Int(3)) +
                    " for object ID " + std::to_string(s.Int(2)) + " of class " + std::to_string(s.Int(1)) +
                    ", which does not exist or belongs to another row");
    return out;
  }

  void PutKeys(const std::vector<KeyEntry>& keys) override {
    for (const KeyEntry& k : keys)
      db_.Prepare("INSERT INTO qm_keys (class_id, field, key, rev) VALUES (?1, ?2, ?3, ?4)")
          .Bind(1, k.class_id).Bind(2, k.field).BindBlob(3, k.key).Bind(4, k.rev).Run();
  }
  std::vector<StoredImage> ImagesWithKey(std::int32_t class_id, const std::string& field,
                                         const std::string& key) override {
    auto s = db_.Prepare(
        "SELECT i.rev, i.class_id, i.oid, i.prev, i.content FROM qm_keys k "
        "JOIN qm_images i ON i.rev = k.rev "
        "WHERE k.class_id = ?1 AND k.field = ?2 AND k.key = ?3");
    s.Bind(1, class_id).Bind(2, field).BindBlob(3, key);
    std::vector<StoredImage> out;
    while (s.Step()) out.push_back(ReadImage(s));
    return out;
  }
  void PutShapeBoxes(const std::vector<ShapeBox>& boxes) override {
    std::map<std::int32_t, ShapeArea> extents;
    for (const ShapeBox& box : boxes) {
      db_.Prepare("INSERT INTO qm_shape_boxes VALUES (?1, ?2, ?2, ?3, ?4, ?5, ?6, ?7, ?3, ?4, ?5, ?6)")
          .Bind(1, box.rev).Bind(2, box.class_id)
          .Bind(3, box.box.xmin).Bind(4, box.box.xmax).Bind(5, box.box.ymin).Bind(6, box.box.ymax)
          .Bind(7, box.oid)
          .Run();
      auto [at, added] = extents.try_emplace(box.class_id, box.box);
      if (added) continue;
      at->second = {std::min(at->second.xmin, box.box.xmin), std::min(at->second.ymin, box.box.ymin),
                    std::max(at->second.xmax, box.box.xmax), std::max(at->second.ymax, box.box.ymax)};
    }
    for (const auto& [class_id, extent] : extents)
      db_.Prepare("INSERT INTO qm_shape_extents (class_id, xmin, ymin, xmax, ymax) VALUES (?1, ?2, ?3, ?4, ?5) "
                  "ON CONFLICT (class_id) DO UPDATE SET xmin = min(xmin, excluded.xmin), "
                  "ymin = min(ymin, excluded.ymin), xmax = max(xmax, excluded.xmax), ymax = max(ymax, excluded.ymax)")
          .Bind(1, class_id).Bind(2, extent.xmin).Bind(3, extent.ymin).Bind(4, extent.xmax).Bind(5, extent.ymax)
          .Run();
  }
  void PutSharedShapeBoxes(const std::vector<std::pair<Revision, Revision>>& images_and_prevs) override {
    for (const auto& [rev, prev] : images_and_prevs)
      db_.Prepare("INSERT INTO qm_shared_shape_boxes (rev, box_rev) "
                  "VALUES (?1, COALESCE((SELECT box_rev FROM qm_shared_shape_boxes WHERE rev = ?2), ?2))")
          .Bind(1, rev).Bind(2, prev)
          .Run();
  }
  void ForEachImageInArea(std::int32_t class_id, const ShapeArea& area,
                          const std::function<void(std::int32_t oid, Revision rev)>& fn) override {
    // The tree's corners narrow the search; the exact ones decide.
    auto s = db_.Prepare(
        "WITH found (row_oid, rev) AS (SELECT row_oid, rev FROM qm_shape_boxes "
        "WHERE class_lo <= ?1 AND class_hi >= ?1 AND x_lo <= ?4 AND x_hi >= ?2 AND y_lo <= ?5 AND y_hi >= ?3 "
        "AND xmin <= ?4 AND xmax >= ?2 AND ymin <= ?5 AND ymax >= ?3) "
        "SELECT row_oid, rev FROM found UNION ALL "
        "SELECT f.row_oid, s.rev FROM found f JOIN qm_shared_shape_boxes s ON s.box_rev = f.rev");
    s.Bind(1, class_id).Bind(2, area.xmin).Bind(3, area.ymin).Bind(4, area.xmax).Bind(5, area.ymax);
    while (s.Step()) fn(static_cast<std::int32_t>(s.Int(0)), s.Rev(1));
  }
  std::optional<ShapeArea> ShapeExtent(std::int32_t class_id) override {
    auto s = db_.Prepare("SELECT xmin, ymin, xmax, ymax FROM qm_shape_extents WHERE class_id = ?1");
    s.Bind(1, class_id);
    if (!s.Step()) return std::nullopt;
    return ShapeArea{s.Real(0), s.Real(1), s.Real(2), s.Real(3)};
  }
  void ForEachImageOfClass(std::int32_t class_id, const std::function<void(const StoredImage&)>& fn) override {
    auto s = db_.Prepare("SELECT rev, class_id, oid, prev, content FROM qm_images WHERE class_id = ?1");
    s.Bind(1, class_id);
    while (s.Step()) fn(ReadImage(s));
  }
  void ForEachImageWithShapeBox(
      std::int32_t class_id,
      const std::function<void(const StoredImage&, const std::optional<ShapeArea>&)>& fn) override {
    auto s = db_.Prepare(
        "SELECT i.rev, i.class_id, i.oid, i.prev, i.content, b.xmin, b.ymin, b.xmax, b.ymax FROM qm_images i "
        "LEFT JOIN qm_shared_shape_boxes s ON s.rev = i.rev "
        "LEFT JOIN qm_shape_boxes b ON b.rev = coalesce(s.box_rev, i.rev) AND b.class_lo = i.class_id "
        "AND b.row_oid = i.oid "
        "WHERE i.class_id = ?1 AND i.content IS NOT NULL");
    s.Bind(1, class_id);
    while (s.Step()) {
      std::optional<ShapeArea> box;
      if (!s.IsNull(5)) box = ShapeArea{s.Real(5), s.Real(6), s.Real(7), s.Real(8)};
      fn(ReadImage(s), box);
    }
  }

  // The marks between connections (see sqlite_locks.h), by the versions'
  // sequence numbers.
  void MarkSession(const std::string& version, bool open) override {
    if (!open) return locks_.UnmarkSession(version);
    if (auto seq = VersionSeq(version)) locks_.MarkSession(version, *seq);
  }
  bool EditedElsewhere(const std::string& version) override {
    auto seq = VersionSeq(version);
    return seq && locks_.SessionMarkedElsewhere(*seq);
  }
  bool MarkRun(const std::string& version, bool hold) override {
    if (!hold) {
      locks_.UnmarkRun(version);
      return true;
    }
    if (locks_.RunMarked(version)) return true;
    auto seq = VersionSeq(version);
    return seq && locks_.MarkRun(version, *seq);
  }
  bool RunMarkedElsewhere(const std::string& version) override {
    if (locks_.RunMarked(version)) return false;
    auto seq = VersionSeq(version);
    return seq && locks_.RunMarkedElsewhere(*seq);
  }

  std::int64_t Holder() override { return locks_.holder(); }
  void RecordPrivateState(StateId state) override {
    db_.Prepare("INSERT OR REPLACE INTO qm_private_states (state, holder) VALUES (?1, ?2)")
        .Bind(1, state).Bind(2, locks_.holder()).Run();
  }
  void ForgetPrivateState(StateId state) override {
    db_.Prepare("DELETE FROM qm_private_states WHERE state = ?1").Bind(1, state).Run();
  }
  std::vector<std::int64_t> PrivateStateHolders() override {
    auto s = db_.Prepare("SELECT DISTINCT holder FROM qm_private_states");
    std::vector<std::int64_t> out;
    while (s.Step()) out.push_back(s.Int(0));
    return out;
  }
  std::vector<StateId> PrivateStatesOf(std::int64_t holder) override {
    auto s = db_.Prepare("SELECT state FROM qm_private_states WHERE holder = ?1 ORDER BY state");
    s.Bind(1, holder);
    std::vector<StateId> out;
    while (s.Step()) out.push_back(s.State(0));
    return out;
  }
  bool HolderAlive(std::int64_t holder) override { return locks_.HolderAlive(holder); }
  bool OthersConnected() override { return locks_.OthersConnected(); }

  std::vector<StateId> ReachableStates(StateId lowest) override {
    auto s = db_.Prepare(
        "WITH RECURSIVE reach (id) AS ("
        " SELECT head FROM qm_versions WHERE head >= ?1"
        " UNION SELECT s.parent FROM qm_states s JOIN reach r ON s.id = r.id"
        " WHERE s.parent >= ?1 AND s.parent < s.id)"
        " SELECT id FROM reach");
    s.Bind(1, lowest);
    std::vector<StateId> out;
    while (s.Step()) out.push_back(s.State(0));
    return out;
  }
  std::vector<StateEntry> DeleteStates(const std::vector<StateId>& states) override {
    // Statements in the process are cheap: a state at a time.
    std::vector<StateEntry> held;
    for (StateId state : states) {
      auto entries = db_.Prepare(kEntriesOfState.c_str());
      entries.Bind(1, state);
      while (entries.Step())
        held.push_back({static_cast<std::int32_t>(entries.Int(0)), static_cast<std::int32_t>(entries.Int(1)),
                        entries.Rev(2)});
      db_.Prepare("DELETE FROM qm_entries WHERE state_id = ?1").Bind(1, state).Run();
      db_.Prepare("DELETE FROM qm_bulk_entries WHERE state_id = ?1").Bind(1, state).Run();
      db_.Prepare("DELETE FROM qm_states WHERE id = ?1").Bind(1, state).Run();
      db_.Prepare("DELETE FROM qm_private_states WHERE state = ?1").Bind(1, state).Run();
    }
    return held;
  }
  std::vector<ImageSize> ImagesNotInUse() override {
    static const std::string sql =
        "WITH RECURSIVE used (rev) AS (" + OnBoth("SELECT rev FROM {entries}", " UNION ") +
        " UNION SELECT i.prev FROM qm_images i JOIN used u ON i.rev = u.rev WHERE i.prev <> 0)"
        " SELECT rev, class_id, oid, COALESCE(LENGTH(content), 0) FROM qm_images"
        " WHERE rev NOT IN (SELECT rev FROM used) ORDER BY rev";
    auto s = db_.Prepare(sql.c_str());
    return ReadImageSizes(s);
  }
  void DeleteImages(const std::vector<Revision>& revs) override {
    std::string list = "[";
    for (Revision rev : revs) list += (list.size() > 1 ? "," : "") + std::to_string(rev.value);
    list += "]";
    db_.Prepare("DELETE FROM qm_images WHERE rev IN (SELECT value FROM json_each(?1))").Bind(1, list).Run();
    db_.Prepare("DELETE FROM qm_shape_boxes WHERE rev IN (SELECT value FROM json_each(?1))").Bind(1, list).Run();
    db_.Prepare("DELETE FROM qm_shared_shape_boxes WHERE rev IN (SELECT value FROM json_each(?1))").Bind(1, list).Run();
  }
  void DeleteKey(std::int32_t class_id, const std::string& field, const std::string& key, Revision rev) override {
    db_.Prepare("DELETE FROM qm_keys WHERE class_id = ?1 AND field = ?2 AND key = ?3 AND rev = ?4")
        .Bind(1, class_id).Bind(2, field).BindBlob(3, key).Bind(4, rev).Run();
  }
  // The file belongs to whoever may write it: a vacuum that fails (the
  // disk is full) is answered as the file left as it was.
  std::vector<UncompactedTable> GiveBackSpace(bool compact) override {
    std::vector<UncompactedTable> uncompacted;
    if (in_write_) return uncompacted;
    if (compact) {
      if (db_.ExecResult("VACUUM") != SQLITE_OK) uncompacted.push_back({path_, "", db_.LastError()});
    } else {
      // Truncating costs a checkpoint and a sync; a log no larger than its
      // limit is what every restart of the log leaves anyway.
      struct stat st{};
      if (::stat((path_ + "-wal").c_str(), &st) != 0 || st.st_size <= kWalSizeLimit) return uncompacted;
    }
    db_.ExecResult("PRAGMA wal_checkpoint(TRUNCATE)");
    return uncompacted;
  }
  std::vector<std::string> IntegrityProblems() override {
    auto s = db_.Prepare("PRAGMA integrity_check(20)");
    std::vector<std::string> out;
    while (s.Step())
      if (std::string line = s.Text(0); line != "ok") out.push_back("SQLite's integrity check: " + line);
    // A row's look-up takes its entries from both tables as they come, so
    // one state's entries must be in one of them.
    auto split = db_.Prepare(
        "SELECT id FROM qm_states s WHERE EXISTS (SELECT 1 FROM qm_entries e WHERE e.state_id = s.id) "
        "AND EXISTS (SELECT 1 FROM qm_bulk_entries b WHERE b.state_id = s.id) ORDER BY id");
    while (split.Step())
      out.push_back("State " + std::to_string(split.Int(0)) +
                    " has entries in both qm_entries and qm_bulk_entries; each state's entries belong in one");
    return out;
  }

  void CreateCounter(std::int32_t class_id) override {
    db_.Prepare("INSERT INTO qm_counters (class_id, next_oid) VALUES (?1, 1)").Bind(1, class_id).Run();
  }
  std::int32_t ReserveObjectIDs(std::int32_t class_id, std::int32_t count) override {
    std::int64_t first = 0;
    InWriteTransaction(*this, [&] {
      auto s = db_.Prepare("SELECT next_oid FROM qm_counters WHERE class_id = ?1");
      s.Bind(1, class_id);
      if (!s.Step()) throw PlatformError("No object-ID counter for class " + std::to_string(class_id));
      first = s.Int(0);
      if (first + count > 2147483647LL)
        throw PlatformError("The class " + std::to_string(class_id) + " has used up its object IDs");
      db_.Prepare("UPDATE qm_counters SET next_oid = ?2 WHERE class_id = ?1")
          .Bind(1, class_id).Bind(2, first + count).Run();
    });
    return static_cast<std::int32_t>(first);
  }
  void ReleaseObjectIDs(std::int32_t class_id, std::int32_t from, std::int32_t end) override {
    db_.Prepare("UPDATE qm_counters SET next_oid = ?2 WHERE class_id = ?1 AND next_oid = ?3")
        .Bind(1, class_id).Bind(2, from).Bind(3, end).Run();
  }
  std::vector<CounterCheck> Counters() override {
    auto s = db_.Prepare(
        "SELECT c.class_id, c.next_oid, (SELECT MAX(i.oid) FROM qm_images i "
        "WHERE i.class_id = c.class_id) FROM qm_counters c ORDER BY c.class_id");
    std::vector<CounterCheck> out;
    while (s.Step())
      out.push_back({static_cast<std::int32_t>(s.Int(0)), s.Int(1), s.IsNull(2) ? 0 : s.Int(2)});
    return out;
  }

 private:
  // The rows or values one bulk read binds per statement: a statement for a
  // few, so a small read does not carry hundreds of empty slots, and one for
  // many.
  static constexpr std::size_t kFewSlots = 16;
  static constexpr std::size_t kManySlots = 256;
  static std::size_t SlotsFor(std::size_t remaining) { return remaining <= kFewSlots ? kFewSlots : kManySlots; }
  // "?,?,..." for count values of width 1, or "(?,?),(?,?),..." of width 2.
  static std::string Placeholders(std::size_t count, int width) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
      if (i) out += ",";
      out += width == 1 ? "?" : "(?,?)";
    }
    return out;
  }

  bool InBulk(StateId state) {
    return db_.Prepare("SELECT 1 FROM qm_bulk_entries WHERE state_id = ?1 LIMIT 1").Bind(1, state).Step();
  }
  // How many entries state has in qm_entries, counted up to kSqliteBulkEntries.
  std::int64_t VersionedEntriesUpToBulk(StateId state) {
    auto s = db_.Prepare("SELECT COUNT(*) FROM (SELECT 1 FROM qm_entries WHERE state_id = ?1 LIMIT ?2)");
    s.Bind(1, state).Bind(2, kSqliteBulkEntries);
    return s.Step() ? s.Int(0) : 0;
  }

  // Runs write, which adds or replaces entries of state in the table it is
  // handed: the one that holds the state's entries, or for a state without
  // any, the bulk table when the write makes it large. A state in qm_entries
  // that the write makes large moves to the bulk table after it; one that
  // was large before (a file made before the bulk table) stays where it is.
  void AddEntries(StateId state, bool large, const std::function<void(EntryTable)>& write) {
    if (InBulk(state)) return write(EntryTable::kBulk);
    const std::int64_t before = VersionedEntriesUpToBulk(state);
    if (before == 0 && large) return write(EntryTable::kBulk);
    write(EntryTable::kVersioned);
    if (before >= kSqliteBulkEntries || VersionedEntriesUpToBulk(state) < kSqliteBulkEntries) return;
    db_.Prepare(
        "INSERT INTO qm_bulk_entries (state_id, class_id, oid, rev) "
        "SELECT state_id, class_id, oid, rev FROM qm_entries WHERE state_id = ?1")
        .Bind(1, state).Run();
    db_.Prepare("DELETE FROM qm_entries WHERE state_id = ?1").Bind(1, state).Run();
  }

  static VersionRecordRow ReadVersion(const SqliteStatement& s) {
    return {s.Text(0), s.IsNull(1) ? "" : s.Text(1), s.State(2), s.Int(3), s.Text(4), s.Text(5)};
  }
  static std::vector<ImageSize> ReadImageSizes(SqliteStatement& s) {
    std::vector<ImageSize> out;
    while (s.Step())
      out.push_back({s.Rev(0), static_cast<std::int32_t>(s.Int(1)), static_cast<std::int32_t>(s.Int(2)), s.Int(3)});
    return out;
  }
  // Binds an entry's class ID, object ID and revision from slot on.
  static SqliteStatement& BindEntry(SqliteStatement& s, int slot, const StateEntry& e) {
    return s.Bind(slot, e.class_id).Bind(slot + 1, e.oid).Bind(slot + 2, e.rev);
  }
  static StoredImage ReadImage(const SqliteStatement& s) {
    StoredImage image{s.Rev(0), static_cast<std::int32_t>(s.Int(1)), static_cast<std::int32_t>(s.Int(2)),
                      s.Rev(3), std::nullopt};
    if (!s.IsNull(4)) image.content = s.Text(4);
    return image;
  }

  std::optional<std::int64_t> VersionSeq(const std::string& name) {
    auto s = db_.Prepare("SELECT seq FROM qm_versions WHERE name = ?1");
    s.Bind(1, name);
    if (s.Step()) return s.Int(0);
    return std::nullopt;
  }

  void Close() {
    locks_.Close();
    db_.Close();
  }

  std::string path_;
  SqliteConnection db_;
  SqliteLocks locks_;
  bool in_write_ = false;
};

}  // namespace

std::unique_ptr<Storage> OpenSqliteStorage(const std::string& path, bool create) {
  return std::make_unique<SqliteStorage>(path, create);
}

}  // namespace geodb

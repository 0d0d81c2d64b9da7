// The SQLite backend: one database file in WAL mode. Every write runs in a
// BEGIN IMMEDIATE transaction; a busy timeout lets two processes share the
// file. Only fixed table names appear in SQL; every value is bound.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <string>

#include "geodb/failure.h"
#include "geodb/storage/sqlite/sqlite_storage.h"
#include "geodb/storage/transactions.h"
#include "quillmark/platform/object.h"

namespace geodb {

using quillmark::platform::PlatformError;

namespace {

constexpr int kBusyTimeoutMs = 15000;
// Where the run marks start in the side file of session marks.
constexpr std::int64_t kRunMarkBase = std::int64_t{1} << 40;

constexpr const char* kCreatePrivateStates =
    "CREATE TABLE qm_private_states (state INTEGER PRIMARY KEY, holder INTEGER NOT NULL)";
constexpr const char* kCreatePrivateStatesIndex = "CREATE INDEX qm_private_states_holder ON qm_private_states (holder)";

// The state entries live in two tables of the same columns, each stored in
// the order of its rows (a row's look-up reads one stretch) with an index by
// state. A state that has kBulkEntries entries or more (a load or an import:
// a base) has them in qm_bulk_entries; every other state (what versions
// write: edit operations, saves, reconcile results) in qm_entries. So a
// version's write changes pages of a tree sized by the versioned edits, not
// a page per entry spread over a tree as large as the base, and its commit
// copies as few pages to the log. A state's entries are all in one of the
// two tables; a row's look-up searches both.
constexpr std::int64_t kBulkEntries = 1 << 16;
constexpr const char* kCreateBulkEntries =
    "CREATE TABLE qm_bulk_entries (class_id INTEGER NOT NULL, oid INTEGER NOT NULL, "
    "state_id INTEGER NOT NULL, rev INTEGER NOT NULL, PRIMARY KEY (class_id, oid, state_id)) WITHOUT ROWID";
constexpr const char* kCreateBulkEntriesIndex = "CREATE INDEX qm_bulk_entries_state ON qm_bulk_entries (state_id, rev)";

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
    // index by state (see kBulkEntries). Files made before this layout have
    // a rowid table with two indexes instead; every statement here reads and
    // writes both layouts alike.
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
};

// The versions' history, made with the first record (files made before it
// was kept have none).
const char* const kSqliteHistoryTables[] = {
    "CREATE TABLE IF NOT EXISTS qm_history (seq INTEGER PRIMARY KEY AUTOINCREMENT, version TEXT NOT NULL, "
    "state INTEGER NOT NULL, kind TEXT NOT NULL, label TEXT NOT NULL, author TEXT NOT NULL, "
    "saved_at TEXT NOT NULL, row_count INTEGER NOT NULL, acted_by TEXT NOT NULL DEFAULT '')",
    "CREATE INDEX IF NOT EXISTS qm_history_version ON qm_history (version, seq)",
};

// The mark of our files in the SQLite header ("QMGD"), so another
// program's SQLite file (a GeoPackage has its own) is never taken for one.
constexpr std::int64_t kApplicationId = 0x514D4744;

// The bytes of the side file that hold the connections' holder locks: one
// per open connection, at kHolderBase plus its holder number, far above the
// bytes of the session marks and of the run marks.
constexpr std::int64_t kHolderBase = std::int64_t{1} << 41;
constexpr std::int64_t kHolderRange = std::int64_t{1} << 39;

// The write-ahead log is cut back to this size whenever it starts over, so
// one large transaction does not keep its disk space for good.
constexpr int kWalSizeLimit = 4 << 20;

// The kind of a failed SQLite call's result code (extended codes are off).
FailureKind KindOfResult(int rc) {
  switch (rc) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return FailureKind::kBusy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return FailureKind::kDamaged;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return FailureKind::kAccessRefused;
    default: return FailureKind::kOther;
  }
}

// The failure of a SQLite call: busy, or the library's own message.
[[noreturn]] void ThrowResult(int rc, const std::string& message) {
  const FailureKind kind = KindOfResult(rc);
  if (kind == FailureKind::kBusy)
    throw DatabaseError(kind, "The database is busy: another editor holds its write lock");
  throw DatabaseError(kind, "Database error: " + message);
}

// The name SQLite is given for a path: always absolute, so it is a file of
// that name and never read as a URI ("file:...") or a special name. Names
// SQLite would not take for a file are refused.
std::string FileForSqlite(const std::string& path) {
  if (path.empty()) throw PlatformError("No database file was named: give the path of a file");
  if (path == ":memory:" || path.starts_with("file:"))
    throw PlatformError(path + " is not a file path (SQLite reads it as a URI or an in-memory database): "
                        "give the path of a file, such as ./" + path);
  return std::filesystem::absolute(path).lexically_normal().string();
}

// Makes the new, empty database file, failing when anything is there: the
// file itself, or a journal SQLite would apply to it.
void CreateEmptyFile(const std::string& path, const std::string& file) {
  for (const char* suffix : {"-wal", "-journal"}) {
    struct stat st{};
    if (::lstat((file + suffix).c_str(), &st) == 0)
      throw PlatformError("Cannot create a database at " + path + ": a file " + path + suffix + " is already there");
  }
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) throw PlatformError("Cannot create a database at " + path + ": a file is already there");
    throw PlatformError("Cannot create a database at " + path + ": " + std::strerror(errno));
  }
  ::close(fd);
}

class SqliteStorage;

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

// A cached prepared statement, reset and cleared for each use.
class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  ~Statement() { sqlite3_reset(stmt_); }
  Statement& Bind(int i, std::int64_t v) {
    Check(sqlite3_bind_int64(stmt_, i, v));
    return *this;
  }
  Statement& Bind(int i, const std::string& v) {
    Check(sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Statement& BindBlob(int i, std::string_view v) {
    Check(sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    return *this;
  }
  template <class Tag>
  Statement& Bind(int i, Id<Tag> id) {
    return Bind(i, id.value);
  }
  Statement& BindNull(int i) {
    Check(sqlite3_bind_null(stmt_, i));
    return *this;
  }
  // True while a row is available.
  bool Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Fail(rc);
  }
  void Run() {
    while (Step()) {
    }
  }
  std::int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
  StateId State(int col) const { return StateId(Int(col)); }
  Revision Rev(int col) const { return Revision(Int(col)); }
  bool IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  std::string Text(int col) const {
    const void* p = sqlite3_column_blob(stmt_, col);
    int n = sqlite3_column_bytes(stmt_, col);
    return p ? std::string(static_cast<const char*>(p), n) : std::string();
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) Fail(rc);
  }
  [[noreturn]] void Fail(int rc) { ThrowResult(rc, sqlite3_errmsg(db_)); }
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

class SqliteStorage final : public Storage {
 public:
  SqliteStorage(const std::string& path, bool create) : path_(path) {
    const std::string file = FileForSqlite(path);
    if (create) {
      CreateEmptyFile(path, file);
    } else {
      struct stat st{};
      if (::stat(file.c_str(), &st) != 0)
        throw DatabaseError(FailureKind::kNotFound, "There is no database at " + path);
      if (!S_ISREG(st.st_mode)) throw DatabaseError(FailureKind::kBadInput, path + " is not a database file");
    }
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      db_ = nullptr;
      if (create) ::unlink(file.c_str());
      throw PlatformError("Cannot open the database at " + path + ": " + message);
    }
    sqlite3_extended_result_codes(db_, 0);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    try {
      // Another program's file is left exactly as it was: nothing is
      // written (not even the journal mode) before it is known to be ours.
      if (!create && !IsOurs()) throw DatabaseError(FailureKind::kBadInput, path + " is not a Quillmark database");
      Exec("PRAGMA journal_mode=WAL");
      Exec("PRAGMA synchronous=NORMAL");
      // Row lookups touch a few index pages each: a cache that holds the
      // upper levels of the indexes keeps that cost flat as tables grow.
      // The file is read, not mapped, so a pass over a large table (an
      // import or export) keeps no more than this cache in memory.
      Exec("PRAGMA cache_size=-16384");
      // A checkpoint copies every page of the WAL into the file and syncs
      // it. One command commits several times (a save, a reconcile, a post)
      // and rewrites many of the same index pages each time; checkpointing
      // every 10000 pages (about 40 MB) instead of 1000 copies such a page
      // once instead of once per commit.
      Exec("PRAGMA wal_autocheckpoint=10000");
      Exec("PRAGMA mmap_size=0");
      Exec(("PRAGMA journal_size_limit=" + std::to_string(kWalSizeLimit)).c_str());
      if (create) {
        BeginWrite();
        Exec(("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str());
        for (const char* sql : kCreateTables) Exec(sql);
        Commit();
      } else if (MissesAddedTable()) {
        BeginWrite();
        for (const auto& [table, statements] : kAddedTables)
          if (!HasTable(table))
            for (const char* sql : statements) Exec(sql);
        Commit();
      }
      TakeHolder();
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
    Exec("BEGIN IMMEDIATE");
    in_write_ = true;
  }
  bool TryBeginWrite() override {
    if (in_write_) throw PlatformError("A write transaction is already open");
    sqlite3_busy_timeout(db_, 0);
    const int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) return false;
    if (rc != SQLITE_OK) ThrowResult(rc, sqlite3_errmsg(db_));
    in_write_ = true;
    return true;
  }
  void Commit() override {
    Exec("COMMIT");
    in_write_ = false;
    Committed();
  }
  void Rollback() override {
    if (!in_write_) return;
    in_write_ = false;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    RolledBack();
  }
  bool InWrite() const override { return in_write_; }
  void BeginRead() override { Exec("BEGIN DEFERRED"); }
  void EndRead() override { sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr); }

  // Format 2: large states keep their entries in qm_bulk_entries, where a
  // build of format 1 would not look for them. Format 3: versions have an
  // owner and an access level, which a build of format 2 would ignore.
  int LayoutFormat() const override { return 3; }
  void TakeOver(int format, const std::string& root_owner) override {
    if (format >= 3) return;
    // Format 1 became 2 by the tables the opening added.
    if (!HasColumn("qm_versions", "owner")) Exec("ALTER TABLE qm_versions ADD COLUMN owner TEXT NOT NULL DEFAULT ''");
    if (!HasColumn("qm_versions", "access"))
      Exec("ALTER TABLE qm_versions ADD COLUMN access TEXT NOT NULL DEFAULT 'public'");
    Prepare("UPDATE qm_versions SET owner = substr(name, 1, instr(name, '.') - 1) "
            "WHERE owner = '' AND instr(name, '.') > 1")
        .Run();
    std::string creator = root_owner;
    if (HasTable("qm_history")) {
      if (!HasColumn("qm_history", "acted_by"))
        Exec("ALTER TABLE qm_history ADD COLUMN acted_by TEXT NOT NULL DEFAULT ''");
      auto s = Prepare(
          "SELECT h.author FROM qm_history h JOIN qm_versions v ON v.name = h.version "
          "WHERE v.parent IS NULL AND h.kind = 'create' AND h.author <> '' ORDER BY h.seq LIMIT 1");
      if (s.Step()) creator = s.Text(0);
    }
    Prepare("UPDATE qm_versions SET owner = ?1 WHERE owner = ''").Bind(1, creator).Run();
  }
  std::optional<std::string> Login() override { return std::nullopt; }
  bool LoginAdministers() override { return false; }
  bool LoginExists(const std::string& /*name*/) override { return true; }
  std::optional<std::string> Meta(const std::string& key) override {
    auto s = Prepare("SELECT value FROM qm_meta WHERE key = ?1");
    s.Bind(1, key);
    if (s.Step()) return s.Text(0);
    return std::nullopt;
  }
  void SetMeta(const std::string& key, const std::string& value) override {
    auto s = Prepare(
        "INSERT INTO qm_meta (key, value) VALUES (?1, ?2) "
        "ON CONFLICT (key) DO UPDATE SET value = excluded.value");
    s.Bind(1, key).Bind(2, value).Run();
  }
  void DeleteMeta(const std::string& key) override {
    Prepare("DELETE FROM qm_meta WHERE key = ?1").Bind(1, key).Run();
  }
  std::vector<std::pair<std::string, std::string>> MetaWithPrefix(const std::string& prefix) override {
    auto s = Prepare("SELECT key, value FROM qm_meta WHERE substr(key, 1, length(?1)) = ?1 ORDER BY key");
    s.Bind(1, prefix);
    std::vector<std::pair<std::string, std::string>> out;
    while (s.Step()) out.emplace_back(s.Text(0), s.Text(1));
    return out;
  }

  std::vector<VersionRecordRow> Versions() override {
    auto s = Prepare("SELECT name, parent, head, seq, owner, access FROM qm_versions ORDER BY seq");
    std::vector<VersionRecordRow> out;
    while (s.Step()) out.push_back(ReadVersion(s));
    return out;
  }
  std::optional<VersionRecordRow> FindVersion(const std::string& name) override {
    auto s = Prepare("SELECT name, parent, head, seq, owner, access FROM qm_versions WHERE name = ?1");
    s.Bind(1, name);
    if (s.Step()) return ReadVersion(s);
    return std::nullopt;
  }
  void InsertVersion(const VersionRecordRow& v) override {
    auto s = Prepare("INSERT INTO qm_versions (name, parent, head, owner, access) VALUES (?1, ?2, ?3, ?4, ?5)");
    s.Bind(1, v.name);
    if (v.parent.empty()) s.BindNull(2); else s.Bind(2, v.parent);
    s.Bind(3, v.head).Bind(4, v.owner).Bind(5, v.access).Run();
  }
  void SetVersionHead(const std::string& name, StateId head) override {
    Prepare("UPDATE qm_versions SET head = ?2 WHERE name = ?1").Bind(1, name).Bind(2, head).Run();
  }
  void SetVersionAccess(const std::string& name, const std::string& access) override {
    Prepare("UPDATE qm_versions SET access = ?2 WHERE name = ?1").Bind(1, name).Bind(2, access).Run();
  }
  void SetVersionOwner(const std::string& name, const std::string& owner) override {
    Prepare("UPDATE qm_versions SET owner = ?2 WHERE name = ?1").Bind(1, name).Bind(2, owner).Run();
  }
  void DeleteVersion(const std::string& name) override {
    Prepare("DELETE FROM qm_versions WHERE name = ?1").Bind(1, name).Run();
    if (HasTable("qm_history")) Prepare("DELETE FROM qm_history WHERE version = ?1").Bind(1, name).Run();
  }

  void AddHistory(const HistoryRecord& r) override {
    for (const char* sql : kSqliteHistoryTables) Exec(sql);
    Prepare(
        "INSERT INTO qm_history (version, state, kind, label, author, saved_at, row_count, acted_by) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
        .Bind(1, r.version).Bind(2, r.state).Bind(3, r.kind).Bind(4, r.label).Bind(5, r.author).Bind(6, r.time)
        .Bind(7, r.rows).Bind(8, r.acted_by).Run();
  }
  std::vector<HistoryRecord> History(const std::string& version) override {
    std::vector<HistoryRecord> out;
    if (!HasTable("qm_history")) return out;
    auto s = Prepare(
        "SELECT version, state, kind, label, author, saved_at, row_count, acted_by FROM qm_history "
        "WHERE version = ?1 ORDER BY seq DESC");
    s.Bind(1, version);
    while (s.Step())
      out.push_back({s.Text(0), s.State(1), s.Text(2), s.Text(3), s.Text(4), s.Text(7), s.Text(5), s.Int(6)});
    return out;
  }

  StateId InsertState(StateId parent) override {
    Prepare("INSERT INTO qm_states (parent) VALUES (?1)").Bind(1, parent).Run();
    return StateId(sqlite3_last_insert_rowid(db_));
  }
  std::vector<StateId> Ancestry(StateId state) override {
    // A state is always younger (a higher ID) than its parent, so the walk
    // goes to lower IDs only: a damaged tree (a cycle, a state that is its
    // own parent) ends it at once, and it is refused below.
    auto s = Prepare(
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
    auto s = Prepare(sql.c_str());
    s.Bind(1, top).Bind(2, since);
    return s.Step() ? s.Int(0) : 0;
  }
  std::vector<std::pair<StateId, StateId>> AllStates() override {
    auto s = Prepare("SELECT id, parent FROM qm_states ORDER BY id");
    std::vector<std::pair<StateId, StateId>> out;
    while (s.Step()) out.emplace_back(s.State(0), s.State(1));
    return out;
  }

  std::vector<Revision> InsertImages(const std::vector<NewImage>& images) override {
    std::vector<Revision> revs;
    revs.reserve(images.size());
    for (const NewImage& image : images) {
      auto s = Prepare("INSERT INTO qm_images (class_id, oid, prev, content) VALUES (?1, ?2, ?3, ?4)");
      s.Bind(1, image.class_id).Bind(2, image.oid).Bind(3, image.prev);
      if (image.content) s.BindBlob(4, *image.content); else s.BindNull(4);
      s.Run();
      revs.emplace_back(sqlite3_last_insert_rowid(db_));
    }
    return revs;
  }
  std::optional<StoredImage> Image(Revision rev) override {
    auto s = Prepare("SELECT rev, class_id, oid, prev, content FROM qm_images WHERE rev = ?1");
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
    const bool large = static_cast<std::int64_t>(entries.size()) >= kBulkEntries;
    AddEntries(state, large, [&](EntryTable table) {
      std::size_t at = 0;
      for (; entries.size() - at >= kManySlots; at += kManySlots) {
        auto s = Prepare(many.In(table));
        s.Bind(1, state);
        for (std::size_t i = 0; i < kManySlots; ++i) BindEntry(s, static_cast<int>(3 * i + 2), entries[at + i]);
        s.Run();
      }
      for (; at < entries.size(); ++at) BindEntry(Prepare(one.In(table)).Bind(1, state), 2, entries[at]).Run();
    });
  }
  void ForEachImage(const std::vector<Revision>& revs, const std::function<void(StoredImage&&)>& fn) override {
    const auto sql = [](std::size_t slots) {
      return "SELECT rev, class_id, oid, prev, content FROM qm_images WHERE rev IN (" + Placeholders(slots, 1) + ")";
    };
    static const std::string few = sql(kFewSlots), many = sql(kManySlots);
    for (std::size_t at = 0; at < revs.size();) {
      const std::size_t slots = SlotsFor(revs.size() - at);
      auto s = Prepare((slots == kFewSlots ? few : many).c_str());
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
      auto s = Prepare((slots == kFewSlots ? few : many).c_str());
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
    auto s = Prepare(sql.c_str());
    s.Bind(1, class_id).Bind(2, oid);
    std::vector<RowEntry> out;
    while (s.Step()) out.push_back({s.State(0), s.Rev(1)});
    return out;
  }
  void ForEachImageOfState(StateId state, const std::function<void(const StoredImage&)>& fn) override {
    static const std::string sql = OnBoth(
        "SELECT i.rev, i.class_id, i.oid, i.prev, i.content FROM {entries} e "
        "JOIN qm_images i ON i.rev = e.rev WHERE e.state_id = ?1");
    auto s = Prepare(sql.c_str());
    s.Bind(1, state);
    while (s.Step()) fn(ReadImage(s));
  }
  std::optional<std::vector<StateEntry>> SmallStateEntries(StateId state, std::size_t limit) override {
    // A large state (a base of a million rows) is told by stepping over the
    // index alone, without reading its entries.
    static const std::string beyond_sql = "SELECT 1 FROM (" + kEntriesOfState + ") LIMIT 1 OFFSET ?2";
    auto beyond = Prepare(beyond_sql.c_str());
    beyond.Bind(1, state).Bind(2, static_cast<std::int64_t>(limit));
    if (beyond.Step()) return std::nullopt;
    static const std::string sql = kEntriesOfState + " LIMIT ?2";
    auto s = Prepare(sql.c_str());
    s.Bind(1, state).Bind(2, static_cast<std::int64_t>(limit) + 1);
    std::vector<StateEntry> out;
    while (s.Step()) {
      if (out.size() == limit) return std::nullopt;
      out.push_back({static_cast<std::int32_t>(s.Int(0)), static_cast<std::int32_t>(s.Int(1)), s.Rev(2)});
    }
    return out;
  }
  void CopyEntries(StateId from, StateId into) override {
    // The WHERE clause keeps ON CONFLICT from being read as part of a join.
    static const EntrySql copy(
        "INSERT INTO {entries} (state_id, class_id, oid, rev) "
        "SELECT ?2, class_id, oid, rev FROM (" + kEntriesOfState + ") WHERE true "
        "ON CONFLICT (state_id, class_id, oid) DO UPDATE SET rev = excluded.rev");
    AddEntries(into, InBulk(from),
               [&](EntryTable table) { Prepare(copy.In(table)).Bind(1, from).Bind(2, into).Run(); });
  }
  void ForEachClassEntry(std::int32_t class_id,
                         const std::function<void(std::int32_t, const RowEntry&)>& fn) override {
    // Both tables are in row order: the two are merged, not sorted.
    static const std::string sql = OnBoth(
        "SELECT e.oid, e.state_id, e.rev, i.content IS NULL FROM {entries} e "
        "JOIN qm_images i ON i.rev = e.rev WHERE e.class_id = ?1") + " ORDER BY 1";
    auto s = Prepare(sql.c_str());
    s.Bind(1, class_id);
    while (s.Step()) fn(static_cast<std::int32_t>(s.Int(0)), RowEntry{s.State(1), s.Rev(2), s.Int(3) != 0});
  }
  std::vector<std::string> DanglingEntries() override {
    static const std::string sql = OnBoth(
        "SELECT e.state_id, e.class_id, e.oid, e.rev FROM {entries} e "
        "LEFT JOIN qm_images i ON i.rev = e.rev "
        "WHERE i.rev IS NULL OR i.class_id <> e.class_id OR i.oid <> e.oid");
    auto s = Prepare(sql.c_str());
    std::vector<std::string> out;
    while (s.Step())
      out.push_back("State " + std::to_string(s.Int(0)) + " names image " + std::to_string(s.Int(3)) +
                    " for object ID " + std::to_string(s.Int(2)) + " of class " + std::to_string(s.Int(1)) +
                    ", which does not exist or belongs to another row");
    return out;
  }

  void PutKeys(const std::vector<KeyEntry>& keys) override {
    for (const KeyEntry& k : keys)
      Prepare("INSERT INTO qm_keys (class_id, field, key, rev) VALUES (?1, ?2, ?3, ?4)")
          .Bind(1, k.class_id).Bind(2, k.field).BindBlob(3, k.key).Bind(4, k.rev).Run();
  }
  std::vector<StoredImage> ImagesWithKey(std::int32_t class_id, const std::string& field,
                                         const std::string& key) override {
    auto s = Prepare(
        "SELECT i.rev, i.class_id, i.oid, i.prev, i.content FROM qm_keys k "
        "JOIN qm_images i ON i.rev = k.rev "
        "WHERE k.class_id = ?1 AND k.field = ?2 AND k.key = ?3");
    s.Bind(1, class_id).Bind(2, field).BindBlob(3, key);
    std::vector<StoredImage> out;
    while (s.Step()) out.push_back(ReadImage(s));
    return out;
  }
  void ForEachImageOfClass(std::int32_t class_id, const std::function<void(const StoredImage&)>& fn) override {
    auto s = Prepare("SELECT rev, class_id, oid, prev, content FROM qm_images WHERE class_id = ?1");
    s.Bind(1, class_id);
    while (s.Step()) fn(ReadImage(s));
  }

  // Each session marks one byte of a side file, at the version's sequence
  // number, with an open-file-description lock: the kernel drops it when the
  // connection closes or its process dies, and connections of one process
  // see each other's marks.
  void MarkSession(const std::string& version, bool open) override {
    if (!open) {
      auto it = marked_.find(version);
      if (it == marked_.end()) return;
      struct flock lock = ByteLock(it->second, F_UNLCK);
      fcntl(SessionsFile(), F_OFD_SETLK, &lock);
      marked_.erase(it);
      return;
    }
    auto seq = VersionSeq(version);
    if (!seq) return;
    struct flock lock = ByteLock(*seq, F_RDLCK);
    if (fcntl(SessionsFile(), F_OFD_SETLK, &lock) != 0)
      throw PlatformError("Cannot mark the edit session of version " + version + " in " + path_ + "-sessions");
    marked_[version] = *seq;
  }
  bool EditedElsewhere(const std::string& version) override {
    auto seq = VersionSeq(version);
    if (!seq) return false;
    struct flock lock = ByteLock(*seq, F_WRLCK);
    if (fcntl(SessionsFile(), F_OFD_GETLK, &lock) != 0)
      throw PlatformError("Cannot read the edit-session marks in " + path_ + "-sessions");
    return lock.l_type != F_UNLCK;
  }

  // A run's mark is an exclusive lock on a byte of the same side file, far
  // above the session marks: at kRunMarkBase plus the version's sequence.
  bool MarkRun(const std::string& version, bool hold) override {
    if (!hold) {
      auto it = runs_marked_.find(version);
      if (it == runs_marked_.end()) return true;
      struct flock lock = ByteLock(kRunMarkBase + it->second, F_UNLCK);
      fcntl(SessionsFile(), F_OFD_SETLK, &lock);
      runs_marked_.erase(it);
      return true;
    }
    if (runs_marked_.count(version)) return true;
    auto seq = VersionSeq(version);
    if (!seq) return false;
    struct flock lock = ByteLock(kRunMarkBase + *seq, F_WRLCK);
    if (fcntl(SessionsFile(), F_OFD_SETLK, &lock) != 0) {
      if (errno == EAGAIN || errno == EACCES) return false;
      throw PlatformError("Cannot mark the run on version " + version + " in " + path_ + "-sessions");
    }
    runs_marked_[version] = *seq;
    return true;
  }
  bool RunMarkedElsewhere(const std::string& version) override {
    if (runs_marked_.count(version)) return false;
    auto seq = VersionSeq(version);
    if (!seq) return false;
    struct flock lock = ByteLock(kRunMarkBase + *seq, F_WRLCK);
    if (fcntl(SessionsFile(), F_OFD_GETLK, &lock) != 0)
      throw PlatformError("Cannot read the run marks in " + path_ + "-sessions");
    return lock.l_type != F_UNLCK;
  }

  std::int64_t Holder() override { return holder_; }
  void RecordPrivateState(StateId state) override {
    Prepare("INSERT OR REPLACE INTO qm_private_states (state, holder) VALUES (?1, ?2)")
        .Bind(1, state).Bind(2, holder_).Run();
  }
  void ForgetPrivateState(StateId state) override {
    Prepare("DELETE FROM qm_private_states WHERE state = ?1").Bind(1, state).Run();
  }
  std::vector<std::int64_t> PrivateStateHolders() override {
    auto s = Prepare("SELECT DISTINCT holder FROM qm_private_states");
    std::vector<std::int64_t> out;
    while (s.Step()) out.push_back(s.Int(0));
    return out;
  }
  std::vector<StateId> PrivateStatesOf(std::int64_t holder) override {
    auto s = Prepare("SELECT state FROM qm_private_states WHERE holder = ?1 ORDER BY state");
    s.Bind(1, holder);
    std::vector<StateId> out;
    while (s.Step()) out.push_back(s.State(0));
    return out;
  }
  bool HolderAlive(std::int64_t holder) override {
    if (holder == holder_) return true;
    if (holder <= 0 || holder >= kHolderRange) return false;
    return LockedElsewhere(kHolderBase + holder, 1);
  }
  bool OthersConnected() override { return LockedElsewhere(kHolderBase, kHolderRange); }

  std::vector<StateId> ReachableStates(StateId lowest) override {
    auto s = Prepare(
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
  void DeleteState(StateId state) override {
    Prepare("DELETE FROM qm_entries WHERE state_id = ?1").Bind(1, state).Run();
    Prepare("DELETE FROM qm_bulk_entries WHERE state_id = ?1").Bind(1, state).Run();
    Prepare("DELETE FROM qm_states WHERE id = ?1").Bind(1, state).Run();
    Prepare("DELETE FROM qm_private_states WHERE state = ?1").Bind(1, state).Run();
  }
  std::vector<ImageSize> ImagesNotInUse() override {
    static const std::string sql =
        "WITH RECURSIVE used (rev) AS (" + OnBoth("SELECT rev FROM {entries}", " UNION ") +
        " UNION SELECT i.prev FROM qm_images i JOIN used u ON i.rev = u.rev WHERE i.prev <> 0)"
        " SELECT rev, class_id, oid, COALESCE(LENGTH(content), 0) FROM qm_images"
        " WHERE rev NOT IN (SELECT rev FROM used) ORDER BY rev";
    auto s = Prepare(sql.c_str());
    return ReadImageSizes(s);
  }
  void DeleteImages(const std::vector<Revision>& revs) override {
    std::string list = "[";
    for (Revision rev : revs) list += (list.size() > 1 ? "," : "") + std::to_string(rev.value);
    list += "]";
    Prepare("DELETE FROM qm_images WHERE rev IN (SELECT value FROM json_each(?1))").Bind(1, list).Run();
  }
  void DeleteKey(std::int32_t class_id, const std::string& field, const std::string& key, Revision rev) override {
    Prepare("DELETE FROM qm_keys WHERE class_id = ?1 AND field = ?2 AND key = ?3 AND rev = ?4")
        .Bind(1, class_id).Bind(2, field).BindBlob(3, key).Bind(4, rev).Run();
  }
  // The file belongs to whoever may write it: a vacuum that fails (the
  // disk is full) is answered as the file left as it was.
  std::vector<UncompactedTable> GiveBackSpace(bool compact) override {
    std::vector<UncompactedTable> uncompacted;
    if (in_write_) return uncompacted;
    if (compact) {
      if (sqlite3_exec(db_, "VACUUM", nullptr, nullptr, nullptr) != SQLITE_OK)
        uncompacted.push_back({path_, "", sqlite3_errmsg(db_)});
    } else {
      // Truncating costs a checkpoint and a sync; a log no larger than its
      // limit is what every restart of the log leaves anyway.
      struct stat st{};
      if (::stat((path_ + "-wal").c_str(), &st) != 0 || st.st_size <= kWalSizeLimit) return uncompacted;
    }
    sqlite3_exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    return uncompacted;
  }
  std::vector<std::string> IntegrityProblems() override {
    auto s = Prepare("PRAGMA integrity_check(20)");
    std::vector<std::string> out;
    while (s.Step())
      if (std::string line = s.Text(0); line != "ok") out.push_back("SQLite's integrity check: " + line);
    // A row's look-up takes its entries from both tables as they come, so
    // one state's entries must be in one of them.
    auto split = Prepare(
        "SELECT id FROM qm_states s WHERE EXISTS (SELECT 1 FROM qm_entries e WHERE e.state_id = s.id) "
        "AND EXISTS (SELECT 1 FROM qm_bulk_entries b WHERE b.state_id = s.id) ORDER BY id");
    while (split.Step())
      out.push_back("State " + std::to_string(split.Int(0)) +
                    " has entries in both qm_entries and qm_bulk_entries; each state's entries belong in one");
    return out;
  }

  void CreateCounter(std::int32_t class_id) override {
    Prepare("INSERT INTO qm_counters (class_id, next_oid) VALUES (?1, 1)").Bind(1, class_id).Run();
  }
  std::int32_t ReserveObjectIDs(std::int32_t class_id, std::int32_t count) override {
    std::int64_t first = 0;
    InWriteTransaction(*this, [&] {
      auto s = Prepare("SELECT next_oid FROM qm_counters WHERE class_id = ?1");
      s.Bind(1, class_id);
      if (!s.Step()) throw PlatformError("No object-ID counter for class " + std::to_string(class_id));
      first = s.Int(0);
      if (first + count > 2147483647LL)
        throw PlatformError("The class " + std::to_string(class_id) + " has used up its object IDs");
      Prepare("UPDATE qm_counters SET next_oid = ?2 WHERE class_id = ?1")
          .Bind(1, class_id).Bind(2, first + count).Run();
    });
    return static_cast<std::int32_t>(first);
  }
  void ReleaseObjectIDs(std::int32_t class_id, std::int32_t from, std::int32_t end) override {
    Prepare("UPDATE qm_counters SET next_oid = ?2 WHERE class_id = ?1 AND next_oid = ?3")
        .Bind(1, class_id).Bind(2, from).Bind(3, end).Run();
  }
  std::vector<CounterCheck> Counters() override {
    auto s = Prepare(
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
    return Prepare("SELECT 1 FROM qm_bulk_entries WHERE state_id = ?1 LIMIT 1").Bind(1, state).Step();
  }
  // How many entries state has in qm_entries, counted up to kBulkEntries.
  std::int64_t VersionedEntriesUpToBulk(StateId state) {
    auto s = Prepare("SELECT COUNT(*) FROM (SELECT 1 FROM qm_entries WHERE state_id = ?1 LIMIT ?2)");
    s.Bind(1, state).Bind(2, kBulkEntries);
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
    if (before >= kBulkEntries || VersionedEntriesUpToBulk(state) < kBulkEntries) return;
    Prepare(
        "INSERT INTO qm_bulk_entries (state_id, class_id, oid, rev) "
        "SELECT state_id, class_id, oid, rev FROM qm_entries WHERE state_id = ?1")
        .Bind(1, state).Run();
    Prepare("DELETE FROM qm_entries WHERE state_id = ?1").Bind(1, state).Run();
  }

  static VersionRecordRow ReadVersion(const Statement& s) {
    return {s.Text(0), s.IsNull(1) ? "" : s.Text(1), s.State(2), s.Int(3), s.Text(4), s.Text(5)};
  }
  static std::vector<ImageSize> ReadImageSizes(Statement& s) {
    std::vector<ImageSize> out;
    while (s.Step())
      out.push_back({s.Rev(0), static_cast<std::int32_t>(s.Int(1)), static_cast<std::int32_t>(s.Int(2)), s.Int(3)});
    return out;
  }
  // Binds an entry's class ID, object ID and revision from slot on.
  static Statement& BindEntry(Statement& s, int slot, const StateEntry& e) {
    return s.Bind(slot, e.class_id).Bind(slot + 1, e.oid).Bind(slot + 2, e.rev);
  }
  static StoredImage ReadImage(const Statement& s) {
    StoredImage image{s.Rev(0), static_cast<std::int32_t>(s.Int(1)), static_cast<std::int32_t>(s.Int(2)),
                      s.Rev(3), std::nullopt};
    if (!s.IsNull(4)) image.content = s.Text(4);
    return image;
  }

  Statement Prepare(const char* sql) {
    auto it = cache_.find(sql);
    if (it == cache_.end()) {
      sqlite3_stmt* stmt = nullptr;
      if (const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr); rc != SQLITE_OK)
        ThrowResult(rc, sqlite3_errmsg(db_));
      it = cache_.emplace(sql, stmt).first;
    }
    return Statement(db_, it->second);
  }

  void Exec(const char* sql) {
    char* error = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
      std::string message = error ? error : sqlite3_errstr(rc);
      sqlite3_free(error);
      ThrowResult(rc, message);
    }
  }

  // Marked as ours (files made before the mark have none) and holding our
  // tables.
  bool IsOurs() {
    auto s = Prepare("PRAGMA application_id");
    const std::int64_t id = s.Step() ? s.Int(0) : 0;
    return (id == 0 || id == kApplicationId) && HasTable("qm_meta") && HasTable("qm_versions") &&
           HasTable("qm_states") && HasTable("qm_images");
  }

  bool MissesAddedTable() {
    for (const auto& [table, statements] : kAddedTables)
      if (!HasTable(table)) return true;
    return false;
  }

  bool HasColumn(const char* table, const char* column) {
    auto s = Prepare("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
    s.Bind(1, std::string(table)).Bind(2, std::string(column));
    return s.Step();
  }

  bool HasTable(const char* name) {
    auto s = Prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    s.Bind(1, std::string(name));
    return s.Step();
  }

  std::optional<std::int64_t> VersionSeq(const std::string& name) {
    auto s = Prepare("SELECT seq FROM qm_versions WHERE name = ?1");
    s.Bind(1, name);
    if (s.Step()) return s.Int(0);
    return std::nullopt;
  }

  static struct flock ByteLock(std::int64_t offset, short type, std::int64_t length = 1) {
    struct flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = length;
    return lock;
  }

  // Whether another connection holds a lock on those bytes of the side file.
  bool LockedElsewhere(std::int64_t offset, std::int64_t length) {
    struct flock lock = ByteLock(offset, F_WRLCK, length);
    if (fcntl(SessionsFile(), F_OFD_GETLK, &lock) != 0)
      throw PlatformError("Cannot read the connection marks in " + path_ + "-sessions");
    return lock.l_type != F_UNLCK;
  }

  // Draws a holder number that no open connection has and locks it for as
  // long as this connection lives (the kernel drops it with the process).
  void TakeHolder() {
    std::random_device source;
    for (int attempt = 0; attempt < 16; ++attempt) {
      const std::int64_t holder =
          1 + static_cast<std::int64_t>(((std::uint64_t{source()} << 32) | source()) % (kHolderRange - 1));
      struct flock lock = ByteLock(kHolderBase + holder, F_WRLCK);
      if (fcntl(SessionsFile(), F_OFD_SETLK, &lock) == 0) {
        holder_ = holder;
        return;
      }
    }
    throw PlatformError("Cannot mark the connection in " + path_ + "-sessions");
  }

  int SessionsFile() {
    if (sessions_fd_ < 0) {
      sessions_fd_ = ::open((path_ + "-sessions").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      if (sessions_fd_ < 0) throw PlatformError("Cannot open the edit-session marks " + path_ + "-sessions");
    }
    return sessions_fd_;
  }

  void Close() {
    if (sessions_fd_ >= 0) ::close(sessions_fd_);
    sessions_fd_ = -1;
    for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
    cache_.clear();
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }

  std::string path_;
  sqlite3* db_ = nullptr;
  int sessions_fd_ = -1;
  std::int64_t holder_ = 0;  // see TakeHolder
  std::map<std::string, std::int64_t> marked_;  // version -> marked byte
  std::map<std::string, std::int64_t> runs_marked_;  // version -> its sequence
  bool in_write_ = false;
  std::map<const char*, sqlite3_stmt*> cache_;
};

}  // namespace

std::unique_ptr<Storage> OpenSqliteStorage(const std::string& path, bool create) {
  return std::make_unique<SqliteStorage>(path, create);
}

}  // namespace geodb

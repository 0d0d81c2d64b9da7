// The PostgreSQL backend's Storage: the same records as the SQLite file, as tables of
// the schema "quillmark" in an existing database, reached through libpq with
// the location handed to PQconnectdb unchanged (so a URI or key=value string,
// ~/.pgpass, the PG* variables and service files all work as libpq defines
// them). Every value is bound as a binary parameter of a prepared statement;
// the only identifiers in SQL are this file's fixed table names.
//
// Concurrency: a write transaction takes one transaction-level advisory lock
// of the database, so writers (saves, reconciles, posts) run one at a time
// exactly as on the embedded file, and a post checks the target's head under
// it: none is lost. Reads run in REPEATABLE READ transactions (one snapshot).
// An edit session's mark is a session-level advisory lock, which the server
// drops when the connection ends for any reason. Object IDs come from an
// UPDATE ... RETURNING of the class's counter row, atomic on its own.
//
// The server's notices (a warning, or the reason it gives before it ends
// the connection) come to this object, never to the terminal: a lost
// connection is reported with the server's reason, and a vacuum knows which
// tables it skipped.
//
// The connection is postgres_driver.h's, the tables postgres_tables.h's,
// the advisory locks postgres_locks.h's and the published tables
// postgres_published.h's.
#include <algorithm>
#include <string>

#include "geodb/storage/postgres/postgres_storage.h"

#include "geodb/failure.h"
#include "geodb/location_secrets.h"
#include "geodb/storage/postgres/postgres_driver.h"
#include "geodb/storage/postgres/postgres_locks.h"
#include "geodb/storage/postgres/postgres_published.h"
#include "geodb/storage/postgres/postgres_tables.h"
#include "quillmark/platform/object.h"

namespace geodb {

using quillmark::platform::PlatformError;

namespace {

// The writes of many rows go as arrays, this many rows to a statement: one
// round trip per batch instead of one per row, and a bounded message size.
constexpr std::size_t kBatchRows = 10000;

// How long a statement waits for a lock another connection holds.
constexpr const char* kBusyTimeout = "15s";

// The tables whose space a compacting vacuum gives back.
constexpr const char* kCompactedTables[] = {"quillmark.images", "quillmark.entries", "quillmark.states",
                                            "quillmark.keys"};

class PostgresStorage final : public Storage {
 public:
  PostgresStorage(const std::string& location, bool create)
      : shown_(ShownLocation(location)), db_(shown_), locks_(db_), published_(db_) {
    db_.Connect(location);
    db_.OnLost([this] {
      in_write_ = false;
      history_in_write_ = false;
      locks_.ForgetMarks();
    });
    try {
      // First, before this connection leaves any state in a server session.
      DetectServer(location);
      // In one round trip. Every statement here reads or writes the rows it
      // names through an index; compiling one (jit) for the planner's
      // estimate over a large table costs tens of milliseconds and saves
      // nothing.
      Exec(std::string("SET lock_timeout = '") + kBusyTimeout + "'; SET client_min_messages = warning; SET jit = off");
      if (create) RequireWritable();
      bool exists = HasPostgresSchema(db_);
      if (create && exists)
        throw DatabaseError(FailureKind::kBadInput,
                            "Cannot create a database at " + shown_ + ": a Quillmark database is already there");
      if (!create && !exists)
        throw DatabaseError(FailureKind::kNotFound,
                            shown_ + " is not a Quillmark database (it has no quillmark schema)");
      if (create) {
        BeginWrite();
        CreatePostgresTables(db_);
        Commit();
      } else if (!read_only_ &&
                 !Run("SELECT to_regclass('quillmark.private_states') IS NOT NULL", Params()).Int(0, 0)) {
        BeginWrite();
        AddMissingPostgresTables(db_);
        Commit();
      }
      // A standby records no states of this connection's own, so it holds
      // no holder mark.
      if (!read_only_) locks_.TakeHolder();
    } catch (...) {
      Rollback();
      Close();
      throw;
    }
  }
  ~PostgresStorage() override { Close(); }

  void BeginWrite() override {
    RequireWritable();
    if (in_write_) throw PlatformError("A write transaction is already open");
    in_write_ = true;
    try {
      locks_.BeginWithWriteLock();
    } catch (...) {
      Rollback();
      throw;
    }
  }
  bool TryBeginWrite() override {
    RequireWritable();
    if (in_write_) throw PlatformError("A write transaction is already open");
    Exec("BEGIN");
    in_write_ = true;
    try {
      if (locks_.TryWriteLock()) return true;
    } catch (...) {
      Rollback();
      throw;
    }
    Rollback();
    return false;
  }
  void Commit() override {
    db_.SetCommitting(true);
    try {
      Exec("COMMIT");
    } catch (...) {
      db_.SetCommitting(false);
      in_write_ = false;
      history_in_write_ = false;
      RolledBack();  // a failed commit ends the transaction rolled back
      throw;
    }
    db_.SetCommitting(false);
    in_write_ = false;
    history_seen_ = history_seen_ || history_in_write_;
    history_in_write_ = false;
    Committed();
  }
  void Rollback() override {
    if (!in_write_) return;
    in_write_ = false;
    history_in_write_ = false;
    db_.ExecIgnoringFailure("ROLLBACK");
    RolledBack();
  }
  bool InWrite() const override { return in_write_; }
  // A read transaction opened inside another (a pass over a large result
  // runs in one of its own) joins it.
  void BeginRead() override {
    if (read_depth_ == 0) Exec("BEGIN ISOLATION LEVEL REPEATABLE READ");
    ++read_depth_;
  }
  void EndRead() override {
    if (read_depth_ == 0 || --read_depth_ > 0) return;
    db_.ExecIgnoringFailure("COMMIT");
  }

  int LayoutFormat() const override { return kPostgresLayoutFormat; }
  int ShapeIndexFormat() const override { return kPostgresShapeIndexFormat; }
  void TakeOver(int format, const std::string& /*root_owner*/) override {
    TakeOverPostgresFormat(db_, format);
    if (format < kPostgresShapeIndexFormat) MakePostgresShapeIndexTables(db_);
    TakeOverPostgresRowCounts(db_, format);
  }
  std::optional<std::string> Login() override { return PostgresLogin(db_); }
  bool LoginAdministers() override { return PostgresLoginAdministers(db_); }
  bool LoginExists(const std::string& name) override {
    return Run("SELECT 1 FROM pg_roles WHERE rolname = $1", Params().Text(name)).Count() > 0;
  }
  std::optional<std::string> Meta(const std::string& key) override {
    auto r = Run("SELECT value FROM quillmark.meta WHERE key = $1", Params().Text(key));
    if (r.Count()) return r.Bytes(0, 0);
    return std::nullopt;
  }
  void SetMeta(const std::string& key, const std::string& value) override {
    Run("INSERT INTO quillmark.meta (key, value) VALUES ($1, $2) "
        "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
        Params().Text(key).Text(value));
  }
  void DeleteMeta(const std::string& key) override {
    Run("DELETE FROM quillmark.meta WHERE key = $1", Params().Text(key));
  }
  std::vector<std::pair<std::string, std::string>> MetaWithPrefix(const std::string& prefix) override {
    auto r = Run("SELECT key, value FROM quillmark.meta WHERE substr(key, 1, length($1)) = $1 ORDER BY key",
                 Params().Text(prefix));
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < r.Count(); ++i) out.emplace_back(r.Bytes(i, 0), r.Bytes(i, 1));
    return out;
  }

  std::vector<VersionRecordRow> Versions() override {
    auto r = Run("SELECT name, parent, head, seq, owner, access FROM quillmark.versions ORDER BY seq", Params());
    std::vector<VersionRecordRow> out;
    for (int i = 0; i < r.Count(); ++i) out.push_back(ReadVersion(r, i));
    return out;
  }
  std::optional<VersionRecordRow> FindVersion(const std::string& name) override {
    auto r = Run("SELECT name, parent, head, seq, owner, access FROM quillmark.versions WHERE name = $1",
                 Params().Text(name));
    if (r.Count()) return ReadVersion(r, 0);
    return std::nullopt;
  }
  void InsertVersion(const VersionRecordRow& v) override {
    Params p;
    p.Text(v.name);
    if (v.parent.empty()) p.Null(kTextType); else p.Text(v.parent);
    Run("INSERT INTO quillmark.versions (name, parent, head, owner, access) VALUES ($1, $2, $3, $4, $5)",
        p.Int(v.head).Text(v.owner).Text(v.access));
  }
  void SetVersionHead(const std::string& name, StateId head) override {
    Run("UPDATE quillmark.versions SET head = $2 WHERE name = $1", Params().Text(name).Int(head));
  }
  void SetVersionAccess(const std::string& name, const std::string& access) override {
    Run("UPDATE quillmark.versions SET access = $2 WHERE name = $1", Params().Text(name).Text(access));
  }
  void SetVersionOwner(const std::string& name, const std::string& owner) override {
    Run("UPDATE quillmark.versions SET owner = $2 WHERE name = $1", Params().Text(name).Text(owner));
  }
  void DeleteVersion(const std::string& name) override {
    Run("DELETE FROM quillmark.versions WHERE name = $1", Params().Text(name));
    if (HasHistory()) Run("DELETE FROM quillmark.history WHERE version = $1", Params().Text(name));
    Run("DELETE FROM quillmark.row_counts WHERE version = $1", Params().Text(name));
  }

  std::vector<RowCount> RowCounts(const std::string& version) override {
    auto r = Run("SELECT class_id, status, rows FROM quillmark.row_counts WHERE version = $1 ORDER BY class_id, status",
                 Params().Text(version));
    std::vector<RowCount> out;
    for (int i = 0; i < r.Count(); ++i)
      out.push_back({static_cast<std::int32_t>(r.Int(i, 0)), static_cast<int>(r.Int(i, 1)), r.Int(i, 2)});
    return out;
  }
  void AddRowCounts(const std::string& version, const std::vector<RowCount>& deltas) override {
    ArrayParam class_ids(kInt4Type), statuses(kInt4Type), rows(kInt8Type);
    for (const auto& delta : deltas) {
      if (delta.rows == 0) continue;
      class_ids.Int4(delta.class_id);
      statuses.Int4(delta.status);
      rows.Int8(delta.rows);
    }
    Run("INSERT INTO quillmark.row_counts (version, class_id, status, rows) "
        "SELECT $1, * FROM unnest($2::int4[], $3::int4[], $4::int8[]) "
        "ON CONFLICT (version, class_id, status) DO UPDATE SET rows = quillmark.row_counts.rows + excluded.rows",
        Params().Text(version).Array(kInt4ArrayType, class_ids).Array(kInt4ArrayType, statuses)
            .Array(kInt8ArrayType, rows));
    Run("DELETE FROM quillmark.row_counts WHERE version = $1 AND rows = 0", Params().Text(version));
  }
  void CopyRowCounts(const std::string& from, const std::string& to) override {
    Run("DELETE FROM quillmark.row_counts WHERE version = $1", Params().Text(to));
    Run("INSERT INTO quillmark.row_counts (version, class_id, status, rows) "
        "SELECT $2, class_id, status, rows FROM quillmark.row_counts WHERE version = $1",
        Params().Text(from).Text(to));
  }
  void ClearRowCounts() override { Run("DELETE FROM quillmark.row_counts", Params()); }

  void AddHistory(const HistoryRecord& r) override {
    if (!HasHistory()) {
      MakePostgresHistoryTables(db_);
      history_in_write_ = true;
    }
    Run("INSERT INTO quillmark.history (version, state, kind, label, author, saved_at, row_count, acted_by) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
        Params().Text(r.version).Int(r.state).Text(r.kind).Text(r.label).Text(r.author).Text(r.time).Int(r.rows)
            .Text(r.acted_by));
  }
  std::vector<HistoryRecord> History(const std::string& version) override {
    std::vector<HistoryRecord> out;
    if (!HasHistory()) return out;
    auto r = Run("SELECT version, state, kind, label, author, saved_at, row_count, acted_by FROM quillmark.history "
                 "WHERE version = $1 ORDER BY seq DESC",
                 Params().Text(version));
    for (int i = 0; i < r.Count(); ++i)
      out.push_back({r.Bytes(i, 0), r.State(i, 1), r.Bytes(i, 2), r.Bytes(i, 3), r.Bytes(i, 4), r.Bytes(i, 7),
                     r.Bytes(i, 5), r.Int(i, 6)});
    return out;
  }

  StateId InsertState(StateId parent) override {
    return Run("INSERT INTO quillmark.states (parent) VALUES ($1) RETURNING id", Params().Int(parent)).State(0, 0);
  }
  std::vector<StateId> Ancestry(StateId state) override {
    // A state is always younger (a higher ID) than its parent, so the walk
    // goes to lower IDs only: a damaged tree (a cycle, a state that is its
    // own parent) ends it at once, and it is refused below.
    auto r = Run(
        "WITH RECURSIVE chain (id, parent, depth) AS ("
        " SELECT id, parent, 0 FROM quillmark.states WHERE id = $1"
        " UNION ALL SELECT s.id, s.parent, c.depth + 1 FROM quillmark.states s"
        " JOIN chain c ON s.id = c.parent AND s.id < c.id)"
        " SELECT id, parent FROM chain ORDER BY depth",
        Params().Int(state));
    std::vector<StateId> out;
    for (int i = 0; i < r.Count(); ++i) out.push_back(r.State(i, 0));
    const StateId last_parent = r.Count() ? r.State(r.Count() - 1, 1) : StateId();
    if (!out.empty() && last_parent.value != 0)
      throw DatabaseError(FailureKind::kDamaged,
                          "The state tree is damaged: state " + std::to_string(out.back().value) +
                              " names the parent state " + std::to_string(last_parent.value) +
                              ", which does not exist or is not older than it (run check)");
    return out;
  }
  std::int64_t CountRows(StateId top, StateId since) override {
    auto r = Run(
        "WITH RECURSIVE chain (id, parent) AS ("
        " SELECT id, parent FROM quillmark.states WHERE id = $1 AND id <> $2"
        " UNION ALL SELECT s.id, s.parent FROM quillmark.states s"
        " JOIN chain c ON s.id = c.parent AND s.id < c.id WHERE s.id <> $2)"
        // Each state's entries through the index: joined as a whole, the
        // planner, which sees most entries in the root, scans them all.
        " SELECT COUNT(*) FROM (SELECT DISTINCT e.class_id, e.oid FROM chain c CROSS JOIN LATERAL"
        " (SELECT class_id, oid FROM quillmark.entries WHERE state_id = c.id OFFSET 0) e) AS touched",
        Params().Int(top).Int(since));
    return r.Count() ? r.Int(0, 0) : 0;
  }
  std::vector<std::pair<StateId, StateId>> AllStates() override {
    auto r = Run("SELECT id, parent FROM quillmark.states ORDER BY id", Params());
    std::vector<std::pair<StateId, StateId>> out;
    for (int i = 0; i < r.Count(); ++i) out.emplace_back(r.State(i, 0), r.State(i, 1));
    return out;
  }

  std::vector<Revision> InsertImages(const std::vector<NewImage>& images) override {
    // The revisions are drawn from the column's own sequence beside the
    // position of each image, so the answer follows the order of images
    // whatever order the server inserts them in.
    std::vector<Revision> revs;
    revs.reserve(images.size());
    ForEachBatch(images, [&](auto first, auto last) {
      ArrayParam class_ids(kInt4Type), oids(kInt4Type), prevs(kInt8Type), contents(kByteaType);
      for (auto it = first; it != last; ++it) {
        class_ids.Int4(it->class_id);
        oids.Int4(it->oid);
        prevs.Int8(it->prev.value);
        if (it->content) contents.Bytes(*it->content); else contents.Null();
      }
      auto r = Run(
          "WITH input AS MATERIALIZED ("
          " SELECT nextval((SELECT pg_get_serial_sequence('quillmark.images', 'rev'))::regclass) AS rev, u.*"
          " FROM unnest($1::int4[], $2::int4[], $3::int8[], $4::bytea[]) WITH ORDINALITY"
          " AS u (class_id, oid, prev, content, position)),"
          " stored AS (INSERT INTO quillmark.images (rev, class_id, oid, prev, content) OVERRIDING SYSTEM VALUE"
          " SELECT rev, class_id, oid, prev, content FROM input)"
          " SELECT rev FROM input ORDER BY position",
          Params()
              .Array(kInt4ArrayType, class_ids)
              .Array(kInt4ArrayType, oids)
              .Array(kInt8ArrayType, prevs)
              .Array(kByteaArrayType, contents));
      if (r.Count() != last - first) throw PlatformError("Database error: the images were not all stored");
      for (int i = 0; i < r.Count(); ++i) revs.push_back(r.Rev(i, 0));
    });
    return revs;
  }
  std::optional<StoredImage> Image(Revision rev) override {
    auto r = Run("SELECT rev, class_id, oid, prev, content FROM quillmark.images WHERE rev = $1",
                 Params().Int(rev));
    if (!r.Count()) return std::nullopt;
    return ReadImage(r, 0);
  }

  void PutEntries(StateId state, const std::vector<StateEntry>& entries) override {
    ForEachBatch(entries, [&](auto first, auto last) {
      ArrayParam class_ids(kInt4Type), oids(kInt4Type), revs(kInt8Type);
      for (auto it = first; it != last; ++it) {
        class_ids.Int4(it->class_id);
        oids.Int4(it->oid);
        revs.Int8(it->rev.value);
      }
      Run("INSERT INTO quillmark.entries (state_id, class_id, oid, rev) "
          "SELECT $1, * FROM unnest($2::int4[], $3::int4[], $4::int8[]) "
          "ON CONFLICT (state_id, class_id, oid) DO UPDATE SET rev = excluded.rev",
          Params().Int(state).Array(kInt4ArrayType, class_ids).Array(kInt4ArrayType, oids).Array(kInt8ArrayType, revs));
    });
  }
  void ForEachImage(const std::vector<Revision>& revs, const std::function<void(StoredImage&&)>& fn) override {
    ForEachBatch(revs, [&](auto first, auto last) {
      ArrayParam wanted(kInt8Type);
      for (auto it = first; it != last; ++it) wanted.Int8(it->value);
      auto r = Run("SELECT rev, class_id, oid, prev, content FROM quillmark.images WHERE rev = ANY($1::int8[])",
                   Params().Array(kInt8ArrayType, wanted));
      for (int i = 0; i < r.Count(); ++i) fn(ReadImage(r, i));
    });
  }
  void ForEachEntryOfRows(const std::vector<std::pair<std::int32_t, std::int32_t>>& rows,
                          const std::function<void(std::int32_t, std::int32_t, const RowEntry&)>& fn) override {
    ForEachBatch(rows, [&](auto first, auto last) {
      ArrayParam class_ids(kInt4Type), oids(kInt4Type);
      for (auto it = first; it != last; ++it) {
        class_ids.Int4(it->first);
        oids.Int4(it->second);
      }
      auto r = Run("SELECT e.class_id, e.oid, e.state_id, e.rev FROM unnest($1::int4[], $2::int4[]) AS k (class_id, oid) "
                   "JOIN quillmark.entries e ON e.class_id = k.class_id AND e.oid = k.oid",
                   Params().Array(kInt4ArrayType, class_ids).Array(kInt4ArrayType, oids));
      for (int i = 0; i < r.Count(); ++i)
        fn(static_cast<std::int32_t>(r.Int(i, 0)), static_cast<std::int32_t>(r.Int(i, 1)), RowEntry{r.State(i, 2), r.Rev(i, 3)});
    });
  }
  std::vector<RowEntry> RowEntries(std::int32_t class_id, std::int32_t oid) override {
    auto r = Run("SELECT state_id, rev FROM quillmark.entries WHERE class_id = $1 AND oid = $2",
                 Params().Int(class_id).Int(oid));
    std::vector<RowEntry> out;
    for (int i = 0; i < r.Count(); ++i) out.push_back({r.State(i, 0), r.Rev(i, 1)});
    return out;
  }
  void ForEachImageOfState(StateId state, const std::function<void(const StoredImage&)>& fn) override {
    ForEachRowOf("SELECT i.rev, i.class_id, i.oid, i.prev, i.content FROM quillmark.entries e "
                 "JOIN quillmark.images i ON i.rev = e.rev WHERE e.state_id = $1",
                 Params().Int(state), [&](const ResultRows& r, int i) {
                   fn(ReadImage(r, i));
                   return true;
                 });
  }
  std::optional<std::vector<StateEntry>> SmallStateEntries(StateId state, std::size_t limit) override {
    // A large state (a base of a million rows) is told on the server, by
    // stepping over its index, instead of by sending its first entries.
    if (Run("SELECT 1 FROM quillmark.entries WHERE state_id = $1 OFFSET $2 LIMIT 1",
            Params().Int(state).Int(static_cast<std::int64_t>(limit)))
            .Count() > 0)
      return std::nullopt;
    auto r = Run("SELECT class_id, oid, rev FROM quillmark.entries WHERE state_id = $1 LIMIT $2",
                 Params().Int(state).Int(static_cast<std::int64_t>(limit) + 1));
    if (static_cast<std::size_t>(r.Count()) > limit) return std::nullopt;
    std::vector<StateEntry> out;
    for (int i = 0; i < r.Count(); ++i)
      out.push_back({static_cast<std::int32_t>(r.Int(i, 0)), static_cast<std::int32_t>(r.Int(i, 1)), r.Rev(i, 2)});
    return out;
  }
  void CopyEntries(const std::vector<StateId>& from, StateId into) override {
    // Many states per statement, each row once (an upsert may not touch a
    // row twice): the entry of the state latest in from.
    ForEachBatch(from, [&](auto first, auto last) {
      ArrayParam states(kInt8Type);
      for (auto it = first; it != last; ++it) states.Int8(it->value);
      Run("INSERT INTO quillmark.entries (state_id, class_id, oid, rev) "
          "SELECT DISTINCT ON (e.class_id, e.oid) $2, e.class_id, e.oid, e.rev "
          "FROM unnest($1::int8[]) WITH ORDINALITY AS f (state_id, position) "
          "JOIN quillmark.entries e ON e.state_id = f.state_id "
          "ORDER BY e.class_id, e.oid, f.position DESC "
          "ON CONFLICT (state_id, class_id, oid) DO UPDATE SET rev = excluded.rev",
          Params().Array(kInt8ArrayType, states).Int(into));
    });
  }
  void ForEachClassEntry(std::int32_t class_id,
                         const std::function<bool(std::int32_t, const RowEntry&)>& fn) override {
    ForEachRowOf("SELECT e.oid, e.state_id, e.rev, i.content IS NULL FROM quillmark.entries e "
                 "JOIN quillmark.images i ON i.rev = e.rev WHERE e.class_id = $1 ORDER BY e.oid",
                 Params().Int(class_id), [&](const ResultRows& r, int i) {
                   return fn(static_cast<std::int32_t>(r.Int(i, 0)),
                             RowEntry{r.State(i, 1), r.Rev(i, 2), r.Int(i, 3) != 0});
                 });
  }
  std::vector<std::string> DanglingEntries() override {
    auto r = Run("SELECT e.state_id, e.class_id, e.oid, e.rev FROM quillmark.entries e "
                 "LEFT JOIN quillmark.images i ON i.rev = e.rev "
                 "WHERE i.rev IS NULL OR i.class_id <> e.class_id OR i.oid <> e.oid",
                 Params());
    std::vector<std::string> out;
    for (int i = 0; i < r.Count(); ++i)
      out.push_back("State " + std::to_string(r.Int(i, 0)) + " names image " + std::to_string(r.Int(i, 3)) +
                    " for object ID " + std::to_string(r.Int(i, 2)) + " of class " + std::to_string(r.Int(i, 1)) +
                    ", which does not exist or belongs to another row");
    return out;
  }

  void PutKeys(const std::vector<KeyEntry>& keys) override {
    ForEachBatch(keys, [&](auto first, auto last) {
      ArrayParam class_ids(kInt4Type), fields(kTextType), values(kByteaType), revs(kInt8Type);
      for (auto it = first; it != last; ++it) {
        class_ids.Int4(it->class_id);
        fields.Bytes(it->field);
        values.Bytes(it->key);
        revs.Int8(it->rev.value);
      }
      Run("INSERT INTO quillmark.keys (class_id, field, key, rev) "
          "SELECT * FROM unnest($1::int4[], $2::text[], $3::bytea[], $4::int8[])",
          Params()
              .Array(kInt4ArrayType, class_ids)
              .Array(kTextArrayType, fields)
              .Array(kByteaArrayType, values)
              .Array(kInt8ArrayType, revs));
    });
  }
  std::vector<StoredImage> ImagesWithKey(std::int32_t class_id, const std::string& field,
                                         const std::string& key) override {
    auto r = Run("SELECT i.rev, i.class_id, i.oid, i.prev, i.content FROM quillmark.keys k "
                 "JOIN quillmark.images i ON i.rev = k.rev "
                 "WHERE k.class_id = $1 AND k.field = $2 AND k.key = $3",
                 Params().Int(class_id).Text(field).Bytes(key));
    std::vector<StoredImage> out;
    for (int i = 0; i < r.Count(); ++i) out.push_back(ReadImage(r, i));
    return out;
  }
  void PutShapeBoxes(const std::vector<ShapeBox>& boxes) override {
    ForEachBatch(boxes, [&](auto first, auto last) {
      ArrayParam revs(kInt8Type), class_ids(kInt4Type), oids(kInt4Type), xmins(kFloat8Type), ymins(kFloat8Type),
          xmaxs(kFloat8Type), ymaxs(kFloat8Type);
      for (auto it = first; it != last; ++it) {
        revs.Int8(it->rev.value);
        class_ids.Int4(it->class_id);
        oids.Int4(it->oid);
        xmins.Float8(it->box.xmin);
        ymins.Float8(it->box.ymin);
        xmaxs.Float8(it->box.xmax);
        ymaxs.Float8(it->box.ymax);
      }
      const auto corners = [&](Params params) {
        return params.Array(kFloat8ArrayType, xmins)
            .Array(kFloat8ArrayType, ymins)
            .Array(kFloat8ArrayType, xmaxs)
            .Array(kFloat8ArrayType, ymaxs);
      };
      Run("INSERT INTO quillmark.shape_boxes (rev, class_id, oid, shape_box) "
          "SELECT r, c, o, box(point(x0, y0), point(x1, y1)) "
          "FROM unnest($1::int8[], $2::int4[], $3::int4[], $4::float8[], $5::float8[], $6::float8[], $7::float8[]) "
          "g (r, c, o, x0, y0, x1, y1)",
          corners(Params().Array(kInt8ArrayType, revs).Array(kInt4ArrayType, class_ids).Array(kInt4ArrayType, oids)));
      Run("INSERT INTO quillmark.shape_extents AS e (class_id, min_x, min_y, max_x, max_y) "
          "SELECT c, min(x0), min(y0), max(x1), max(y1) "
          "FROM unnest($1::int4[], $2::float8[], $3::float8[], $4::float8[], $5::float8[]) g (c, x0, y0, x1, y1) "
          "GROUP BY c ON CONFLICT (class_id) DO UPDATE SET min_x = least(e.min_x, excluded.min_x), "
          "min_y = least(e.min_y, excluded.min_y), max_x = greatest(e.max_x, excluded.max_x), "
          "max_y = greatest(e.max_y, excluded.max_y)",
          corners(Params().Array(kInt4ArrayType, class_ids)));
    });
  }
  void PutSharedShapeBoxes(const std::vector<std::pair<Revision, Revision>>& images_and_prevs) override {
    ForEachBatch(images_and_prevs, [&](auto first, auto last) {
      ArrayParam revs(kInt8Type), prevs(kInt8Type);
      for (auto it = first; it != last; ++it) {
        revs.Int8(it->first.value);
        prevs.Int8(it->second.value);
      }
      Run("INSERT INTO quillmark.shared_shape_boxes (rev, box_rev) "
          "SELECT g.rev, COALESCE(s.box_rev, g.prev) FROM unnest($1::int8[], $2::int8[]) g (rev, prev) "
          "LEFT JOIN quillmark.shared_shape_boxes s ON s.rev = g.prev",
          Params().Array(kInt8ArrayType, revs).Array(kInt8ArrayType, prevs));
    });
  }
  void ForEachImageInArea(std::int32_t class_id, const ShapeArea& area,
                          const std::function<void(std::int32_t oid, Revision rev)>& fn) override {
    ForEachRowOf("WITH found AS (SELECT oid, rev FROM quillmark.shape_boxes "
                 "WHERE shape_box && box(point($2, $3), point($4, $5)) AND class_id = $1) "
                 "SELECT oid, rev FROM found UNION ALL "
                 "SELECT f.oid, s.rev FROM found f JOIN quillmark.shared_shape_boxes s ON s.box_rev = f.rev",
                 Params().Int(class_id).Float8(area.xmin).Float8(area.ymin).Float8(area.xmax).Float8(area.ymax),
                 [&](const ResultRows& r, int i) {
                   fn(static_cast<std::int32_t>(r.Int(i, 0)), r.Rev(i, 1));
                   return true;
                 });
  }
  std::optional<ShapeArea> ShapeExtent(std::int32_t class_id) override {
    auto r = Run("SELECT min_x, min_y, max_x, max_y FROM quillmark.shape_extents WHERE class_id = $1",
                 Params().Int(class_id));
    if (r.Count() == 0) return std::nullopt;
    return ShapeArea{r.Float8(0, 0), r.Float8(0, 1), r.Float8(0, 2), r.Float8(0, 3)};
  }
  void ForEachImageOfClass(std::int32_t class_id, const std::function<void(const StoredImage&)>& fn) override {
    ForEachRowOf("SELECT rev, class_id, oid, prev, content FROM quillmark.images WHERE class_id = $1",
                 Params().Int(class_id), [&](const ResultRows& r, int i) {
                   fn(ReadImage(r, i));
                   return true;
                 });
  }
  void ForEachImageWithShapeBox(
      std::int32_t class_id,
      const std::function<void(const StoredImage&, const std::optional<ShapeArea>&)>& fn) override {
    // A box's second point is its lower left corner, its first the upper
    // right.
    ForEachRowOf("SELECT i.rev, i.class_id, i.oid, i.prev, i.content, (b.shape_box[1])[0], (b.shape_box[1])[1], "
                 "(b.shape_box[0])[0], (b.shape_box[0])[1] FROM quillmark.images i "
                 "LEFT JOIN quillmark.shared_shape_boxes s ON s.rev = i.rev "
                 "LEFT JOIN quillmark.shape_boxes b ON b.rev = coalesce(s.box_rev, i.rev) "
                 "AND b.class_id = i.class_id AND b.oid = i.oid "
                 "WHERE i.class_id = $1 AND i.content IS NOT NULL",
                 Params().Int(class_id), [&](const ResultRows& r, int i) {
                   std::optional<ShapeArea> box;
                   if (!r.IsNull(i, 5))
                     box = ShapeArea{r.Float8(i, 5), r.Float8(i, 6), r.Float8(i, 7), r.Float8(i, 8)};
                   fn(ReadImage(r, i), box);
                   return true;
                 });
  }

  // The marks between connections (see postgres_locks.h), by the versions'
  // sequence numbers.
  void MarkSession(const std::string& version, bool open) override {
    if (!open) return locks_.UnmarkSession(version);
    RequireWritable();  // an edit session starts only where it can save
    if (locks_.SessionMarked(version)) return;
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
    RequireWritable();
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
    Run("INSERT INTO quillmark.private_states (state, holder) VALUES ($1, $2) "
        "ON CONFLICT (state) DO UPDATE SET holder = excluded.holder",
        Params().Int(state).Int(locks_.holder()));
  }
  void ForgetPrivateState(StateId state) override {
    Run("DELETE FROM quillmark.private_states WHERE state = $1", Params().Int(state));
  }
  std::vector<std::int64_t> PrivateStateHolders() override {
    auto r = Run("SELECT DISTINCT holder FROM quillmark.private_states", Params());
    std::vector<std::int64_t> out;
    for (int i = 0; i < r.Count(); ++i) out.push_back(r.Int(i, 0));
    return out;
  }
  std::vector<StateId> PrivateStatesOf(std::int64_t holder) override {
    auto r = Run("SELECT state FROM quillmark.private_states WHERE holder = $1 ORDER BY state", Params().Int(holder));
    std::vector<StateId> out;
    for (int i = 0; i < r.Count(); ++i) out.push_back(r.State(i, 0));
    return out;
  }
  bool HolderAlive(std::int64_t holder) override { return locks_.HolderAlive(holder); }
  bool OthersConnected() override { return locks_.OthersConnected(); }

  std::vector<StateId> ReachableStates(StateId lowest) override {
    auto r = Run(
        "WITH RECURSIVE reach (id) AS ("
        " SELECT head FROM quillmark.versions WHERE head >= $1"
        " UNION SELECT s.parent FROM quillmark.states s JOIN reach r ON s.id = r.id"
        " WHERE s.parent >= $1 AND s.parent < s.id)"
        " SELECT id FROM reach",
        Params().Int(lowest));
    std::vector<StateId> out;
    for (int i = 0; i < r.Count(); ++i) out.push_back(r.State(i, 0));
    return out;
  }
  std::vector<StateEntry> DeleteStates(const std::vector<StateId>& states) override {
    std::vector<StateEntry> held;
    ForEachBatch(states, [&](auto first, auto last) {
      ArrayParam ids(kInt8Type);
      for (auto it = first; it != last; ++it) ids.Int8(it->value);
      const auto r = Run("DELETE FROM quillmark.entries WHERE state_id = ANY($1::int8[]) RETURNING class_id, oid, rev",
                         Params().Array(kInt8ArrayType, ids));
      for (int i = 0; i < r.Count(); ++i)
        held.push_back({static_cast<std::int32_t>(r.Int(i, 0)), static_cast<std::int32_t>(r.Int(i, 1)), r.Rev(i, 2)});
      Run("DELETE FROM quillmark.states WHERE id = ANY($1::int8[])", Params().Array(kInt8ArrayType, ids));
      Run("DELETE FROM quillmark.private_states WHERE state = ANY($1::int8[])", Params().Array(kInt8ArrayType, ids));
    });
    return held;
  }
  std::vector<ImageSize> ImagesNotInUse() override {
    auto r = Run(
        "WITH RECURSIVE used (rev) AS ("
        " SELECT rev FROM quillmark.entries"
        " UNION SELECT i.prev FROM quillmark.images i JOIN used u ON i.rev = u.rev WHERE i.prev <> 0)"
        " SELECT i.rev, i.class_id, i.oid, COALESCE(octet_length(i.content), 0)::bigint FROM quillmark.images i"
        " LEFT JOIN used u ON u.rev = i.rev WHERE u.rev IS NULL ORDER BY i.rev",
        Params());
    return ReadImageSizes(r);
  }
  void DeleteImages(const std::vector<Revision>& revs) override {
    std::string list;
    for (Revision rev : revs) list += (list.empty() ? "" : ",") + std::to_string(rev.value);
    // A join, not "= ANY": on a table without statistics yet the planner
    // would test every row against the whole list.
    Run("DELETE FROM quillmark.images i USING unnest($1::text::bigint[]) g (rev) WHERE i.rev = g.rev",
        Params().Text("{" + list + "}"));
    Run("DELETE FROM quillmark.shape_boxes b USING unnest($1::text::bigint[]) g (rev) WHERE b.rev = g.rev",
        Params().Text("{" + list + "}"));
    Run("DELETE FROM quillmark.shared_shape_boxes b USING unnest($1::text::bigint[]) g (rev) WHERE b.rev = g.rev",
        Params().Text("{" + list + "}"));
  }
  void DeleteKey(std::int32_t class_id, const std::string& field, const std::string& key, Revision rev) override {
    Run("DELETE FROM quillmark.keys WHERE class_id = $1 AND field = $2 AND key = $3 AND rev = $4",
        Params().Int(class_id).Text(field).Bytes(key).Int(rev));
  }
  // The server hands dead rows' space to new rows by itself (autovacuum);
  // compacting runs VACUUM on each table that grows. The server skips a
  // table the role may not vacuum (not its owner) with a warning only:
  // such a table is answered with its owner.
  std::vector<UncompactedTable> GiveBackSpace(bool compact) override {
    std::vector<UncompactedTable> skipped;
    if (!compact || in_write_) return skipped;
    for (const char* table : kCompactedTables) {
      auto& notices = db_.notices();
      notices.clear();
      Exec(std::string("VACUUM ") + table);
      const auto warning = std::find_if(notices.begin(), notices.end(),
                                        [](const PgNotice& notice) { return notice.severity == "WARNING"; });
      if (warning == notices.end()) continue;
      auto owner = Run("SELECT pg_get_userbyid(relowner) FROM pg_class WHERE oid = $1::text::regclass",
                       Params().Text(table));
      skipped.push_back({table, owner.Count() ? owner.Bytes(0, 0) : std::string(), warning->message});
    }
    return skipped;
  }
  std::vector<std::string> IntegrityProblems() override { return {}; }

  PublishedTables* Published() override { return &published_; }
  bool ReadOnly() const override { return read_only_; }

  void CreateCounter(std::int32_t class_id) override {
    Run("INSERT INTO quillmark.counters (class_id, next_oid) VALUES ($1, 1)", Params().Int(class_id));
  }
  std::int32_t ReserveObjectIDs(std::int32_t class_id, std::int32_t count) override {
    RequireWritable();  // an edit's first new row, before anything is saved
    // One statement: the row lock it takes makes concurrent reservations
    // of other clients wait and then read the advanced counter.
    auto r = Run("UPDATE quillmark.counters SET next_oid = next_oid + $2 WHERE class_id = $1 "
                 "RETURNING next_oid - $2, next_oid <= 2147483647",
                 Params().Int(class_id).Int(count));
    if (!r.Count()) throw PlatformError("No object-ID counter for class " + std::to_string(class_id));
    if (!r.Int(0, 1)) {
      // Put the counter back, so the class stays as full as it was.
      Run("UPDATE quillmark.counters SET next_oid = next_oid - $2 WHERE class_id = $1",
          Params().Int(class_id).Int(count));
      throw PlatformError("The class " + std::to_string(class_id) + " has used up its object IDs");
    }
    return static_cast<std::int32_t>(r.Int(0, 0));
  }
  void ReleaseObjectIDs(std::int32_t class_id, std::int32_t from, std::int32_t end) override {
    Run("UPDATE quillmark.counters SET next_oid = $2 WHERE class_id = $1 AND next_oid = $3",
        Params().Int(class_id).Int(from).Int(end));
  }
  std::vector<CounterCheck> Counters() override {
    auto r = Run("SELECT c.class_id, c.next_oid, (SELECT MAX(i.oid) FROM quillmark.images i "
                 "WHERE i.class_id = c.class_id) FROM quillmark.counters c ORDER BY c.class_id",
                 Params());
    std::vector<CounterCheck> out;
    for (int i = 0; i < r.Count(); ++i)
      out.push_back({static_cast<std::int32_t>(r.Int(i, 0)), r.Int(i, 1), r.IsNull(i, 2) ? 0 : r.Int(i, 2)});
    return out;
  }

 private:
  // Calls fn(first, last) for each run of at most kBatchRows rows.
  template <class Row, class Fn>
  static void ForEachBatch(const std::vector<Row>& rows, Fn fn) {
    for (std::size_t at = 0; at < rows.size(); at += kBatchRows)
      fn(rows.begin() + at, rows.begin() + std::min(rows.size(), at + kBatchRows));
  }

  static VersionRecordRow ReadVersion(const ResultRows& r, int i) {
    return {r.Bytes(i, 0), r.IsNull(i, 1) ? "" : r.Bytes(i, 1), r.State(i, 2), r.Int(i, 3), r.Bytes(i, 4),
            r.Bytes(i, 5)};
  }
  static std::vector<ImageSize> ReadImageSizes(const ResultRows& r) {
    std::vector<ImageSize> out;
    for (int i = 0; i < r.Count(); ++i)
      out.push_back({r.Rev(i, 0), static_cast<std::int32_t>(r.Int(i, 1)), static_cast<std::int32_t>(r.Int(i, 2)),
                     r.Int(i, 3)});
    return out;
  }
  static StoredImage ReadImage(const ResultRows& r, int i) {
    StoredImage image{r.Rev(i, 0), static_cast<std::int32_t>(r.Int(i, 1)), static_cast<std::int32_t>(r.Int(i, 2)),
                      r.Rev(i, 3), std::nullopt};
    if (!r.IsNull(i, 4)) image.content = r.Bytes(i, 4);
    return image;
  }

  ResultRows Run(const char* sql, const Params& params) { return db_.Run(sql, params); }
  void Exec(const std::string& sql) { db_.Exec(sql); }

  // Hands fn each row of a query (see PgConnection::ForEachRowInTransaction).
  // A cursor lives in a transaction: outside one, the pass runs in a read
  // transaction of its own.
  void ForEachRowOf(const char* sql, const Params& params, const std::function<bool(const ResultRows&, int)>& fn) {
    const bool own_transaction = !in_write_ && read_depth_ == 0;
    if (own_transaction) BeginRead();
    try {
      db_.ForEachRowInTransaction(sql, params, fn);
    } catch (...) {
      if (own_transaction) EndRead();
      throw;
    }
    if (own_transaction) EndRead();
  }

  std::optional<std::int64_t> VersionSeq(const std::string& name) {
    auto r = Run("SELECT seq FROM quillmark.versions WHERE name = $1", Params().Text(name));
    if (r.Count()) return r.Int(0, 0);
    return std::nullopt;
  }

  // What kind of server this is, found once at connecting, unprepared: a
  // hot standby (in recovery) or a server whose transactions are read-only
  // by default only reads; and the server session must be this
  // connection's own.
  void DetectServer(const std::string& location) {
    const ResultRows found = db_.RunOnce(
        "SELECT pg_catalog.pg_is_in_recovery(), pg_catalog.current_setting('transaction_read_only') = 'on',"
        " pg_catalog.pg_backend_pid()",
        Params());
    in_recovery_ = found.Int(0, 0) != 0;
    read_only_ = in_recovery_ || found.Int(0, 1) != 0;
    // A connection pooler in between tells libpq a process ID of its own.
    if (found.Int(0, 2) != db_.BackendPid()) RequireSessionPooling(location, found.Int(0, 2));
  }
  // The engine keeps session-level state on the server (the advisory locks
  // of session marks and holders, prepared statements), so it needs a
  // server session of its own. A pooler that shares sessions between
  // clients (transaction or statement pooling) hands an idle one to the
  // next client that asks: a second connection then gets this one's.
  void RequireSessionPooling(const std::string& location, std::int64_t server_pid) {
    PgConnection probe(shown_);
    probe.Connect(location);
    const bool shared = probe.RunOnce("SELECT pg_catalog.pg_backend_pid()", Params()).Int(0, 0) == server_pid;
    probe.Close();
    if (shared)
      throw DatabaseError(FailureKind::kBadInput,
                          "Cannot use the database " + shown_ +
                              " through its connection pooler: the pooler hands one server session to several "
                              "clients (transaction or statement pooling, as pgbouncer's pool_mode = transaction), "
                              "and the engine keeps its locks and prepared statements in its session; connect "
                              "through a pool in session mode (pool_mode = session) or to the server directly");
  }
  // Fails at once, before anything is begun, on a server that only reads.
  void RequireWritable() const {
    if (!read_only_) return;
    throw DatabaseError(FailureKind::kReadOnlyServer,
                        "Cannot change the database " + shown_ + ": its server " +
                            (in_recovery_ ? "is a standby replica (in recovery), which only reads"
                                          : "only reads (its transactions are read-only)") +
                            "; run the command against the primary server (a connection string naming several "
                            "hosts with target_session_attrs=read-write reaches it)");
  }

  void Close() {
    locks_.ReleaseHolder();
    db_.Close();
  }

  // Whether the history table is there. It is made once and never dropped,
  // so a connection asks the server only until it has seen it: seen by
  // the open write transaction (or made by it), it is known for good once
  // that commits.
  bool HasHistory() {
    if (history_seen_ || history_in_write_) return true;
    if (!HasPostgresHistory(db_)) return false;
    (in_write_ ? history_in_write_ : history_seen_) = true;
    return true;
  }

  std::string shown_;
  PgConnection db_;
  PgLocks locks_;
  PostgresPublishedTables published_;
  bool in_write_ = false;
  bool history_seen_ = false, history_in_write_ = false;  // see HasHistory
  int read_depth_ = 0;
  bool read_only_ = false;  // see DetectReadOnlyServer
  bool in_recovery_ = false;
};

}  // namespace

std::unique_ptr<Storage> OpenPostgresStorage(const std::string& location, bool create) {
  return std::make_unique<PostgresStorage>(location, create);
}

}  // namespace geodb

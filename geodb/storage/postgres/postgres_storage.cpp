// The PostgreSQL backend: the same records as the SQLite file, as tables of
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
#include <arpa/inet.h>
#include <endian.h>
#include <libpq-fe.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <set>

#include "geodb/storage/postgres/postgres_storage.h"

#include "geodb/failure.h"
#include "geodb/shown_location.h"
#include "quillmark/platform/codes.h"
#include "quillmark/platform/object.h"

namespace geodb {

using quillmark::platform::PlatformError;

namespace {

// Type OIDs of the parameters (fixed by the server's catalog).
constexpr Oid kInt4Type = 23;
constexpr Oid kInt8Type = 20;
constexpr Oid kTextType = 25;
constexpr Oid kByteaType = 17;
constexpr Oid kInt4ArrayType = 1007;
constexpr Oid kInt8ArrayType = 1016;
constexpr Oid kTextArrayType = 1009;
constexpr Oid kByteaArrayType = 1001;

// The writes of many rows go as arrays, this many rows to a statement: one
// round trip per batch instead of one per row, and a bounded message size.
constexpr std::size_t kBatchRows = 10000;
// The rows a pass over a large result fetches at a time.
constexpr int kFetchRows = 10000;

// The two-key advisory locks of this database: the write lock, one session
// mark per version and one run mark per version (the second key is the
// version's sequence).
constexpr int kWriteLockKey = 0x514d5754;    // "QMWT"
constexpr int kSessionMarkKey = 0x514d534d;  // "QMSM"
constexpr int kRunMarkKey = 0x514d524e;      // "QMRN"
// One holder lock per open connection; the second key is its holder number.
constexpr int kHolderKey = 0x514d484c;  // "QMHL"

constexpr const char* kBusyTimeout = "15s";

// The notices kept for the next failure to name (the newest ones).
constexpr std::size_t kKeptNotices = 16;

// The tables whose space a compacting vacuum gives back.
constexpr const char* kCompactedTables[] = {"quillmark.images", "quillmark.entries", "quillmark.states",
                                            "quillmark.keys"};

// Whether an error's SQLSTATE says the server ended the connection: a
// connection exception, or an administrator's or a crash's shutdown.
bool EndsTheConnection(const std::string& code) {
  return code.starts_with("08") || code == "57P01" || code == "57P02" || code == "57P03";
}

// The kind of a server error that leaves the connection usable.
FailureKind KindOfServerError(const std::string& code) {
  if (code == "55P03" || code == "40P01") return FailureKind::kBusy;  // lock_not_available, deadlock_detected
  if (code == "42501") return FailureKind::kAccessRefused;            // insufficient_privilege
  if (code == "XX001" || code == "XX002") return FailureKind::kDamaged;  // data_corrupted, index_corrupted
  return FailureKind::kOther;
}

// Databases made before the record of private states get it when opened.
constexpr const char* kCreatePrivateStatesPg =
    "CREATE TABLE IF NOT EXISTS quillmark.private_states (state bigint PRIMARY KEY, holder bigint NOT NULL)";
constexpr const char* kCreatePrivateStatesIndexPg =
    "CREATE INDEX IF NOT EXISTS private_states_holder ON quillmark.private_states (holder)";

// Who changes a version, checked by the server itself for every login, so a
// client that writes the table directly (psql) is held to the same rules as
// the engine: an administrator of the database (the role that owns its
// tables, which ran `cartoval init`, a member of that role, a superuser) changes
// any version; anyone else creates versions only under their own login,
// deletes, hands over or changes the access only of versions they own, and
// moves the head (saves or posts into) only of their own versions and
// public ones. Every change of a version's content moves its head. A
// refusal is SQLSTATE 42501 (insufficient_privilege) and names the version,
// its owner and its access.
constexpr const char* kCreateVersionGuard = R"sql(
CREATE OR REPLACE FUNCTION quillmark.guard_versions() RETURNS trigger LANGUAGE plpgsql
SET search_path = pg_catalog, pg_temp AS $guard$
BEGIN
  IF pg_has_role(session_user, (SELECT relowner FROM pg_class WHERE oid = TG_RELID), 'MEMBER') THEN
    RETURN CASE TG_OP WHEN 'DELETE' THEN OLD ELSE NEW END;
  END IF;
  IF TG_OP = 'INSERT' THEN
    IF NEW.owner IS DISTINCT FROM session_user::text THEN
      RAISE EXCEPTION 'Cannot create the version % for %: the login % creates versions of its own only',
        NEW.name, NEW.owner, session_user USING ERRCODE = '42501';
    END IF;
    RETURN NEW;
  END IF;
  IF OLD.owner = session_user::text THEN
    RETURN CASE TG_OP WHEN 'DELETE' THEN OLD ELSE NEW END;
  END IF;
  IF TG_OP = 'DELETE' OR NEW.name IS DISTINCT FROM OLD.name OR NEW.parent IS DISTINCT FROM OLD.parent
     OR NEW.owner IS DISTINCT FROM OLD.owner OR NEW.access IS DISTINCT FROM OLD.access THEN
    RAISE EXCEPTION 'The version % belongs to % (%): only its owner or an administrator of the database deletes it or changes its owner or access',
      OLD.name, OLD.owner, OLD.access USING ERRCODE = '42501';
  END IF;
  IF NEW.head IS DISTINCT FROM OLD.head AND OLD.access <> 'public' THEN
    RAISE EXCEPTION 'The version % belongs to % and is %: only % saves or posts into it',
      OLD.name, OLD.owner, OLD.access, OLD.owner USING ERRCODE = '42501';
  END IF;
  RETURN NEW;
END
$guard$)sql";
constexpr const char* kCreateVersionGuardTrigger =
    "CREATE TRIGGER guard_versions BEFORE INSERT OR UPDATE OR DELETE ON quillmark.versions "
    "FOR EACH ROW EXECUTE FUNCTION quillmark.guard_versions()";

const char* const kCreateSchema[] = {
    "CREATE SCHEMA IF NOT EXISTS quillmark",
    "CREATE TABLE quillmark.meta (key text PRIMARY KEY, value text NOT NULL)",
    "CREATE TABLE quillmark.versions (seq bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, "
    "name text NOT NULL UNIQUE, parent text, head bigint NOT NULL, owner text NOT NULL, access text NOT NULL)",
    "CREATE TABLE quillmark.states (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, "
    "parent bigint NOT NULL)",
    "CREATE TABLE quillmark.images (rev bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, "
    "class_id integer NOT NULL, oid integer NOT NULL, prev bigint NOT NULL, content bytea)",
    "CREATE TABLE quillmark.entries (state_id bigint NOT NULL, class_id integer NOT NULL, "
    "oid integer NOT NULL, rev bigint NOT NULL, PRIMARY KEY (state_id, class_id, oid))",
    "CREATE INDEX entries_row ON quillmark.entries (class_id, oid, state_id, rev)",
    "CREATE TABLE quillmark.keys (class_id integer NOT NULL, field text NOT NULL, "
    "key bytea NOT NULL, rev bigint NOT NULL)",
    "CREATE INDEX keys_lookup ON quillmark.keys (class_id, field, key)",
    "CREATE TABLE quillmark.counters (class_id integer PRIMARY KEY, next_oid bigint NOT NULL)",
    kCreatePrivateStatesPg,
    kCreatePrivateStatesIndexPg,
    kCreateVersionGuard,
    kCreateVersionGuardTrigger,
};

// The versions' history, made with the first record (databases made before
// it was kept have none).
const char* const kPostgresHistoryTables[] = {
    "CREATE TABLE IF NOT EXISTS quillmark.history (seq bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, "
    "version text NOT NULL, state bigint NOT NULL, kind text NOT NULL, label text NOT NULL, "
    "author text NOT NULL, saved_at text NOT NULL, row_count bigint NOT NULL, acted_by text NOT NULL DEFAULT '')",
    "CREATE INDEX IF NOT EXISTS history_version ON quillmark.history (version, seq)",
};

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

void PutNetwork32(std::string& out, std::uint32_t v) {
  const std::uint32_t be = htonl(v);
  out.append(reinterpret_cast<const char*>(&be), sizeof be);
}
void PutNetwork64(std::string& out, std::uint64_t v) {
  const std::uint64_t be = htobe64(v);
  out.append(reinterpret_cast<const char*>(&be), sizeof be);
}

// A one-dimensional array parameter in the server's binary form (a header
// naming the element type, then each element's length and bytes; -1 for a
// null), built one element at a time.
class ArrayParam {
 public:
  explicit ArrayParam(Oid element) : element_(element) {}
  void Int4(std::int32_t v) {
    PutNetwork32(elements_, 4);
    PutNetwork32(elements_, static_cast<std::uint32_t>(v));
    ++count_;
  }
  void Int8(std::int64_t v) {
    PutNetwork32(elements_, 8);
    PutNetwork64(elements_, static_cast<std::uint64_t>(v));
    ++count_;
  }
  void Bytes(std::string_view v) {
    PutNetwork32(elements_, static_cast<std::uint32_t>(v.size()));
    elements_.append(v);
    ++count_;
  }
  void Null() {
    PutNetwork32(elements_, static_cast<std::uint32_t>(-1));
    has_null_ = true;
    ++count_;
  }
  std::string Encoded() const {
    std::string out;
    PutNetwork32(out, 1);  // dimensions
    PutNetwork32(out, has_null_ ? 1 : 0);
    PutNetwork32(out, element_);
    PutNetwork32(out, count_);
    PutNetwork32(out, 1);  // lower bound
    return out + elements_;
  }

 private:
  Oid element_;
  std::string elements_;
  std::uint32_t count_ = 0;
  bool has_null_ = false;
};

// The bound values of one statement, in binary form.
class Params {
 public:
  Params& Int(std::int64_t v) {
    std::uint64_t be = htobe64(static_cast<std::uint64_t>(v));
    return Add(kInt8Type, std::string(reinterpret_cast<const char*>(&be), sizeof be));
  }
  template <class Tag>
  Params& Int(Id<Tag> id) {
    return Int(id.value);
  }
  Params& Text(const std::string& v) { return Add(kTextType, v); }
  Params& Array(Oid array_type, const ArrayParam& v) { return Add(array_type, v.Encoded()); }
  Params& Bytes(const std::string& v) { return Add(kByteaType, v); }
  Params& Null(Oid type) {
    types_.push_back(type);
    values_.emplace_back();
    null_.push_back(true);
    return *this;
  }

  int Count() const { return static_cast<int>(types_.size()); }
  const Oid* Types() const { return types_.data(); }
  // Pointers into the values, valid while this object lives unchanged.
  void Fill(std::vector<const char*>& values, std::vector<int>& lengths, std::vector<int>& formats) const {
    for (std::size_t i = 0; i < values_.size(); ++i) {
      values.push_back(null_[i] ? nullptr : values_[i].data());
      lengths.push_back(static_cast<int>(values_[i].size()));
      formats.push_back(1);
    }
  }

 private:
  Params& Add(Oid type, std::string value) {
    types_.push_back(type);
    values_.push_back(std::move(value));
    null_.push_back(false);
    return *this;
  }
  std::vector<Oid> types_;
  std::vector<std::string> values_;
  std::vector<bool> null_;
};

// A result in binary form: integers arrive in network byte order.
class ResultRows {
 public:
  explicit ResultRows(ResultPtr result) : result_(std::move(result)) {}
  int Count() const { return PQntuples(result_.get()); }
  bool IsNull(int row, int col) const { return PQgetisnull(result_.get(), row, col) != 0; }
  std::int64_t Int(int row, int col) const {
    const char* p = PQgetvalue(result_.get(), row, col);
    switch (PQgetlength(result_.get(), row, col)) {
      case 1: return *p != 0;
      case 2: { std::uint16_t v; std::memcpy(&v, p, 2); return static_cast<std::int16_t>(ntohs(v)); }
      case 4: { std::uint32_t v; std::memcpy(&v, p, 4); return static_cast<std::int32_t>(ntohl(v)); }
      case 8: { std::uint64_t v; std::memcpy(&v, p, 8); return static_cast<std::int64_t>(be64toh(v)); }
      default: return 0;  // NULL
    }
  }
  StateId State(int row, int col) const { return StateId(Int(row, col)); }
  Revision Rev(int row, int col) const { return Revision(Int(row, col)); }
  std::string Bytes(int row, int col) const {
    return std::string(PQgetvalue(result_.get(), row, col), PQgetlength(result_.get(), row, col));
  }

 private:
  ResultPtr result_;
};

class PostgresStorage final : public Storage {
 public:
  PostgresStorage(const std::string& location, bool create) : shown_(ShownLocation(location)) {
    conn_ = PQconnectdb(location.c_str());
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
      // libpq quotes the part of a location it cannot read, password and all.
      std::string message = conn_ ? WithoutSecretsOf(location, Trimmed(PQerrorMessage(conn_))) : "out of memory";
      Close();
      throw PlatformError("Cannot connect to the database " + shown_ + ": " + message);
    }
    PQsetNoticeReceiver(conn_, &PostgresStorage::ReceiveNotice, this);
    try {
      Exec(std::string("SET lock_timeout = '") + kBusyTimeout + "'");
      Exec("SET client_min_messages = warning");
      // Every statement here reads or writes the rows it names through an
      // index; compiling one for the planner's estimate over a large table
      // costs tens of milliseconds and saves nothing.
      Exec("SET jit = off");
      bool exists = HasSchema();
      if (create && exists)
        throw DatabaseError(FailureKind::kBadInput,
                            "Cannot create a database at " + shown_ + ": a Quillmark database is already there");
      if (!create && !exists)
        throw DatabaseError(FailureKind::kNotFound,
                            shown_ + " is not a Quillmark database (it has no quillmark schema)");
      if (create) {
        BeginWrite();
        for (const char* sql : kCreateSchema) Exec(sql);
        Commit();
      } else if (!Run("SELECT to_regclass('quillmark.private_states') IS NOT NULL", Params()).Int(0, 0)) {
        BeginWrite();
        Exec(kCreatePrivateStatesPg);
        Exec(kCreatePrivateStatesIndexPg);
        Commit();
      }
      TakeHolder();
    } catch (...) {
      Rollback();
      Close();
      throw;
    }
  }
  ~PostgresStorage() override { Close(); }

  void BeginWrite() override {
    if (in_write_) throw PlatformError("A write transaction is already open");
    Exec("BEGIN");
    in_write_ = true;
    try {
      Run("SELECT pg_advisory_xact_lock($1::int, 0)", Params().Int(kWriteLockKey));
    } catch (...) {
      Rollback();
      throw;
    }
  }
  bool TryBeginWrite() override {
    if (in_write_) throw PlatformError("A write transaction is already open");
    Exec("BEGIN");
    in_write_ = true;
    try {
      if (Run("SELECT pg_try_advisory_xact_lock($1::int, 0)", Params().Int(kWriteLockKey)).Int(0, 0)) return true;
    } catch (...) {
      Rollback();
      throw;
    }
    Rollback();
    return false;
  }
  void Commit() override {
    committing_ = true;
    try {
      Exec("COMMIT");
    } catch (...) {
      committing_ = false;
      in_write_ = false;
      RolledBack();  // a failed commit ends the transaction rolled back
      throw;
    }
    committing_ = false;
    in_write_ = false;
    Committed();
  }
  void Rollback() override {
    if (!in_write_) return;
    in_write_ = false;
    ResultPtr ignored(PQexec(conn_, "ROLLBACK"));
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
    ResultPtr ignored(PQexec(conn_, "COMMIT"));
  }

  // Format 2: versions have an owner and an access level, which the server
  // enforces (kCreateVersionGuard).
  int LayoutFormat() const override { return 2; }
  void TakeOver(int format, const std::string& /*root_owner*/) override {
    if (format >= 2) return;
    // Only the tables' owner can add the columns and the guard.
    if (!LoginAdministers())
      throw PlatformError(shown_ + " was made by an earlier release of Quillmark (format " + std::to_string(format) +
                          "); an administrator of the database (" + TablesOwner() +
                          ", who owns its tables) must open it once to take it over before " +
                          Login().value_or("") + " can use it");
    Exec("ALTER TABLE quillmark.versions ADD COLUMN IF NOT EXISTS owner text, "
         "ADD COLUMN IF NOT EXISTS access text NOT NULL DEFAULT 'public'");
    Run("UPDATE quillmark.versions SET owner = split_part(name, '.', 1) "
        "WHERE owner IS NULL AND position('.' IN name) > 1",
        Params());
    // The root version is the creator's: the role that made the tables.
    Run("UPDATE quillmark.versions SET owner = $1 WHERE owner IS NULL", Params().Text(TablesOwner()));
    Exec("ALTER TABLE quillmark.versions ALTER COLUMN owner SET NOT NULL, ALTER COLUMN access DROP DEFAULT");
    if (HasHistory()) Exec("ALTER TABLE quillmark.history ADD COLUMN IF NOT EXISTS acted_by text NOT NULL DEFAULT ''");
    Exec(kCreateVersionGuard);
    Exec("DROP TRIGGER IF EXISTS guard_versions ON quillmark.versions");
    Exec(kCreateVersionGuardTrigger);
  }
  std::optional<std::string> Login() override {
    return Run("SELECT session_user::text", Params()).Bytes(0, 0);
  }
  bool LoginAdministers() override {
    return Run("SELECT pg_has_role(session_user, relowner, 'MEMBER') FROM pg_class "
               "WHERE oid = 'quillmark.versions'::regclass",
               Params())
               .Int(0, 0) != 0;
  }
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
  }

  void AddHistory(const HistoryRecord& r) override {
    if (!HasHistory())
      for (const char* sql : kPostgresHistoryTables) Exec(sql);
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
                 Params().Int(state), [&](const ResultRows& r, int i) { fn(ReadImage(r, i)); });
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
  void CopyEntries(StateId from, StateId into) override {
    Run("INSERT INTO quillmark.entries (state_id, class_id, oid, rev) "
        "SELECT $2, class_id, oid, rev FROM quillmark.entries WHERE state_id = $1 "
        "ON CONFLICT (state_id, class_id, oid) DO UPDATE SET rev = excluded.rev",
        Params().Int(from).Int(into));
  }
  void ForEachClassEntry(std::int32_t class_id,
                         const std::function<void(std::int32_t, const RowEntry&)>& fn) override {
    ForEachRowOf("SELECT e.oid, e.state_id, e.rev, i.content IS NULL FROM quillmark.entries e "
                 "JOIN quillmark.images i ON i.rev = e.rev WHERE e.class_id = $1 ORDER BY e.oid",
                 Params().Int(class_id), [&](const ResultRows& r, int i) {
                   fn(static_cast<std::int32_t>(r.Int(i, 0)), RowEntry{r.State(i, 1), r.Rev(i, 2), r.Int(i, 3) != 0});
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
  void ForEachImageOfClass(std::int32_t class_id, const std::function<void(const StoredImage&)>& fn) override {
    ForEachRowOf("SELECT rev, class_id, oid, prev, content FROM quillmark.images WHERE class_id = $1",
                 Params().Int(class_id), [&](const ResultRows& r, int i) { fn(ReadImage(r, i)); });
  }

  // A mark is a shared session-level advisory lock on the version's
  // sequence number: any number of connections can hold one, and the server
  // releases it when the connection closes or drops.
  void MarkSession(const std::string& version, bool open) override {
    if (!open) {
      auto it = marked_.find(version);
      if (it == marked_.end()) return;
      Run("SELECT pg_advisory_unlock_shared($1::int, $2::int)", Params().Int(kSessionMarkKey).Int(it->second));
      marked_.erase(it);
      return;
    }
    if (marked_.count(version)) return;
    auto seq = VersionSeq(version);
    if (!seq) return;
    Run("SELECT pg_advisory_lock_shared($1::int, $2::int)", Params().Int(kSessionMarkKey).Int(*seq));
    marked_[version] = *seq;
  }
  bool EditedElsewhere(const std::string& version) override {
    auto seq = VersionSeq(version);
    if (!seq) return false;
    auto r = Run("SELECT 1 FROM pg_locks WHERE locktype = 'advisory' AND granted "
                 "AND database = (SELECT oid FROM pg_database WHERE datname = current_database()) "
                 "AND classid = $1::int::oid AND objid = $2::int::oid AND objsubid = 2 "
                 "AND pid <> pg_backend_pid()",
                 Params().Int(kSessionMarkKey).Int(*seq));
    return r.Count() > 0;
  }

  // A run's mark is an exclusive session-level advisory lock on the
  // version's sequence, under a key of its own.
  bool MarkRun(const std::string& version, bool hold) override {
    if (!hold) {
      auto it = runs_marked_.find(version);
      if (it == runs_marked_.end()) return true;
      Run("SELECT pg_advisory_unlock($1::int, $2::int)", Params().Int(kRunMarkKey).Int(it->second));
      runs_marked_.erase(it);
      return true;
    }
    if (runs_marked_.count(version)) return true;
    auto seq = VersionSeq(version);
    if (!seq) return false;
    if (!Run("SELECT pg_try_advisory_lock($1::int, $2::int)", Params().Int(kRunMarkKey).Int(*seq)).Int(0, 0))
      return false;
    runs_marked_[version] = *seq;
    return true;
  }
  bool RunMarkedElsewhere(const std::string& version) override {
    if (runs_marked_.count(version)) return false;
    auto seq = VersionSeq(version);
    if (!seq) return false;
    return Run("SELECT 1 FROM pg_locks WHERE locktype = 'advisory' AND granted "
               "AND database = (SELECT oid FROM pg_database WHERE datname = current_database()) "
               "AND classid = $1::int::oid AND objid = $2::int::oid AND objsubid = 2 "
               "AND pid <> pg_backend_pid()",
               Params().Int(kRunMarkKey).Int(*seq))
               .Count() > 0;
  }

  std::int64_t Holder() override { return holder_; }
  void RecordPrivateState(StateId state) override {
    Run("INSERT INTO quillmark.private_states (state, holder) VALUES ($1, $2) "
        "ON CONFLICT (state) DO UPDATE SET holder = excluded.holder",
        Params().Int(state).Int(holder_));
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
  bool HolderAlive(std::int64_t holder) override {
    if (holder == holder_) return true;
    if (holder <= 0 || holder > 0x7fffffff) return false;
    return Run("SELECT 1 FROM pg_locks WHERE locktype = 'advisory' AND granted "
               "AND database = (SELECT oid FROM pg_database WHERE datname = current_database()) "
               "AND classid = $1::int::oid AND objid = $2::int::oid AND objsubid = 2",
               Params().Int(kHolderKey).Int(holder)).Count() > 0;
  }
  bool OthersConnected() override {
    return Run("SELECT 1 FROM pg_locks WHERE locktype = 'advisory' AND granted "
               "AND database = (SELECT oid FROM pg_database WHERE datname = current_database()) "
               "AND classid = $1::int::oid AND objsubid = 2 AND pid <> pg_backend_pid()",
               Params().Int(kHolderKey)).Count() > 0;
  }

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
  void DeleteState(StateId state) override {
    Run("DELETE FROM quillmark.entries WHERE state_id = $1", Params().Int(state));
    Run("DELETE FROM quillmark.states WHERE id = $1", Params().Int(state));
    Run("DELETE FROM quillmark.private_states WHERE state = $1", Params().Int(state));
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
      notices_.clear();
      Exec(std::string("VACUUM ") + table);
      const auto warning = std::find_if(notices_.begin(), notices_.end(),
                                        [](const Notice& notice) { return notice.severity == "WARNING"; });
      if (warning == notices_.end()) continue;
      auto owner = Run("SELECT pg_get_userbyid(relowner) FROM pg_class WHERE oid = $1::text::regclass",
                       Params().Text(table));
      skipped.push_back({table, owner.Count() ? owner.Bytes(0, 0) : std::string(), warning->message});
    }
    return skipped;
  }
  std::vector<std::string> IntegrityProblems() override { return {}; }

  void CreateCounter(std::int32_t class_id) override {
    Run("INSERT INTO quillmark.counters (class_id, next_oid) VALUES ($1, 1)", Params().Int(class_id));
  }
  std::int32_t ReserveObjectIDs(std::int32_t class_id, std::int32_t count) override {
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
  static std::string Trimmed(std::string message) {
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    return message;
  }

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

  // Runs a statement of this file, prepared on the connection at its first
  // use, with binary parameters and binary results.
  ResultRows Run(const char* sql, const Params& params) {
    auto it = prepared_.find(sql);
    if (it == prepared_.end()) {
      std::string name = "q" + std::to_string(prepared_.size());
      ResultPtr r(PQprepare(conn_, name.c_str(), sql, params.Count(), params.Types()));
      Check(r.get(), PGRES_COMMAND_OK);
      it = prepared_.emplace(sql, name).first;
    }
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    params.Fill(values, lengths, formats);
    ResultPtr r(PQexecPrepared(conn_, it->second.c_str(), params.Count(), values.data(), lengths.data(),
                               formats.data(), 1));
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) Check(r.get(), PGRES_TUPLES_OK);
    return ResultRows(std::move(r));
  }

  // Hands fn each row of a query, fetched kFetchRows at a time through a
  // cursor on the server, so that a pass over a large class or state holds
  // one batch in memory rather than the whole result; fn may run other
  // statements meanwhile. A cursor lives in a transaction: outside one, the
  // pass runs in a read transaction of its own.
  void ForEachRowOf(const char* sql, const Params& params, const std::function<void(const ResultRows&, int)>& fn) {
    const bool own_transaction = !in_write_ && read_depth_ == 0;
    if (own_transaction) BeginRead();
    try {
      // Named by a counter of this connection: passes may nest.
      const std::string cursor = "qm_pass_" + std::to_string(++cursors_);
      std::vector<const char*> values;
      std::vector<int> lengths, formats;
      params.Fill(values, lengths, formats);
      const std::string declare = "DECLARE " + cursor + " NO SCROLL CURSOR FOR " + sql;
      ResultPtr declared(PQexecParams(conn_, declare.c_str(), params.Count(), params.Types(), values.data(),
                                      lengths.data(), formats.data(), 1));
      Check(declared.get(), PGRES_COMMAND_OK);
      const std::string fetch = "FETCH " + std::to_string(kFetchRows) + " FROM " + cursor;
      for (int fetched = kFetchRows; fetched == kFetchRows;) {
        ResultPtr batch(PQexecParams(conn_, fetch.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1));
        Check(batch.get(), PGRES_TUPLES_OK);
        const ResultRows rows(std::move(batch));
        fetched = rows.Count();
        for (int i = 0; i < fetched; ++i) fn(rows, i);
      }
      Exec("CLOSE " + cursor);
    } catch (...) {
      if (own_transaction) EndRead();
      throw;
    }
    if (own_transaction) EndRead();
  }

  void Exec(const std::string& sql) {
    ResultPtr r(PQexec(conn_, sql.c_str()));
    Check(r.get(), PGRES_COMMAND_OK);
  }

  void Check(PGresult* r, ExecStatusType expected) {
    if (r && PQresultStatus(r) == expected) return;
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    const std::string code = state ? state : "";
    const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    if (PQstatus(conn_) != CONNECTION_OK || EndsTheConnection(code)) {
      const bool committing = committing_;
      in_write_ = false;  // the server rolled the transaction back
      marked_.clear();    // and released the marks with the connection
      runs_marked_.clear();
      throw DatabaseError(FailureKind::kLostConnection,
                          "The connection to the database " + shown_ + " was lost" +
                              (committing ? " while a change was being committed" : "") + " (" +
                              LostReason(primary) + ")" +
                              (committing ? "; whether the change was saved is known only once it is read again"
                                          : ""));
    }
    const FailureKind kind = KindOfServerError(code);
    if (kind == FailureKind::kBusy)
      throw DatabaseError(kind, "The database is busy: another editor holds its write lock");
    if (kind == FailureKind::kAccessRefused)
      throw DatabaseError(kind,
                          std::string("The server refused: ") + (primary ? primary : Trimmed(PQerrorMessage(conn_))),
                          quillmark::platform::kAccessRefusedErrorNumber);
    throw DatabaseError(kind,
                        std::string("Database error: ") + (primary ? primary : Trimmed(PQerrorMessage(conn_))));
  }

  // What the server said when it ended the connection: the failed
  // statement's own error, or the error it sent while the connection was
  // idle (which arrives as a notice); otherwise the first line of libpq's
  // account, without the severity libpq puts before the server's words
  // ("FATAL:  ").
  std::string LostReason(const char* primary) const {
    if (primary) return primary;
    for (auto notice = notices_.rbegin(); notice != notices_.rend(); ++notice)
      if (notice->severity == "FATAL" || notice->severity == "PANIC" || notice->severity == "ERROR")
        return notice->message;
    std::string account = Trimmed(PQerrorMessage(conn_));
    account = account.substr(0, account.find('\n'));
    if (const auto severity = account.find(":  "); severity != std::string::npos && severity < 16)
      account.erase(0, severity + 3);
    return account;
  }

  // libpq's notice receiver: keeps the newest notices for the next failure
  // or vacuum to read.
  static void ReceiveNotice(void* self, const PGresult* notice) {
    auto& notices = static_cast<PostgresStorage*>(self)->notices_;
    const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
    const char* message = PQresultErrorField(notice, PG_DIAG_MESSAGE_PRIMARY);
    notices.push_back({severity ? severity : "", message ? message : Trimmed(PQresultErrorMessage(notice))});
    if (notices.size() > kKeptNotices) notices.pop_front();
  }

  bool HasHistory() {
    return Run("SELECT to_regclass('quillmark.history') IS NOT NULL", Params()).Int(0, 0) != 0;
  }

  // The role that owns the tables: the database's administrator.
  std::string TablesOwner() {
    return Run("SELECT pg_get_userbyid(relowner)::text FROM pg_class WHERE oid = 'quillmark.versions'::regclass",
               Params())
        .Bytes(0, 0);
  }

  bool HasSchema() {
    return Run("SELECT to_regclass('quillmark.meta') IS NOT NULL", Params()).Int(0, 0) != 0;
  }

  std::optional<std::int64_t> VersionSeq(const std::string& name) {
    auto r = Run("SELECT seq FROM quillmark.versions WHERE name = $1", Params().Text(name));
    if (r.Count()) return r.Int(0, 0);
    return std::nullopt;
  }

  // Draws a holder number that no open connection has and locks it for as
  // long as the connection lives (the server drops it with the connection).
  void TakeHolder() {
    std::random_device source;
    for (int attempt = 0; attempt < 16; ++attempt) {
      const std::int64_t holder = 1 + source() % 0x7ffffffe;
      if (Run("SELECT pg_try_advisory_lock($1::int, $2::int)", Params().Int(kHolderKey).Int(holder)).Int(0, 0)) {
        holder_ = holder;
        return;
      }
    }
    throw PlatformError("Cannot mark the connection to " + shown_);
  }

  void Close() {
    // The holder lock is given up before the connection ends: the server
    // drops a closed connection's locks only when its process has gone, a
    // moment later, and until then this connection would still count as
    // open for the others.
    if (conn_ && holder_ && PQstatus(conn_) == CONNECTION_OK) {
      const std::string unlock = "SELECT pg_advisory_unlock(" + std::to_string(kHolderKey) + ", " +
                                 std::to_string(holder_) + ")";
      ResultPtr ignored(PQexec(conn_, unlock.c_str()));
    }
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
  }

  struct Notice {
    std::string severity;  // not translated: "WARNING", "FATAL", ...
    std::string message;
  };

  std::string shown_;
  PGconn* conn_ = nullptr;
  std::deque<Notice> notices_;  // the newest kKeptNotices
  bool committing_ = false;
  std::map<std::string, std::int64_t> marked_;  // version -> its sequence
  std::map<std::string, std::int64_t> runs_marked_;  // version -> its sequence
  bool in_write_ = false;
  int read_depth_ = 0;
  std::uint64_t cursors_ = 0;
  std::int64_t holder_ = 0;  // see TakeHolder
  std::map<const char*, std::string> prepared_;  // SQL text -> statement name
};

}  // namespace

std::unique_ptr<Storage> OpenPostgresStorage(const std::string& location, bool create) {
  return std::make_unique<PostgresStorage>(location, create);
}

}  // namespace geodb

#include "geodb/storage/postgres/postgres_tables.h"

#include "quillmark/platform/object.h"

namespace geodb {

using quillmark::platform::PlatformError;

namespace {

// Databases made before the record of private states get it when opened.
constexpr const char* kCreatePrivateStatesPg =
    "CREATE TABLE IF NOT EXISTS quillmark.private_states (state bigint PRIMARY KEY, holder bigint NOT NULL)";
constexpr const char* kCreatePrivateStatesIndexPg =
    "CREATE INDEX IF NOT EXISTS private_states_holder ON quillmark.private_states (holder)";

// The spatial index: the bounding box of each image's shape, with a GiST
// index over the boxes, and the extent of every box each class has had.
constexpr const char* kCreateShapeBoxesPg =
    "CREATE TABLE quillmark.shape_boxes (rev bigint PRIMARY KEY, class_id integer NOT NULL, "
    "oid integer NOT NULL, shape_box box NOT NULL)";
constexpr const char* kCreateShapeBoxesIndexPg =
    "CREATE INDEX shape_boxes_box ON quillmark.shape_boxes USING gist (shape_box)";
// The images that share the box of an earlier image of their row (their
// shape unchanged), by the image whose box they share.
constexpr const char* kCreateSharedShapeBoxesPg =
    "CREATE TABLE quillmark.shared_shape_boxes (rev bigint PRIMARY KEY, box_rev bigint NOT NULL)";
constexpr const char* kCreateSharedShapeBoxesIndexPg =
    "CREATE INDEX shared_shape_boxes_box ON quillmark.shared_shape_boxes (box_rev)";
constexpr const char* kCreateShapeExtentsPg =
    "CREATE TABLE quillmark.shape_extents (class_id integer PRIMARY KEY, min_x float8 NOT NULL, "
    "min_y float8 NOT NULL, max_x float8 NOT NULL, max_y float8 NOT NULL)";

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

// The row counts kept per version (Storage::RowCounts).
constexpr const char* kCreateRowCountsPg =
    "CREATE TABLE IF NOT EXISTS quillmark.row_counts (version text NOT NULL, class_id integer NOT NULL, "
    "status integer NOT NULL, rows bigint NOT NULL, PRIMARY KEY (version, class_id, status))";

const char* const kCreateSchema[] = {
    "CREATE SCHEMA IF NOT EXISTS quillmark",
    "CREATE TABLE quillmark.meta (key text PRIMARY KEY, value text NOT NULL)",
    "CREATE TABLE quillmark.versions (seq bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, "
    "name text NOT NULL UNIQUE, parent text, head bigint NOT NULL, owner text NOT NULL, access text NOT NULL)",
    "CREATE TABLE quillmark.states (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, "
    "parent bigint NOT NULL)",
    // New images and states take ever higher numbers, so the indexes by
    // them fill their pages to the brim. The entries are kept by row, with
    // the revision in the key index so that resolving a row reads the index
    // alone, and found by state through an index of the state alone, which
    // holds each state once with the list of its entries. Databases made
    // before this have a key by state and a row index instead; every
    // statement reads and writes both alike.
    "CREATE TABLE quillmark.images (rev bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY WITH (fillfactor = 100), "
    "class_id integer NOT NULL, oid integer NOT NULL, prev bigint NOT NULL, content bytea)",
    "CREATE TABLE quillmark.entries (state_id bigint NOT NULL, class_id integer NOT NULL, "
    "oid integer NOT NULL, rev bigint NOT NULL, PRIMARY KEY (class_id, oid, state_id) INCLUDE (rev))",
    "CREATE INDEX entries_state ON quillmark.entries (state_id) WITH (fillfactor = 100)",
    "CREATE TABLE quillmark.keys (class_id integer NOT NULL, field text NOT NULL, "
    "key bytea NOT NULL, rev bigint NOT NULL)",
    "CREATE INDEX keys_lookup ON quillmark.keys (class_id, field, key)",
    "CREATE TABLE quillmark.counters (class_id integer PRIMARY KEY, next_oid bigint NOT NULL)",
    kCreatePrivateStatesPg,
    kCreatePrivateStatesIndexPg,
    kCreateShapeBoxesPg,
    kCreateShapeBoxesIndexPg,
    kCreateSharedShapeBoxesPg,
    kCreateSharedShapeBoxesIndexPg,
    kCreateShapeExtentsPg,
    kCreateVersionGuard,
    kCreateVersionGuardTrigger,
    kCreateRowCountsPg,
};

const char* const kPostgresHistoryTables[] = {
    "CREATE TABLE IF NOT EXISTS quillmark.history (seq bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, "
    "version text NOT NULL, state bigint NOT NULL, kind text NOT NULL, label text NOT NULL, "
    "author text NOT NULL, saved_at text NOT NULL, row_count bigint NOT NULL, acted_by text NOT NULL DEFAULT '')",
    "CREATE INDEX IF NOT EXISTS history_version ON quillmark.history (version, seq)",
};

}  // namespace

bool HasPostgresSchema(PgConnection& db) {
  return db.Run("SELECT to_regclass('quillmark.meta') IS NOT NULL", Params()).Int(0, 0) != 0;
}

void CreatePostgresTables(PgConnection& db) {
  for (const char* sql : kCreateSchema) db.Exec(sql);
}

void AddMissingPostgresTables(PgConnection& db) {
  if (db.Run("SELECT to_regclass('quillmark.private_states') IS NOT NULL", Params()).Int(0, 0)) return;
  db.Exec(kCreatePrivateStatesPg);
  db.Exec(kCreatePrivateStatesIndexPg);
}

bool HasPostgresHistory(PgConnection& db) {
  return db.Run("SELECT to_regclass('quillmark.history') IS NOT NULL", Params()).Int(0, 0) != 0;
}

void MakePostgresHistoryTables(PgConnection& db) {
  for (const char* sql : kPostgresHistoryTables) db.Exec(sql);
}

void TakeOverPostgresFormat(PgConnection& db, int format) {
  // Format 2 becomes 3 as it is: its row images are of the forms format 3
  // keeps for shapes of x and y and dates of whole seconds.
  if (format >= 2) return;
  // Only the tables' owner can add the columns and the guard.
  if (!PostgresLoginAdministers(db))
    throw PlatformError(db.shown() + " was made by an earlier release of Quillmark (format " + std::to_string(format) +
                        "); an administrator of the database (" + PostgresTablesOwner(db) +
                        ", who owns its tables) must open it once to take it over before " +
                        PostgresLogin(db) + " can use it");
  db.Exec("ALTER TABLE quillmark.versions ADD COLUMN IF NOT EXISTS owner text, "
       "ADD COLUMN IF NOT EXISTS access text NOT NULL DEFAULT 'public'");
  db.Run("UPDATE quillmark.versions SET owner = split_part(name, '.', 1) "
      "WHERE owner IS NULL AND position('.' IN name) > 1",
      Params());
  // The root version is the creator's: the role that made the tables.
  db.Run("UPDATE quillmark.versions SET owner = $1 WHERE owner IS NULL", Params().Text(PostgresTablesOwner(db)));
  db.Exec("ALTER TABLE quillmark.versions ALTER COLUMN owner SET NOT NULL, ALTER COLUMN access DROP DEFAULT");
  if (HasPostgresHistory(db)) db.Exec("ALTER TABLE quillmark.history ADD COLUMN IF NOT EXISTS acted_by text NOT NULL DEFAULT ''");
  db.Exec(kCreateVersionGuard);
  db.Exec("DROP TRIGGER IF EXISTS guard_versions ON quillmark.versions");
  db.Exec(kCreateVersionGuardTrigger);
}

void MakePostgresShapeIndexTables(PgConnection& db) {
  // Made from nothing: what a database holds under the index's names was
  // not kept by a build that keeps the index.
  db.Exec("DROP TABLE IF EXISTS quillmark.shape_boxes, quillmark.shared_shape_boxes, quillmark.shape_extents");
  db.Exec(kCreateShapeBoxesPg);
  db.Exec(kCreateShapeBoxesIndexPg);
  db.Exec(kCreateSharedShapeBoxesPg);
  db.Exec(kCreateSharedShapeBoxesIndexPg);
  db.Exec(kCreateShapeExtentsPg);
  // Every role that writes row images writes their boxes: the new tables
  // get the privileges the images table has (granted since it was made).
  const ResultRows grants = db.Run(
      "SELECT format('GRANT %s ON quillmark.shape_boxes, quillmark.shared_shape_boxes, quillmark.shape_extents TO %s', "
      "a.privilege_type, CASE WHEN a.grantee = 0 THEN 'PUBLIC' ELSE quote_ident(pg_get_userbyid(a.grantee)) END) "
      "FROM pg_class c, aclexplode(c.relacl) a WHERE c.oid = 'quillmark.images'::regclass AND a.grantee <> c.relowner",
      Params());
  for (int i = 0; i < grants.Count(); ++i) db.Exec(grants.Bytes(i, 0));
}

void TakeOverPostgresRowCounts(PgConnection& db, int format) {
  if (format >= kPostgresRowCountsFormat) return;
  if (!PostgresLoginAdministers(db))
    throw PlatformError(db.shown() + " is of an earlier format (" + std::to_string(format) +
                        "); an administrator of the database (" + PostgresTablesOwner(db) +
                        ", who owns its tables) must open it once to take it over before " + PostgresLogin(db) +
                        " can use it");
  db.Exec(kCreateRowCountsPg);
  // Every login that may write the versions may write their counts, which
  // each head move changes: the new table gets the grants the versions
  // table has.
  auto grants = db.Run("SELECT grantee::text, privilege_type::text FROM information_schema.role_table_grants "
                       "WHERE table_schema = 'quillmark' AND table_name = 'versions' "
                       "AND privilege_type IN ('SELECT', 'INSERT', 'UPDATE', 'DELETE') AND grantee <> $1",
                       Params().Text(PostgresTablesOwner(db)));
  for (int i = 0; i < grants.Count(); ++i) {
    const std::string grantee = grants.Bytes(i, 0);
    db.Exec("GRANT " + grants.Bytes(i, 1) + " ON quillmark.row_counts TO " +
            (grantee == "PUBLIC" ? grantee : QuotedIdentifier(grantee)));
  }
}

std::string PostgresLogin(PgConnection& db) { return db.Run("SELECT session_user::text", Params()).Bytes(0, 0); }

bool PostgresLoginAdministers(PgConnection& db) {
  return db.Run("SELECT pg_has_role(session_user, relowner, 'MEMBER') FROM pg_class "
                "WHERE oid = 'quillmark.versions'::regclass",
                Params())
             .Int(0, 0) != 0;
}

std::string PostgresTablesOwner(PgConnection& db) {
  return db.Run("SELECT pg_get_userbyid(relowner)::text FROM pg_class WHERE oid = 'quillmark.versions'::regclass",
                Params())
      .Bytes(0, 0);
}

}  // namespace geodb

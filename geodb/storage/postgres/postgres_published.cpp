/*
 * Publishes rows as PostGIS tables. Create makes the table, its indexes, its grants and an SQL
 * function that writes it; Write hands that function a batch of JSON rows and deleted object IDs;
 * Drop removes both. TypesOf and StoredValue have to agree, since one declares how a column
 * travels in the JSON and the other turns that into the stored type. No transaction is opened
 * here, so the steps of Create stand or fall together only inside one the caller has open.
 */
#include "geodb/storage/postgres/postgres_published.h"

#include <charconv>

#include "geodb/failure.h"
#include "quillmark/platform/object.h"

namespace geodb {

using quillmark::platform::PlatformError;

namespace {

// The column's type in the table, and the type its value has in the JSON
// rows the writer reads.
struct ColumnTypes {
  std::string stored, sent;
};

// Where the two types differ, StoredValue converts. A geometry travels as hex text and is stored
// under the table's type and reference: with postgis "public", MultiPolygon and 4326 the column is
// "public".geometry(MultiPolygon, 4326).
ColumnTypes TypesOf(const PublishedColumn& column, const PublishedTable& table, const std::string& postgis) {
  switch (column.type) {
    case PublishedType::kObjectId: return {"integer", "integer"};
    case PublishedType::kInteger: return {"bigint", "bigint"};
    case PublishedType::kBoolean: return {"boolean", "bigint"};
    case PublishedType::kDouble: return {"double precision", "double precision"};
    case PublishedType::kText: return {"text", "text"};
    case PublishedType::kDate: return {"timestamp with time zone", "double precision"};
    case PublishedType::kGeometry:
      return {postgis + ".geometry(" + table.geometry_type + ", " + std::to_string(table.srid) + ")", "text"};
  }
  return {"text", "text"};
}

// The stored value of the column r."name" of the JSON rows.
std::string StoredValue(const PublishedColumn& column, const PublishedTable& table, const std::string& postgis) {
  const std::string sent = "r." + QuotedIdentifier(column.name);
  switch (column.type) {
    // 0 becomes false and any other number true; a null stays null.
    case PublishedType::kBoolean: return "(" + sent + " <> 0)";
    case PublishedType::kDate: return "pg_catalog.to_timestamp(" + sent + ")";
    case PublishedType::kGeometry: {
      // The hex text is decoded to WKB, which gets the table's srid here: the column's type
      // accepts no other.
      const std::string shape = postgis + ".st_geomfromwkb(pg_catalog.decode(" + sent + ", 'hex'), " +
                                std::to_string(table.srid) + ")";
      // A class of points, lines or polygons also holds their multi-part
      // forms: its column takes the multi-part type, and a single part is
      // written as a multi-part of one.
      return table.geometry_type.starts_with("Multi") ? postgis + ".st_multi(" + shape + ")" : shape;
    }
    default: return sent;
  }
}

std::string TableName(const PublishedTable& table) {
  return QuotedIdentifier(table.schema) + "." + QuotedIdentifier(table.table);
}

std::string WriterName(const PublishedTable& table) { return "quillmark." + QuotedIdentifier(table.writer); }

// The body of the writer: removes the deleted rows, then inserts the rows
// given or replaces the stored ones of their object IDs.
std::string WriterBody(const PublishedTable& table, const std::string& postgis) {
  // The first column has to be the object ID: ON CONFLICT needs a unique key, and Create makes
  // only the kObjectId column the primary key.
  const std::string key = QuotedIdentifier(table.columns.front().name);
  std::string names, values, record, updates;
  for (const auto& column : table.columns) {
    const std::string name = QuotedIdentifier(column.name);
    const std::string separator = names.empty() ? "" : ", ";
    names += separator + name;
    values += separator + StoredValue(column, table, postgis);
    record += separator + name + " " + TypesOf(column, table, postgis).sent;
    if (column.type != PublishedType::kObjectId)
      updates += (updates.empty() ? "" : ", ") + name + " = EXCLUDED." + name;
  }
  // For the columns ID and NAME the insert reads r("ID" integer, "NAME" text) and updates only
  // "NAME". Deleting comes first, so an ID both deleted and given ends up stored. A column absent
  // from a JSON row arrives as null and overwrites the stored value. With no column but the key
  // there is nothing to set, and an empty SET would not parse, hence DO NOTHING.
  return "DELETE FROM " + TableName(table) + " WHERE " + key + " = ANY($2);\n" + "INSERT INTO " + TableName(table) +
         " (" + names + ") SELECT " + values + " FROM pg_catalog.jsonb_to_recordset($1) AS r(" + record +
         ") ON CONFLICT (" + key + ") DO " + (updates.empty() ? "NOTHING" : "UPDATE SET " + updates) + ";\n";
}

}  // namespace

// Answers nothing when PostGIS is installed, otherwise what to do about it, which depends on
// whether the server has the extension available.
std::optional<std::string> PostgresPublishedTables::WhyUnavailable() {
  const ResultRows found = db_.Run(
      "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_extension WHERE extname = 'postgis'),"
      " EXISTS (SELECT 1 FROM pg_catalog.pg_available_extensions WHERE name = 'postgis'),"
      " pg_catalog.current_setting('server_version_num')::integer / 10000",
      Params());
  if (found.Int(0, 0)) return std::nullopt;
  const std::string create =
      "run CREATE EXTENSION postgis; in the database as its owner or a superuser (psql DB -c 'CREATE EXTENSION "
      "postgis')";
  if (found.Int(0, 1)) return "PostGIS, which publishing needs, is not installed in the database: " + create;
  const std::string major = std::to_string(found.Int(0, 2));
  return "the server has no PostGIS, which publishing needs: install it on the server (on Debian the package "
         "postgresql-" + major + "-postgis-3, for its PostgreSQL " + major + "), then " + create;
}

const std::string& PostgresPublishedTables::Postgis() {
  if (postgis_.empty()) {
    const ResultRows found = db_.Run(
        "SELECT n.nspname FROM pg_catalog.pg_extension e JOIN pg_catalog.pg_namespace n ON n.oid = e.extnamespace"
        " WHERE e.extname = 'postgis'",
        Params());
    if (found.Count() == 0) throw PlatformError("PostGIS is not installed in the database");
    // A quoted name is never empty, so an empty postgis_ means not looked up yet; a failed lookup
    // leaves it so and the next call asks again.
    postgis_ = QuotedIdentifier(found.Bytes(0, 0));
  }
  return postgis_;
}

int PostgresPublishedTables::Srid(const std::string& spatial_reference) {
  // "AUTHORITY:CODE", as import records a reference known by its code.
  const auto colon = spatial_reference.find(':');
  if (colon == std::string::npos || colon == 0) return 0;
  std::int64_t code = 0;
  const char* begin = spatial_reference.data() + colon + 1;
  const char* end = spatial_reference.data() + spatial_reference.size();
  auto [at, error] = std::from_chars(begin, end, code);
  // "EPSG:4326" gives the code 4326; "EPSG:", "EPSG:43x" and a number too large for the type all
  // answer 0, as does a reference the server does not know.
  if (error != std::errc() || at != end || begin == end) return 0;
  const std::string sql = "SELECT srid FROM " + Postgis() +
                          ".spatial_ref_sys WHERE upper(auth_name) = upper($1) AND auth_srid = $2";
  // RunOnce, because Run keeps a statement by its pointer and needs text that lives as long as the
  // connection.
  const ResultRows found = db_.RunOnce(sql, Params().Text(spatial_reference.substr(0, colon)).Int(code));
  return found.Count() == 0 ? 0 : static_cast<int>(found.Int(0, 0));
}

void PostgresPublishedTables::Create(const PublishedTable& table) {
  const std::string& postgis = Postgis();
  const std::string name = TableName(table);
  std::string columns;
  for (const auto& column : table.columns)
    columns += (columns.empty() ? "" : ", ") + QuotedIdentifier(column.name) + " " +
               TypesOf(column, table, postgis).stored + (column.type == PublishedType::kObjectId ? " PRIMARY KEY" : "");
  db_.Exec("CREATE SCHEMA IF NOT EXISTS " + QuotedIdentifier(table.schema));
  // Another table of that name is someone's data: it is never replaced.
  if (db_.Run("SELECT pg_catalog.to_regclass($1) IS NOT NULL", Params().Text(name)).Int(0, 0))
    throw DatabaseError(FailureKind::kBadInput, "The schema " + table.schema + " already has a table " + table.table +
                                                    ": publish into another schema");
  db_.Exec("CREATE TABLE " + name + " (" + columns + ")");
  for (const auto& column : table.columns)
    if (column.type == PublishedType::kGeometry)
      db_.Exec("CREATE INDEX ON " + name + " USING gist (" + QuotedIdentifier(column.name) + ")");
  // Readers read; only the owner writes, and editors through the writer.
  db_.Exec("REVOKE ALL ON " + name + " FROM PUBLIC");
  // After the REVOKE, which would take this right away again. Reading also needs USAGE on the
  // schema, granted next.
  db_.Exec("GRANT SELECT ON " + name + " TO PUBLIC");
  db_.Exec("GRANT USAGE ON SCHEMA " + QuotedIdentifier(table.schema) + " TO PUBLIC");
  const std::string body = WriterBody(table, postgis);
  // The body holds quoted identifiers of names without a dollar sign, so
  // the tag cannot occur in it.
  if (body.find("$qm_writer$") != std::string::npos) throw PlatformError("Cannot publish " + name);
  // SECURITY DEFINER runs the body with its owner's rights, so a caller needs none to write the
  // table. The fixed search_path keeps the caller's own path from deciding what names mean, which
  // is why the body qualifies the table and the PostGIS functions with their schemas.
  db_.Exec("CREATE OR REPLACE FUNCTION " + WriterName(table) +
           "(jsonb, integer[]) RETURNS void LANGUAGE sql SECURITY DEFINER SET search_path = pg_catalog AS "
           "$qm_writer$" + body + "$qm_writer$");
}

void PostgresPublishedTables::Write(const PublishedTable& table, const std::string& rows,
                                    const std::vector<std::int32_t>& deleted) {
  ArrayParam oids(kInt4Type);
  for (std::int32_t oid : deleted) oids.Int4(oid);
  // One statement, so the deletes and the upserts take effect together or not at all. An empty
  // deleted list matches no row, and rows of "[]" insert none.
  db_.RunOnce("SELECT " + WriterName(table) + "($1::jsonb, $2)", Params().Text(rows).Array(kInt4ArrayType, oids));
}

void PostgresPublishedTables::Drop(const PublishedTable& table) {
  // The writer's body is a string, for which the server records no dependency on the table:
  // dropping the table alone would leave the function behind. The schema stays.
  db_.Exec("DROP FUNCTION IF EXISTS " + WriterName(table) + "(jsonb, integer[])");
  db_.Exec("DROP TABLE IF EXISTS " + TableName(table));
}

}  // namespace geodb

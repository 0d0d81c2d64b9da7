// Published tables: for each class of a published version, a table that a
// GIS client (QGIS, GDAL, GeoServer, SQL) reads with no Quillmark code: the
// version's rows with the object ID as key, the fields as typed columns,
// the shape as a PostGIS geometry with the class's SRID and a spatial index.
// Only a PostgreSQL server with PostGIS keeps them (Storage::Published());
// the engine writes them inside the transaction that moves the version's
// head, so a reader sees a save or post whole or not at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "geodb/internals.h"

namespace geodb {

enum class PublishedType { kObjectId, kInteger, kBoolean, kDouble, kText, kDate, kGeometry };

struct PublishedColumn {
  std::string name;
  PublishedType type = PublishedType::kText;
};

// One class's published table.
struct PublishedTable {
  std::string schema, table;
  // The function through which every editor's transaction writes it (the
  // table itself is read-only to every role but its owner).
  std::string writer;
  std::vector<PublishedColumn> columns;  // the object ID first
  // PostGIS's name of the column's type ("MultiPoint", ..., "Geometry");
  // empty for a class without shapes.
  std::string geometry_type;
  int srid = 0;
};

class PublishedTables {
 public:
  virtual ~PublishedTables() = default;
  // Nothing when the database can keep published tables; otherwise why not
  // and how to make it so.
  virtual std::optional<std::string> WhyUnavailable() = 0;
  // The SRID PostGIS knows a spatial reference by ("EPSG:4326": 4326);
  // 0 for none or one it does not know.
  virtual int Srid(const std::string& spatial_reference) = 0;
  // Makes the table with its spatial index and its writer; every role may
  // read it, none but its owner write it. Fails when the schema has a
  // table of that name.
  virtual void Create(const PublishedTable& table) = 0;
  // Through the writer: removes the rows of the object IDs deleted, then
  // writes rows, a JSON array of objects by column name (geometries as
  // hex ISO WKB, dates in seconds since 1970 UTC), over the rows of the
  // same object IDs.
  virtual void Write(const PublishedTable& table, const std::string& rows, const std::vector<std::int32_t>& deleted) = 0;
  // Drops the table and its writer; the schema stays.
  virtual void Drop(const PublishedTable& table) = 0;
};

}  // namespace geodb

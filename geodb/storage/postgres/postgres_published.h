// The published tables of a PostgreSQL database (see
// storage/published_tables.h): PostGIS tables in schemas of their own, each
// written through a SECURITY DEFINER function in the schema "quillmark", so
// that an editor's post updates them while no role but their owner can
// write them directly.
#pragma once

#include <optional>
#include <string>

#include "geodb/internals.h"
#include "geodb/storage/postgres/postgres_driver.h"
#include "geodb/storage/published_tables.h"

namespace geodb {

class PostgresPublishedTables final : public PublishedTables {
 public:
  explicit PostgresPublishedTables(PgConnection& db) : db_(db) {}

  std::optional<std::string> WhyUnavailable() override;
  int Srid(const std::string& spatial_reference) override;
  void Create(const PublishedTable& table) override;
  void Write(const PublishedTable& table, const std::string& rows, const std::vector<std::int32_t>& deleted) override;
  void Drop(const PublishedTable& table) override;

 private:
  // The schema PostGIS is installed in, quoted; fails when it is not.
  const std::string& Postgis();

  PgConnection& db_;
  std::string postgis_;
};

}  // namespace geodb

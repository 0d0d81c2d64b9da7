// publish and unpublish: a version's classes as PostGIS tables that GIS
// clients read with no Quillmark code, kept current by every save,
// reconcile and post of the version.
#include <iostream>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "apps/cartoval/commands.h"
#include "apps/cartoval/publications.h"
#include "apps/cartoval/support.h"
#include "apps/cartoval/text_table.h"
#include "geodb/database.h"

namespace cartoval {

namespace {

// Filled in by the command-line parser and shared by both commands; unpublish uses just location
// and version.
struct PublishOptions {
  std::string location, version, schema;
  bool json = false;
};

// Takes the options by value because the version is replaced with its full name, which leaves the
// parsed options as they were.
void Publish(const Context& context, PublishOptions options) {
  auto database = context.OpenDatabase(options.location);
  options.version = FullVersionName(*database, options.version);
  // The schema is empty when --schema was not given. The output below therefore takes it from the
  // returned publication, which holds the name actually used.
  const geodb::Publication publication = database->Publish(options.version, options.schema);
  // With --json the object is the whole standard output, so that a program can parse it; the
  // sentence and the table are left out.
  if (options.json) {
    std::cout << PublicationJson(publication).dump() << "\n";
    return;
  }
  std::cout << "Published " << publication.version << " in the schema " << publication.schema
            << "; its tables follow every save, reconcile and post of the version:\n";
  TextTable tables({"CLASS", "TABLE", "SRID"});
  for (const auto& table : publication.tables)
    tables.AddRow({table.class_name, publication.schema + "." + table.table, std::to_string(table.srid)});
  tables.Print(std::cout);
}

void AddPublish(CLI::App& app, Context& context) {
  auto* command = app.add_subcommand(
      "publish", "keep a version's classes as PostGIS tables that GIS clients read (a server with PostGIS)");
  // The parser fills the options only after this function has returned. The callback's copy of the
  // shared pointer keeps them alive until then, whereas context is held by reference and must
  // outlive the parsing.
  auto options = std::make_shared<PublishOptions>();
  command->add_option("DB", options->location, "database (a PostgreSQL connection string)")->required();
  command->add_option("--version", options->version, "full name of the version")->required();
  command->add_option("--schema", options->schema,
                      "the schema of its tables (default: the version's name in lower case, \".\" as \"_\")");
  command->add_flag("--json", options->json, "one JSON object: {version, schema, tables: [{class, table, srid}]}");
  command->callback([&context, options] { Publish(context, *options); });
}

void AddUnpublish(CLI::App& app, Context& context) {
  auto* command = app.add_subcommand("unpublish", "drop the published tables of a version");
  auto options = std::make_shared<PublishOptions>();
  command->add_option("DB", options->location, "database (a PostgreSQL connection string)")->required();
  command->add_option("--version", options->version, "full name of the version")->required();
  command->callback([&context, options] {
    auto database = context.OpenDatabase(options->location);
    // Resolved once, so that the version dropped and the one named in the message are the same.
    const std::string version = FullVersionName(*database, options->version);
    database->Unpublish(version);
    std::cout << "Unpublished " << version << "\n";
  });
}

}  // namespace

nlohmann::json PublicationJson(const geodb::Publication& publication) {
  // Starting from an explicit array makes a publication without tables show "tables" as [] and not
  // as null.
  nlohmann::json tables = nlohmann::json::array();
  for (const auto& table : publication.tables)
    tables.push_back({{"class", table.class_name}, {"table", table.table}, {"srid", table.srid}});
  return {{"version", publication.version}, {"schema", publication.schema}, {"tables", tables}};
}

std::optional<geodb::Publication> PublicationOf(geodb::Database& database, const std::string& version) {
  // The match is exact, so version has to be the full name in the form the database stores, as
  // FullVersionName gives it to the commands above. The caller gets its own copy, independent of
  // the list searched here.
  for (auto& publication : database.Publications())
    if (publication.version == version) return publication;
  return std::nullopt;
}

// Only registers the two subcommands; the database is opened later, when the callback of the
// chosen one runs.
void AddPublishCommands(CLI::App& app, Context& context) {
  AddPublish(app, context);
  AddUnpublish(app, context);
}

}  // namespace cartoval

// import and export: filling a database from GDAL vector data and writing a
// version back out for GDAL tools.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "apps/cartoval/commands.h"
#include "apps/cartoval/support.h"
#include "gdalio/terminal_progress.h"
#include "gdalio/transfer.h"
#include "geodb/database.h"

namespace cartoval {

namespace {

// Moves vector data between a database and GDAL through the subcommands import and export. The
// parser writes directly into the gdalio options held in the argument structs. Each callback
// copies those options, adds a progress function and lets the transfer object from Context::Gdal
// do the whole transfer. Only after that does it report, one entry per layer or class, so a
// transfer that throws prints no results. Results go to standard output, progress and warnings to
// standard error, which keeps the JSON lines readable by another program.
struct ImportArguments {
  std::string location;
  std::string source;
  gdalio::ImportOptions options;
  bool json = false;
};

struct ExportArguments {
  std::string location;
  // A short name, resolved by FullVersionName when the export runs.
  std::string version = "DEFAULT";
  std::string destination;
  gdalio::ExportOptions options;
  bool json = false;
};

// Why the features' IDs were not kept, and the object ID of each feature's
// row, so that references to the features can be mapped.
void PrintNewObjectIds(const gdalio::ImportedLayer& layer) {
  // Keeps the text short for large layers: with 7 features the line shows 5 pairs and then "and 2
  // more". The full list is available only through --json.
  constexpr std::size_t kShown = 5;
  std::cout << "  the features' IDs are not the object IDs: " << layer.feature_ids_not_kept << "; ";
  for (std::size_t i = 0; i < layer.object_ids.size() && i < kShown; ++i)
    std::cout << (i == 0 ? "" : ", ") << "feature " << layer.object_ids[i].first << " is object ID "
              << layer.object_ids[i].second;
  if (layer.object_ids.size() > kShown)
    std::cout << " and " << layer.object_ids.size() - kShown << " more (--json lists every one)";
  std::cout << "\n";
}

void AddImport(CLI::App& app, Context& context) {
  auto* command = app.add_subcommand(
      "import", "create a class per layer of a GDAL vector source and import its features");
  // Shared with the callback, which runs during parsing when this function has long returned.
  auto arguments = std::make_shared<ImportArguments>();
  command->add_option("DB", arguments->location, "database file")->required();
  command->add_option("SOURCE", arguments->source, "any vector source GDAL opens (file or connection string)")
      ->required();
  // The target is a list, which is what makes the option repeatable; left empty, it stands for all
  // layers.
  command->add_option("--layer", arguments->options.layers, "a layer to import (repeatable; default: all)");
  command->add_option("--as", arguments->options.as_class, "the class name for the only layer imported");
  command->add_option("--version", arguments->options.version,
                      "append the features in an edit session of this version (default: the root version)");
  command->add_flag("--json", arguments->json,
                    "one JSON object per layer: {layer, class, created, features, renamed: [{source, field}], "
                    "kept_feature_ids, and when a layer's own feature IDs were not kept: feature_ids_not_kept "
                    "(why), object_ids: [[feature ID, object ID], ...]}");
  command->callback([&context, arguments] {
    auto database = context.OpenDatabase(arguments->location);
    // Lives in the callback's scope, so it is still there for the whole import, during which its
    // function is called.
    gdalio::TerminalProgress progress(std::cerr, gdalio::TerminalProgress::StandardErrorIsTerminal());
    // A copy, so that the resolved version name and the progress function don't end up in the
    // parsed arguments.
    gdalio::ImportOptions options = arguments->options;
    // An empty version means that the user gave none, and it is passed on as it is.
    // FullVersionName must not see it, because it would look for version names that end in a bare
    // dot.
    if (!options.version.empty()) options.version = FullVersionName(*database, options.version);
    options.progress = progress.AsFunction();
    const auto imported = context.Gdal().Import(*database, arguments->source, options);
    for (const auto& layer : imported) {
      // With several layers this prints one object per line, not an array.
      if (arguments->json) {
        nlohmann::json renamed = nlohmann::json::array();
        for (const auto& field : layer.renamed) renamed.push_back({{"source", field.source_name}, {"field", field.field_name}});
        nlohmann::json object = {{"layer", layer.layer},         {"class", layer.class_name},
                                  {"created", layer.created},     {"features", layer.features},
                                  {"renamed", renamed},           {"kept_feature_ids", layer.kept_feature_ids}};
        // The pairs of IDs are given only along with the reason, since they matter only when
        // references to the features have to be mapped.
        if (!layer.feature_ids_not_kept.empty()) {
          object["feature_ids_not_kept"] = layer.feature_ids_not_kept;
          // A list of pairs turns into an array of two-element arrays, feature ID first: [[7, 1],
          // [9, 2]].
          object["object_ids"] = layer.object_ids;
        }
        std::cout << object.dump() << "\n";
        continue;
      }
      std::cout << (layer.created ? "Created the class " : "Appended to the class ") << layer.class_name << ": "
                << layer.features << " features of the layer " << layer.layer << "\n";
      for (const auto& field : layer.renamed)
        std::cout << "  the field " << field.source_name << " is named " << field.field_name << "\n";
      // The two tests are independent: a layer whose IDs weren't kept but that carries no reason
      // prints neither line.
      if (layer.kept_feature_ids) std::cout << "  the object IDs are the features' IDs\n";
      if (!layer.feature_ids_not_kept.empty()) PrintNewObjectIds(layer);
    }
  });
}

void AddExport(CLI::App& app, Context& context) {
  auto* command = app.add_subcommand(
      "export", "write a version's classes as GDAL layers (GeoPackage unless DEST's extension says otherwise)");
  auto arguments = std::make_shared<ExportArguments>();
  command->add_option("DB", arguments->location, "database file")->required();
  command->add_option("--version", arguments->version, "the version to export (default: DEFAULT)");
  command->add_option("DEST", arguments->destination, "the new file (or data source) to write")->required();
  command->add_option("--class", arguments->options.classes, "a class to export (repeatable; default: all)");
  command->add_option("--format", arguments->options.format, "a GDAL vector driver, e.g. GPKG, GeoJSON");
  command->add_flag("--json", arguments->json, "one JSON object per class: {class, features, warnings}");
  command->callback([&context, arguments] {
    auto database = context.OpenDatabase(arguments->location);
    gdalio::TerminalProgress progress(std::cerr, gdalio::TerminalProgress::StandardErrorIsTerminal());
    // Copied for the same reason as in import: the progress function belongs to this run only.
    gdalio::ExportOptions options = arguments->options;
    options.progress = progress.AsFunction();
    // The version is always resolved here, unlike in import, because it has a default and is empty
    // only if the user passes an empty text.
    const auto exported = context.Gdal().Export(*database, FullVersionName(*database, arguments->version),
                                                arguments->destination, options);
    for (const auto& layer : exported) {
      if (arguments->json)
        std::cout << nlohmann::json{{"class", layer.class_name}, {"features", layer.features}, {"warnings", layer.warnings}}
                         .dump()
                  << "\n";
      else
        std::cout << "Exported " << layer.features << " features of the class " << layer.class_name << "\n";
      // Warnings go to standard error in both modes, so with --json they appear there as well as
      // in the object.
      for (const auto& warning : layer.warnings) std::cerr << "cartoval: warning: " << warning << "\n";
    }
  });
}

}  // namespace

// As the callbacks hold the context by reference, it has to live until app has been parsed.
void AddTransferCommands(CLI::App& app, Context& context) {
  AddImport(app, context);
  AddExport(app, context);
}

}  // namespace cartoval

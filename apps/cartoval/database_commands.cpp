// init, schema and check: creating a database, adding its classes, verifying it.
#include <iostream>
#include <memory>
#include <set>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "apps/cartoval/commands.h"
#include "apps/cartoval/support.h"
#include "geodb/database.h"
#include "geodb/json_input.h"
#include "host/run_journal.h"

namespace cartoval {

namespace {

void AddInit(CLI::App& app, Context& context) {
  auto* command = app.add_subcommand("init", "create a database with its root version DEFAULT");
  auto location = std::make_shared<std::string>();
  command->add_option("DB", *location, "database file to create")->required();
  command->callback([&context, location] {
    context.CreateDatabase(*location);
    std::cout << "Created " << *location << " with the version DEFAULT\n";
  });
}

void AddSchema(CLI::App& app, Context& context) {
  auto* command = app.add_subcommand(
      "schema", "add classes, fields, datasets, relationships, annotation and networks");
  auto location = std::make_shared<std::string>();
  auto schema_path = std::make_shared<std::string>();
  command->add_option("DB", *location, "database file")->required();
  command->add_option("SCHEMA", *schema_path, "schema document (JSON)")->required();
  command->callback([&context, location, schema_path] {
    const std::string text = ReadTextFile(*schema_path);
    nlohmann::json schema;
    try {
      schema = geodb::ParseJsonInput(text);
    } catch (const quillmark::platform::PlatformError& e) {
      throw Failure(*schema_path + ": " + e.Description());
    }
    auto database = context.OpenDatabase(*location);
    const auto before = database->ClassNames().size();
    database->ApplySchema(schema);
    std::cout << "Added " << database->ClassNames().size() - before << " classes to " << *location
              << "\n";
  });
}

void AddCheck(CLI::App& app, Context& context) {
  auto* command = app.add_subcommand("check", "verify the database's invariants");
  auto location = std::make_shared<std::string>();
  command->add_option("DB", *location, "database file")->required();
  command->callback([&context, location] {
    auto database = context.OpenDatabase(*location);
    const auto problems = database->Check();
    for (const auto& problem : problems) std::cout << "problem: " << problem << "\n";
    // A run of the carry that was cut short (killed): recover finishes or
    // undoes it, and deletes its temporary version.
    std::set<std::string> recorded_temporaries;
    int interrupted = 0;
    std::vector<host::RunRecord> runs;
    try {
      runs = host::RecordedRuns(*database);
    } catch (const quillmark::platform::PlatformError& e) {
      std::cout << "problem: " << e.Description() << "; cartoval recover " << ShownLocation(*location)
                << " removes it\n";
      context.exit_status = kExitFailure;
    }
    for (const auto& run : runs) {
      recorded_temporaries.insert(run.temporary);
      if (host::RunUnderWay(*database, run.design)) continue;
      std::cout << "interrupted: " << run.Describe() << "; finish or undo it with: cartoval recover "
                << ShownLocation(*location) << "\n";
      ++interrupted;
    }
    // A temporary version that a run left (it failed, or was killed) keeps
    // the next run on its design version from making its own.
    int leftovers = 0;
    for (const auto& version : database->Versions()) {
      if (!IsTemporaryVersion(version) || database->BeingEdited(version.name) ||
          recorded_temporaries.contains(version.name))
        continue;
      std::cout << "leftover: the temporary version " << version.name << " of " << version.parent
                << "; remove it with: cartoval version delete " << *location << " " << version.name << "\n";
      ++leftovers;
    }
    if (problems.empty() && context.exit_status == kExitOk) {
      std::cout << *location << ": no problems found"
                << (interrupted ? ", " + std::to_string(interrupted) + " interrupted run(s)" : "")
                << (leftovers ? ", " + std::to_string(leftovers) + " leftover temporary version(s)" : "") << "\n";
    } else {
      context.exit_status = kExitFailure;
    }
  });
}

}  // namespace

void AddDatabaseCommands(CLI::App& app, Context& context) {
  AddInit(app, context);
  AddSchema(app, context);
  AddCheck(app, context);
}

}  // namespace cartoval

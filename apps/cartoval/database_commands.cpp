// init, schema, check, vacuum and settings: creating a database, adding its
// classes, verifying it, reclaiming what nothing reaches, its settings.
#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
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

// Registers the database commands with CLI11 and holds the work each one does once the parser
// picks it. The Add functions only declare arguments; the work sits in callbacks that run during
// the parse, after the Add function has returned. That is why the argument variables are shared
// pointers captured by value, while the context, which outlives the parse, is captured by
// reference. What a callback throws, RunCommandLine turns into a message and an exit status; check
// reports the problems it finds through context.exit_status instead.
void AddInit(CLI::App& app, Context& context) {
  auto* command = app.add_subcommand("init", "create a database with its root version DEFAULT");
  auto location = std::make_shared<std::string>();
  command->add_option("DB", *location, "database file to create")->required();
  command->callback([&context, location] {
    context.CreateDatabase(*location);
    std::cout << "Created " << ShownLocation(*location) << " with the version DEFAULT\n";
  });
}

// The document is read and parsed before the database is opened, so a schema that does not parse
// fails without the database being touched.
void AddSchema(CLI::App& app, Context& context) {
  auto* command = app.add_subcommand(
      "schema", "add classes, fields, datasets, relationships, annotation and networks");
  auto location = std::make_shared<std::string>();
  auto schema_path = std::make_shared<std::string>();
  command->add_option("DB", *location, "database file")->required();
  command->add_option("SCHEMA", *schema_path, "schema document (JSON)")->required();
  command->callback([&context, location, schema_path] {
    const std::string text = ReadTextFile(*schema_path, kSchemaLimits);
    nlohmann::json schema;
    try {
      schema = geodb::ParseJsonInput(text);
    } catch (const quillmark::platform::PlatformError& e) {
      // Rethrown so that the message starts with the schema's path. Failure's default status then
      // applies, so the exit status is 1 whatever kind of platform error it was.
      throw Failure(*schema_path + ": " + e.Description());
    }
    auto database = context.OpenDatabase(*location);
    // The count from before is subtracted after applying: 4 classes before and 7 after print
    // "Added 3 classes". Only classes are counted, so a document that adds nothing but fields
    // reports 0.
    const auto before = database->ClassNames().size();
    database->ApplySchema(schema);
    std::cout << "Added " << database->ClassNames().size() - before << " classes to "
              << ShownLocation(*location) << "\n";
  });
}

// What check finds beside the engine's problems: states of the database
// that are no damage but that a user should know of (findings), each with
// the command that settles it, and the host's records that are damaged
// (problems). Commands name the location as LocationInCommand gives it.
void AddHostFindings(geodb::Database& database, const std::string& location,
                     std::vector<geodb::CheckProblem>& problems, std::vector<geodb::CheckProblem>& findings) {
  // A run of the carry that was cut short (killed): recover finishes or
  // undoes it, and deletes its temporary version.
  std::vector<host::RunRecord> runs;
  // Run records that cannot be read become one problem instead of ending the check. runs then
  // stays empty, so the loop over the versions further down lists every temporary version that is
  // not being edited as a leftover.
  try {
    runs = host::RecordedRuns(database);
  } catch (const quillmark::platform::PlatformError& e) {
    problems.push_back({"runs", "", e.Description() + "; cartoval recover " + location + " removes it"});
  }
  const auto versions = database.Versions();
  // The version a record names, when it is still the one the run made.
  const auto recorded = [&](const host::RunRecord& run) {
    // A recorded number of 0 matches by name alone. Otherwise the number must agree too, so a
    // later version that reuses the name is not taken for the run's own: a record with number 12
    // does not match a version of the same name numbered 15.
    return std::any_of(versions.begin(), versions.end(), [&](const auto& version) {
      return version.name == run.temporary && (run.temporary_number == 0 || version.number == run.temporary_number);
    });
  };
  // Temporary versions that some run record accounts for, runs still under way included. The last
  // loop skips them, so that one version is not reported as kept or interrupted and again as a
  // leftover.
  std::set<std::string> recorded_temporaries;
  for (const auto& run : runs) {
    if (recorded(run)) recorded_temporaries.insert(run.temporary);
    if (run.kept) {
      // Over, not interrupted: its temporary version waits for the user.
      if (recorded(run))
        findings.push_back({"kept", run.temporary,
                            run.Describe() + "; see its conflicts with: cartoval conflicts " + location + " " +
                                run.temporary + " " + run.target + "; or remove it with: cartoval version delete " +
                                location + " " + run.temporary});
      // A kept run never goes on to the interrupted test, even when its temporary version is gone
      // and nothing was reported for it.
      continue;
    }
    // A record alone does not mean an interruption: a run that is still working on this design has
    // one too, and advising recover for it would be wrong.
    if (host::RunUnderWay(database, run.design)) continue;
    findings.push_back(
        {"interrupted", run.design, run.Describe() + "; finish or undo it with: cartoval recover " + location});
  }
  // A temporary version that a run left (it failed, or was killed) keeps
  // the next run on its design version from making its own.
  for (const auto& version : versions) {
    // A version is passed over when it is not temporary, when it is being edited, or when a run
    // record already covers it. One being edited may belong to a run in progress, so the advice to
    // delete it must not appear.
    if (!IsTemporaryVersion(version) || database.BeingEdited(version.name) ||
        recorded_temporaries.contains(version.name))
      continue;
    findings.push_back({"leftover", version.name,
                        "the temporary version " + version.name + " of " + version.parent +
                            "; remove it with: cartoval version delete " + location + " " + version.name});
  }
}

// Only a count of 1 takes the singular: 1 gives "1 state", while 0 gives "0 states".
std::string Amount(std::int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "a, b and c" of the items.
std::string ListedWithAnd(const std::vector<std::string>& items) {
  std::string out;
  // With three items, i = 1 adds ", " and i = 2, the last, adds " and ". With two, i = 1 is
  // already the last, so no comma appears. One item stands alone, and an empty list gives an empty
  // string.
  for (std::size_t i = 0; i < items.size(); ++i)
    out += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  return out;
}

// What vacuum could not compact, grouped by the role that owns it: which
// tables, whose they are, and who may compact them.
std::string UncompactedText(const std::vector<geodb::UncompactedTable>& tables, const std::string& location) {
  // Being ordered, the map lists the owners by name, and the tables of one owner share one
  // sentence.
  std::map<std::string, std::vector<std::string>> by_owner;
  std::string text = "could not compact the tables of " + location + ":";
  // A space after the colon for the first entry, then "; " for the rest. Both loops use and change
  // it, so the text reads right whichever of them writes the first entry.
  std::string separator = " ";
  for (const auto& table : tables) {
    // A table without an owner is written at once with its own reason. One with an owner waits
    // until all are grouped, and the sentence about its role takes the place of the reason.
    if (!table.owner.empty()) {
      by_owner[table.owner].push_back(table.table);
    } else {
      text += separator + table.table + ": " + table.reason;
      separator = "; ";
    }
  }
  for (const auto& [owner, names] : by_owner) {
    // Chooses verb and pronoun together: poles and lines owned by gis read "poles and lines belong
    // to the role gis", and the sentence ends with "them"; a single table gets "belongs" and "it".
    const bool one = names.size() == 1;
    text += separator + ListedWithAnd(names) + (one ? " belongs" : " belong") + " to the role " + owner +
            ", and the server lets only their owner or a superuser vacuum " + (one ? "it" : "them") +
            " (run vacuum as " + owner + ")";
    separator = "; ";
  }
  return text + "; what was reclaimed in them stays free for their new rows";
}

nlohmann::json ProblemsJson(const std::vector<geodb::CheckProblem>& problems) {
  // Starts as an explicit array because a default json value is null: without problems the output
  // must be [] for scripts that loop over it.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& problem : problems)
    out.push_back({{"kind", problem.kind}, {"where", problem.where}, {"text", problem.text}});
  return out;
}

struct CheckOptions {
  std::string location;
  bool json = false;
};

// Gathers everything first and prints afterwards, as JSON or as text. Problems decide the exit
// status and the "ok" value; findings are only reported.
void AddCheck(CLI::App& app, Context& context) {
  auto* command = app.add_subcommand(
      "check", "verify everything the database stores; exit status 1 when it finds problems");
  auto options = std::make_shared<CheckOptions>();
  command->add_option("DB", options->location, "database file")->required();
  command->add_flag("--json", options->json,
                    "print one JSON object: problems and findings, each with kind, where and text, and the "
                    "unreachable storage");
  command->footer(
      "Verifies SQLite's own integrity check (database files), the catalog, the version and state trees,\n"
      "every entry and every row image a version reaches (each decoded, values of their fields' kinds,\n"
      "shapes of the class's geometry) and the object-ID counters. Also lists temporary versions left by\n"
      "runs, and storage that no version reaches (cartoval vacuum reclaims it).");
  command->callback([&context, options] {
    const std::string shown = ShownLocation(options->location);
    std::vector<geodb::CheckProblem> problems, findings;
    std::optional<geodb::StorageUse> unreachable;
    // The results are stored outside the try block step by step. When a later step throws a
    // PlatformError, the JSON object still carries what the earlier steps found, followed by the
    // "open" problem.
    try {
      auto database = context.OpenDatabase(options->location);
      problems = database->CheckProblems();
      AddHostFindings(*database, LocationInCommand(options->location), problems, findings);
      // Measured only on a sound database (what it counts is reclaimed),
      // and not while another writer holds the lock (null in --json).
      if (problems.empty()) unreachable = database->Unreachable();
    } catch (const quillmark::platform::PlatformError& e) {
      // For scripts a database that does not open (or fails while read) is
      // one more problem, in the same object; on the terminal an error.
      if (!options->json) throw;
      problems.push_back({"open", shown, e.Description()});
    }
    // Set rather than thrown, so that the whole report is still printed; RunCommandLine returns
    // this status after the parse. Findings alone leave it at 0.
    if (!problems.empty()) context.exit_status = kExitFailure;
    if (options->json) {
      // "ok" follows the problems alone: a database with an interrupted run and no problem prints
      // "ok": true beside a findings array that is not empty.
      std::cout << nlohmann::json{{"location", shown},
                                  {"ok", problems.empty()},
                                  {"problems", ProblemsJson(problems)},
                                  {"findings", ProblemsJson(findings)},
                                  {"unreachable", unreachable ? nlohmann::json{{"states", unreachable->states},
                                                                              {"images", unreachable->images},
                                                                              {"image_bytes", unreachable->image_bytes}}
                                                              : nlohmann::json()}}
                       .dump()
                << "\n";
      return;
    }
    for (const auto& problem : problems) std::cout << "problem: " << problem.text << "\n";
    for (const auto& finding : findings) std::cout << finding.kind << ": " << finding.text << "\n";
    // States alone hold little (an old head after a reconcile leaves one);
    // row images are what fills a file.
    if (unreachable && unreachable->images)
      std::cout << "reclaimable: " << Amount(unreachable->images, "row image", "row images") << " ("
                << unreachable->image_bytes << " bytes) and " << Amount(unreachable->states, "state", "states")
                << " that no version reaches; reclaim them with: cartoval vacuum "
                << LocationInCommand(options->location) << "\n";
    // Matches the kind strings that AddHostFindings writes. Renaming one there without changing it
    // here would drop it from the summary without any error.
    const auto count = [&](const char* kind) {
      return std::count_if(findings.begin(), findings.end(), [&](const auto& finding) { return finding.kind == kind; });
    };
    const auto interrupted = count("interrupted"), leftovers = count("leftover"), kept = count("kept");
    // A count of zero leaves its part out: one interrupted run and nothing else ends the line with
    // "no problems found, 1 interrupted run(s)". With any problem the line is not printed at all.
    if (problems.empty())
      std::cout << shown << ": no problems found"
                << (interrupted ? ", " + std::to_string(interrupted) + " interrupted run(s)" : "")
                << (leftovers ? ", " + std::to_string(leftovers) + " leftover temporary version(s)" : "")
                << (kept ? ", " + std::to_string(kept) + " temporary version(s) kept with conflicts" : "") << "\n";
  });
}

void AddVacuum(CLI::App& app, Context& context) {
  auto* command = app.add_subcommand(
      "vacuum", "reclaim the states and row images that no version reaches, and give the space back");
  auto location = std::make_shared<std::string>();
  command->add_option("DB", *location, "database file")->required();
  command->footer(
      "Edit sessions that fail or are discarded reclaim what they wrote at once, and those of a killed\n"
      "process at the next opening of the database. vacuum also reclaims what versions left behind\n"
      "(old heads after a reconcile, deleted versions) and compacts the file; since a connection open\n"
      "elsewhere may still read those, it does so only while no other connection is open.");
  command->callback([&context, location] {
    auto database = context.OpenDatabase(*location);
    const auto report = database->Vacuum();
    const auto& freed = report.reclaimed;
    std::cout << "Reclaimed " << Amount(freed.states, "state", "states") << " and "
              << Amount(freed.images, "row image", "row images") << " (" << freed.image_bytes << " bytes) in "
              << ShownLocation(*location) << "\n";
    // Other connections are only mentioned; they do not change the exit status.
    if (report.others_connected)
      std::cout << "Another connection has the database open: what versions left behind stays until vacuum "
                   "runs while no other connection is open\n";
    // Thrown last, so that the amounts reclaimed are already printed when the command ends with
    // exit status 1.
    if (!report.uncompacted.empty()) throw Failure(UncompactedText(report.uncompacted, ShownLocation(*location)));
  });
}

// name and value stay empty when they are not given, and the callback takes that as a request to
// show the setting.
struct SettingsOptions {
  std::string location, name, value;
  bool json = false;
};

// The database's settings; only merge-by for now.
constexpr const char* kMergeBySetting = "merge-by";

void AddSettings(CLI::App& app, Context& context) {
  auto* command = app.add_subcommand("settings", "show the database's settings, or set one");
  auto options = std::make_shared<SettingsOptions>();
  command->add_option("DB", options->location, "database file")->required();
  command->add_option("NAME", options->name, "the setting to set: merge-by")->check(CLI::IsMember({kMergeBySetting}));
  command->add_option("VALUE", options->value, "its new value: row or field")->check(CLI::IsMember({"row", "field"}));
  command->add_flag("--json", options->json, "one JSON object: {\"merge-by\": \"row\"|\"field\"}");
  command->footer(
      "merge-by: how reconcile, post, resolve, conflicts and status merge a row that both sides updated\n"
      "when no --by is given: row (the default; the row is a conflict) or field (the fields each side\n"
      "changed are taken together; only a field both changed to different values is a conflict).\n"
      "The add-in's Reconcile selected features (cartoval run, the desktop) always merges by row.");
  command->callback([&context, options] {
    // Positional arguments fill in order, so a name can come without a value but not a value
    // without a name. The IsMember checks look at each argument by itself and cannot catch this;
    // the test stands before the database is opened.
    if (!options->name.empty() && options->value.empty()) throw UsageError("settings " + options->name + " needs a value");
    auto database = context.OpenDatabase(options->location);
    // The dereference relies on the IsMember check, which lets only row and field through: a word
    // added there must also be known to MergeRuleNamed. The name is not looked at because merge-by
    // is the only one admitted; a second setting would need a choice here.
    if (!options->value.empty()) database->SetMergeRuleSetting(*geodb::MergeRuleNamed(options->value));
    // Read back from the database after any change, so that showing and setting print the same
    // thing: the rule now in force.
    const std::string merge_by = geodb::MergeRuleName(database->MergeRuleSetting());
    if (options->json) std::cout << nlohmann::json{{kMergeBySetting, merge_by}}.dump() << "\n";
    else std::cout << kMergeBySetting << ": " << merge_by << "\n";
  });
}

}  // namespace

// CLI11 lists the commands in the help in the order they are added here.
void AddDatabaseCommands(CLI::App& app, Context& context) {
  AddInit(app, context);
  AddSchema(app, context);
  AddCheck(app, context);
  AddVacuum(app, context);
  AddSettings(app, context);
}

}  // namespace cartoval

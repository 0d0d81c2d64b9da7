// status, log and classes: a version at a glance (its parent, its pending
// edits, build statuses, sessions, conflicts, leftover temporary versions),
// its saved history, and the classes of a database with their fields, rows
// and relationships.
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "apps/cartoval/commands.h"
#include "apps/cartoval/differences.h"
#include "apps/cartoval/publications.h"
#include "apps/cartoval/support.h"
#include "apps/cartoval/text_table.h"
#include "geodb/database.h"
#include "quillmark/platform/codes.h"
#include "quillmark/platform/geodatabase.h"

namespace cartoval {

namespace {

using platform::facet;

// Carries out the subcommands status, log and classes, which describe a database as text or, with
// --json, as JSON. Each Add function registers one subcommand whose callback hands a copy of the
// parsed options to its handler. The handler opens the database, replaces the given version name
// by its full name, and only then asks for anything about that version, since the lookups compare
// whole names. It gathers its data first; the JSON branch then prints and returns, and the code
// after it lays the same data out in text tables.
struct StatusOptions {
  std::string location, version;
  bool json = false;
};

// Per class with a BUILDSTATUS field: how many rows of the version hold
// each status (other values and null under "other"), as the database keeps
// them.
std::map<std::string, std::map<std::string, std::int64_t>> BuildStatusCounts(geodb::Database& database,
                                                                             const std::string& version) {
  std::map<std::string, std::map<std::string, std::int64_t>> counts;
  // A class without the field gets no entry rather than four zeros, so an empty result means that
  // no class has the field, and Status then leaves the table out.
  for (const auto& count : database.RowCounts(version))
    if (count.has_build_status)
      counts[count.class_name] = {
          {"DESIGN", count.design}, {"DELETED", count.deleted}, {"ASBUILT", count.as_built}, {"other", count.other}};
  return counts;
}

// The differences, conflicts and counts are all gathered before the first line is written, so an
// exception from one of them leaves no partial report on standard output.
void Status(const Context& context, StatusOptions options) {
  auto database = context.OpenDatabase(options.location);
  // This has to come before the loop over the versions: it compares names exactly, and with a
  // short name no record would match, so the parent would stay empty and the version would read as
  // the root.
  options.version = FullVersionName(*database, options.version);
  auto workspace = database->OpenVersionWorkspace(options.version);
  std::string parent, owner, access;
  std::vector<std::string> children, temporary;
  // One pass finds both the version's own record and its children, which are the records that name
  // it as their parent. An empty parent afterwards stands for the root in everything below.
  for (const auto& version : database->Versions()) {
    if (version.name == options.version) {
      parent = version.parent;
      owner = version.owner;
      access = version.access;
    }
    // Only direct children are listed; a grandchild names another parent and is skipped. A child
    // ANN.DEFAULT_Temp of SDE.DEFAULT goes to the temporary ones, a child ANN.Design to the
    // ordinary ones.
    if (version.parent != options.version) continue;
    (IsTemporaryVersion(version) ? temporary : children).push_back(version.name);
  }
  // The root has no parent to be compared with and gets an empty list. An empty list alone
  // therefore doesn't mean that a parent holds everything; the text output tests the parent first.
  const auto pending = parent.empty() ? std::vector<RowDifference>{} : Differences(*database, options.version, parent, false);
  const bool edited = database->BeingEdited(options.version);
  const bool editable = facet<platform::Version>(workspace)->VersionInfo()->IsEditable();
  // Without a parent there is nothing to reconcile with. The JSON report then gives null for the
  // conflicts, which a reader can tell from the empty array of a version that has a parent and no
  // conflicts.
  const bool conflicts_known = !parent.empty();
  // As cartoval reconcile would merge, by the database's setting.
  const geodb::MergeRule rule = database->MergeRuleSetting();
  const std::string by = rule == geodb::MergeRule::kByField ? " by field" : "";
  const auto conflicts = conflicts_known ? database->ReconcileConflicts(options.version, parent, rule)
                                         : std::vector<std::pair<std::string, std::int32_t>>{};
  const auto statuses = BuildStatusCounts(*database, options.version);
  const auto published = PublicationOf(*database, options.version);

  // Pending edits per class and kind, in class order.
  std::vector<std::string> class_order;
  // The map sorts by class name, which is the order the JSON gets. The text table follows
  // class_order instead, the order in which the classes first appear among the differences.
  std::map<std::string, std::map<std::string, int>> per_class;
  for (const auto& difference : pending) {
    // This test must run before the count below, because operator[] creates the entry. Differences
    // in A, B and again A give the order A, B and two edits counted for A.
    if (!per_class.contains(difference.class_name)) class_order.push_back(difference.class_name);
    ++per_class[difference.class_name][KindName(difference.kind)];
  }

  if (options.json) {
    // Starting from an empty object makes a version without edits report {} instead of null. Only
    // the kinds that occur are listed for a class, whereas the text table fills the others with 0.
    nlohmann::json edits = nlohmann::json::object();
    for (const auto& [name, kinds] : per_class) edits[name] = kinds;
    // Likewise an explicit array, so that no conflicts give [] and not null.
    nlohmann::json conflict_rows = nlohmann::json::array();
    for (const auto& [name, oid] : conflicts) conflict_rows.push_back({{"class", name}, {"oid", oid}});
    nlohmann::json report{{"version", options.version},
                          {"parent", parent.empty() ? nlohmann::json(nullptr) : nlohmann::json(parent)},
                          {"owner", owner},
                          {"access", access},
                          {"editable", editable},
                          {"children", children},
                          {"pending", edits},
                          {"build_statuses", statuses},
                          {"being_edited", edited},
                          {"conflicts", conflicts_known ? nlohmann::json(conflict_rows) : nlohmann::json(nullptr)},
                          {"merge_by", geodb::MergeRuleName(rule)},
                          {"temporary_versions", temporary}};
    // The key is left out, not set to null, when the version isn't published.
    if (published) report["published"] = PublicationJson(*published);
    std::cout << report.dump() << "\n";
    return;
  }
  std::cout << "Version " << options.version << (parent.empty() ? " (the root)" : ", a child of " + parent) << "\n";
  std::cout << "Owner: " << owner << "; access: " << access << " (" << database->User()
            << (editable ? " may edit it" : " may read it, not edit it") << ")\n";
  std::string names;
  for (const auto& child : children) names += (names.empty() ? "" : ", ") + child;
  std::cout << "Child versions: " << (names.empty() ? "none" : names) << "\n";
  // The root prints no line about pending edits at all, as there is no parent that could lack
  // them.
  if (!parent.empty()) {
    if (pending.empty()) {
      std::cout << "Pending edits: none (" << parent << " holds everything of " << options.version << ")\n";
    } else {
      std::cout << "Pending edits that " << parent << " does not hold: " << CountsText(pending) << "\n";
      TextTable table({"CLASS", "INSERTS", "UPDATES", "DELETES"});
      for (const auto& name : class_order) {
        // The reference can't be const: operator[] adds a missing kind with the count 0, so a
        // class with inserts only shows 0 updates and 0 deletes. The three keys must equal the
        // texts KindName gives, or those edits would be missing from the table.
        auto& kinds = per_class[name];
        table.AddRow({name, std::to_string(kinds["insert"]), std::to_string(kinds["update"]),
                      std::to_string(kinds["delete"])});
      }
      table.Print(std::cout);
    }
  }
  if (!statuses.empty()) {
    std::cout << "Build statuses:\n";
    TextTable table({"CLASS", "DESIGN", "DELETED", "ASBUILT", "OTHER"});
    // Going through ClassNames puts the rows in the database's class order; iterating over the map
    // would sort them by name. Classes without build statuses are passed over.
    for (const auto& name : database->ClassNames()) {
      auto found = statuses.find(name);
      if (found == statuses.end()) continue;
      // A copy, because statuses is const and operator[] works only on a map that may change.
      auto counts = found->second;
      table.AddRow({name, std::to_string(counts["DESIGN"]), std::to_string(counts["DELETED"]),
                    std::to_string(counts["ASBUILT"]), std::to_string(counts["other"])});
    }
    table.Print(std::cout);
  }
  std::cout << "Edit session: " << (edited ? "open (being edited)" : "none open") << "\n";
  if (published) {
    std::string tables;
    for (const auto& table : published->tables) tables += (tables.empty() ? "" : ", ") + published->schema + "." + table.table;
    std::cout << "Published for GIS clients in the schema " << published->schema << ": " << tables << "\n";
  }
  if (conflicts_known) {
    if (conflicts.empty()) {
      std::cout << "Conflicts with " << parent << by << ": none\n";
    } else {
      // The suggested command carries the full version name found above, so it can't be ambiguous
      // when the user runs it.
      std::cout << "Conflicts with " << parent << " on reconcile" << by << ": " << conflicts.size()
                << " (cartoval conflicts " << LocationInCommand(options.location) << " " << options.version << ")\n";
      for (const auto& [name, oid] : conflicts) std::cout << "  conflict: " << name << " " << oid << "\n";
    }
  }
  for (const auto& name : temporary)
    std::cout << "Temporary version " << name << " is left; remove it with: cartoval version delete "
              << LocationInCommand(options.location) << " " << name << "\n";
}

void AddStatus(CLI::App& app, Context& context) {
  auto* command = app.add_subcommand(
      "status", "a version's parent, pending edits, build statuses, session, conflicts, temporary versions");
  // CLI11 writes into these options while it parses, after this function has returned. The
  // callback's copy of the shared_ptr keeps them alive until then. The log and classes subcommands
  // do the same.
  auto options = std::make_shared<StatusOptions>();
  command->add_option("DB", options->location, "database file")->required();
  command->add_option("--version", options->version, "full name of the version")->required();
  command->add_flag("--json", options->json, "one JSON object");
  command->callback([&context, options] { Status(context, *options); });
}

struct LogOptions {
  std::string location, version;
  bool json = false;
};

void Log(const Context& context, LogOptions options) {
  auto database = context.OpenDatabase(options.location);
  options.version = FullVersionName(*database, options.version);
  // Nothing here sorts the states: the promise "newest first" rests on the order in which History
  // returns them.
  const auto history = database->History(options.version);
  // Both branches must be of the JSON type for the conditional to compile. An empty text becomes
  // null, so a reader can tell "not recorded" from a value.
  const auto or_null = [](const std::string& text) { return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text); };
  if (options.json) {
    // Each state is an object on its own line, not an element of one array, so the output can be
    // read line by line; an empty history prints nothing. A negative row count stands for an
    // unknown one and becomes null.
    for (const auto& saved : history)
      std::cout << nlohmann::json{{"time", or_null(saved.time)}, {"user", or_null(saved.user)},
                                  {"acted_by", or_null(saved.acted_by)},
                                  {"kind", saved.kind}, {"label", saved.label},
                                  {"rows", saved.rows < 0 ? nlohmann::json(nullptr) : nlohmann::json(saved.rows)}}
                       .dump()
                << "\n";
    return;
  }
  std::cout << "History of " << options.version << ", newest first\n";
  TextTable table({"WHEN", "WHO", "WHAT", "LABEL", "ROWS"});
  for (const auto& saved : history) {
    // For this kind the table shows fixed texts and doesn't look at the saved time, user or row
    // count. The JSON lines keep the kind and turn whichever of those values is empty or negative
    // into null.
    if (saved.kind == "unknown") {
      table.AddRow({"unknown", "unknown", "unknown", "saved before the history was kept", "?"});
      continue;
    }
    // With the user ANN and acted_by ROOT the cell reads "ANN (by ROOT)"; without acted_by it is
    // just "ANN".
    const std::string who = saved.acted_by.empty() ? saved.user : saved.user + " (by " + saved.acted_by + ")";
    table.AddRow({saved.time, who, saved.kind, saved.label, std::to_string(saved.rows)});
  }
  table.Print(std::cout);
}

void AddLog(CLI::App& app, Context& context) {
  auto* command = app.add_subcommand("log", "a version's saved history, newest first: when, who, what, how many rows");
  auto options = std::make_shared<LogOptions>();
  command->add_option("DB", options->location, "database file")->required();
  command->add_option("--version", options->version, "full name of the version")->required();
  command->add_flag("--json", options->json,
                    "one JSON object per saved state: {time, user, acted_by, kind, label, rows}; acted_by names the "
                    "administrator who acted for the user");
  command->callback([&context, options] { Log(context, *options); });
}

struct ClassesOptions {
  // The default is resolved like a name the user types: it becomes SDE.DEFAULT if that is the only
  // version ending in ".DEFAULT", but a version DEFAULT owned by the current user would be taken
  // first.
  std::string location, version = "DEFAULT";
  bool json = false;
};

// "a, b, c" of the texts.
std::string Listed(const std::vector<std::string>& texts) {
  std::string listed;
  for (const auto& text : texts) listed += (listed.empty() ? "" : ", ") + text;
  return listed;
}

// The schema document of the database, each class with how many rows the
// version holds ("rows"), as the database keeps them.
nlohmann::json ClassesWithRows(geodb::Database& database, const std::string& version) {
  nlohmann::json schema = database.Schema();
  // The counts are matched to the classes by name, so the schema and RowCounts needn't list them
  // in the same order. A class without a count gets 0, the value operator[] creates.
  std::map<std::string, std::int64_t> rows;
  for (const auto& count : database.RowCounts(version)) rows[count.class_name] = count.rows;
  for (auto& definition : schema["classes"]) definition["rows"] = rows[definition["name"].get<std::string>()];
  return schema;
}

void Classes(const Context& context, ClassesOptions options) {
  auto database = context.OpenDatabase(options.location);
  options.version = FullVersionName(*database, options.version);
  nlohmann::json schema = ClassesWithRows(*database, options.version);
  const auto published = PublicationOf(*database, options.version);
  // Each class's published table, when the version is published.
  std::map<std::string, std::string> tables;
  // Filled only for a published version; the text table looks classes up here by name.
  if (published)
    for (const auto& table : published->tables) tables[table.class_name] = published->schema + "." + table.table;
  if (options.json) {
    // The schema document itself becomes the report, with these keys added beside its own.
    schema["version"] = options.version;
    if (published) schema["published"] = PublicationJson(*published);
    std::cout << schema.dump() << "\n";
    return;
  }
  std::cout << "Classes, with their rows in " << options.version << ":\n";
  std::vector<std::string> headers{"CLASS", "TYPE", "GEOMETRY", "DATASET", "ROWS", "FIELDS"};
  // This extra heading and the extra cell added to each row below depend on the same condition,
  // which keeps headings and cells equal in number.
  if (published) headers.push_back("PUBLISHED AS");
  TextTable classes(headers);
  for (const auto& definition : schema["classes"]) {
    // The feature type and the geometry are read only when this holds, since the conditionals
    // below evaluate just the chosen branch. A plain table needn't have those keys.
    const bool feature = definition["type"] == "feature";
    std::vector<std::string> fields;
    for (const auto& field : definition["fields"])
      // A field with a subtype shows it ("OPEN integer (boolean)").
      fields.push_back(field["name"].get<std::string>() + " " + field["type"].get<std::string>() +
                       (field.contains("subtype") ? " (" + field["subtype"].get<std::string>() + ")" : ""));
    // Shapes with heights or measures say so ("point z", "line zm").
    std::string ordinates;
    // value() takes a missing key as false, where get<bool>() on it would throw.
    if (definition.value("has_z", false)) ordinates += "z";
    if (definition.value("has_m", false)) ordinates += "m";
    std::vector<std::string> row{
        definition["name"].get<std::string>(),
        feature ? "feature " + definition["feature_type"].get<std::string>() : "table",
        feature ? definition["geometry"].get<std::string>() + (ordinates.empty() ? "" : " " + ordinates) : "",
        definition["feature_dataset"].get<std::string>(), std::to_string(definition["rows"].get<std::int64_t>()),
        Listed(fields)};
    // row[0] is the class name put in first above. A class of a published version can itself be
    // unpublished, and asking contains first keeps operator[] from adding an empty name for it.
    if (published) row.push_back(tables.contains(row[0]) ? tables[row[0]] : "not published");
    classes.AddRow(row);
  }
  classes.Print(std::cout);
  if (!schema["relationships"].empty()) {
    std::cout << "Relationships:\n";
    TextTable relationships({"RELATIONSHIP", "ORIGIN", "DESTINATION", "KEYS", "COMPOSITE"});
    for (const auto& r : schema["relationships"]) {
      // The keys column joins the two ends: origin Pole with key ID and destination Lamp with key
      // POLE_ID give "Pole.ID = Lamp.POLE_ID".
      const std::string origin = r["origin"], destination = r["destination"];
      relationships.AddRow({r["name"].get<std::string>(), origin, destination,
                            origin + "." + r["origin_primary_key"].get<std::string>() + " = " + destination + "." +
                                r["origin_foreign_key"].get<std::string>(),
                            r["composite"].get<bool>() ? "yes" : "no"});
    }
    relationships.Print(std::cout);
  }
  // A schema without networks prints nothing here, not even a heading.
  for (const auto& n : schema["networks"])
    std::cout << "Network " << n["name"].get<std::string>() << ": "
              << Listed(n["classes"].get<std::vector<std::string>>()) << "; orphan junctions in "
              << n["orphan_junction_class"].get<std::string>() << "\n";
}

void AddClasses(CLI::App& app, Context& context) {
  auto* command = app.add_subcommand(
      "classes", "every class with its type, geometry, fields and rows in a version; the relationships and networks");
  auto options = std::make_shared<ClassesOptions>();
  command->add_option("DB", options->location, "database file")->required();
  command->add_option("--version", options->version, "the version whose rows are counted (default: DEFAULT)");
  command->add_flag("--json", options->json,
                    "one JSON object: the schema document (as `cartoval schema` reads it), each class with \"rows\"; \"published\" when the version is published");
  command->callback([&context, options] { Classes(context, *options); });
}

}  // namespace

// The callbacks keep a reference to the context and run during parsing, so the context must
// outlive the parsing of app. The help lists the subcommands in the order they are added here.
void AddStatusCommands(CLI::App& app, Context& context) {
  AddStatus(app, context);
  AddLog(app, context);
  AddClasses(app, context);
}

}  // namespace cartoval

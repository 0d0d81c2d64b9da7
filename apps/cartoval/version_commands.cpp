// version list/create/delete, diff, reconcile and post: the version tree and
// moving edits between versions without the add-in.
#include <iostream>
#include <memory>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "apps/cartoval/commands.h"
#include "apps/cartoval/dialog_answers.h"
#include "apps/cartoval/differences.h"
#include "apps/cartoval/field_values.h"
#include "apps/cartoval/merging.h"
#include "apps/cartoval/support.h"
#include "apps/cartoval/text_table.h"
#include "geodb/database.h"
#include "host/conflict_rows.h"
#include "quillmark/platform/codes.h"
#include "quillmark/platform/geodatabase.h"

namespace cartoval {

namespace {

namespace platform = quillmark::platform;

// Registers the command line's version, diff, reconcile, post, conflicts and resolve commands.
// Registering only binds options to a shared struct; the work is done in callbacks that CLI11 runs
// after parsing, and they report through standard output, exceptions or the context's exit status.
// The commands that change a version's rows open an edit session first, set the merge rule,
// reconcile, and save last, so that an exception on the way drops the session with nothing saved.
// The conflicts command finds the same rows without a session, and its closing hint leads to
// resolve, which settles them row by row or field by field.
struct VersionOptions {
  std::string location;
  std::string name;
  std::string parent;
  // Create relies on this default, since its --access may be left out. The access command requires
  // LEVEL, so there the parser overwrites it.
  std::string access = geodb::kPublicAccess;
  std::string owner;
  bool json = false;
};

// Shared by create and access, so both refuse an unknown level while parsing, before a database is
// opened.
const std::vector<std::string> kAccessLevels{geodb::kPrivateAccess, geodb::kProtectedAccess, geodb::kPublicAccess};
constexpr const char* kAccessHelp =
    "who may use it besides its owner: private (nobody), protected (everyone reads it), public (everyone reads and "
    "edits it)";

void AddVersionList(CLI::App& version, Context& context) {
  auto* command = version.add_subcommand("list", "list the versions, parents before children");
  // CLI11 keeps references to these fields and fills them in during parsing, long after this
  // function has returned. The callback's copy of the shared_ptr keeps them alive until then; a
  // local struct would leave the references dangling. The context is captured by reference and
  // must outlive the parse too. The other commands follow the same pattern.
  auto options = std::make_shared<VersionOptions>();
  command->add_option("DB", options->location, "database file")->required();
  command->add_flag("--json", options->json, "one JSON object per line");
  command->callback([&context, options] {
    const auto versions = context.OpenDatabase(options->location)->Versions();
    if (options->json) {
      for (const auto& v : versions) {
        // A version without a parent has an empty string there. JSON readers get null for it, so
        // they need not know that convention; the table below prints the empty cell.
        nlohmann::json parent = v.parent.empty() ? nlohmann::json(nullptr) : nlohmann::json(v.parent);
        // nlohmann::json sorts object keys by default, so a line reads access, name, owner, parent
        // whatever the order written here.
        std::cout << nlohmann::json{{"name", v.name}, {"parent", parent}, {"owner", v.owner}, {"access", v.access}}
                         .dump()
                  << "\n";
      }
      return;
    }
    TextTable table({"VERSION", "PARENT", "OWNER", "ACCESS"});
    for (const auto& v : versions) table.AddRow({v.name, v.parent, v.owner, v.access});
    table.Print(std::cout);
  });
}

void AddVersionCreate(CLI::App& version, Context& context) {
  auto* command = version.add_subcommand("create", "create a child version");
  auto options = std::make_shared<VersionOptions>();
  command->add_option("DB", options->location, "database file")->required();
  command->add_option("NAME", options->name, "name of the new version (without owner)")->required();
  command->add_option("--parent", options->parent, "full name of the parent version")->required();
  command->add_option("--access", options->access, std::string(kAccessHelp) + " (default: public)")
      ->check(CLI::IsMember(kAccessLevels));
  command->callback([&context, options] {
    auto database = context.OpenDatabase(options->location);
    auto parent = database->OpenVersionWorkspace(options->parent);
    // Declared outside the lambda because it is printed after the transaction. An exception inside
    // leaves the callback before the print, so no name is shown for a version that was not made.
    std::string name;
    // Made with its access at once: nobody sees a private version public.
    database->InOneTransaction([&] {
      auto child = platform::facet<platform::Version>(parent)->CreateVersion(options->name);
      // Throwing, rather than returning, carries the failure out through InOneTransaction and
      // skips the access change below.
      if (!child) throw Failure("could not create the version " + options->name);
      // NAME is given without its owner, so the name is read back from the new version. That one
      // is what SetVersionAccess gets and what the user sees for use in later commands.
      name = child->VersionName();
      // Skipped for public because a new version is taken to be public already. If that default
      // ever changed, this condition would have to go.
      if (options->access != geodb::kPublicAccess) database->SetVersionAccess(name, options->access);
    });
    std::cout << name << "\n";
  });
}

void AddVersionAccess(CLI::App& version, Context& context) {
  auto* command = version.add_subcommand(
      "access", "set who may use a version besides its owner (its owner or an administrator of the database)");
  auto options = std::make_shared<VersionOptions>();
  command->add_option("DB", options->location, "database file")->required();
  command->add_option("NAME", options->name, "name of the version")->required();
  command->add_option("LEVEL", options->access, kAccessHelp)->required()->check(CLI::IsMember(kAccessLevels));
  command->callback([&context, options] {
    auto database = context.OpenDatabase(options->location);
    // Resolved once, so the change and the confirmation speak of the same version even when NAME
    // was typed in a shorter form.
    const std::string name = FullVersionName(*database, options->name);
    database->SetVersionAccess(name, options->access);
    std::cout << name << " is " << options->access << "\n";
  });
}

void AddVersionOwner(CLI::App& version, Context& context) {
  auto* command = version.add_subcommand(
      "owner", "hand a version to another owner (its owner or an administrator of the database)");
  auto options = std::make_shared<VersionOptions>();
  command->add_option("DB", options->location, "database file")->required();
  command->add_option("NAME", options->name, "name of the version")->required();
  command->add_option("USER", options->owner, "the new owner (on a server, a login)")->required();
  command->callback([&context, options] {
    auto database = context.OpenDatabase(options->location);
    const std::string name = FullVersionName(*database, options->name);
    database->SetVersionOwner(name, options->owner);
    std::cout << name << " belongs to " << options->owner << "\n";
  });
}

void AddVersionDelete(CLI::App& version, Context& context) {
  auto* command = version.add_subcommand("delete", "delete a version that has no children");
  auto options = std::make_shared<VersionOptions>();
  command->add_option("DB", options->location, "database file")->required();
  command->add_option("FULLNAME", options->name, "full name of the version")->required();
  command->callback([&context, options] {
    auto workspace = context.OpenDatabase(options->location)->OpenVersionWorkspace(options->name);
    // The name was used as typed to open the workspace, hence the full name asked for in the help.
    // The confirmation comes after this call, so an exception from it leaves no "Deleted" line.
    platform::facet<platform::Version>(workspace)->Delete();
    std::cout << "Deleted " << options->name << "\n";
  });
}

struct DiffOptions {
  std::string location, source, target;
  bool json = false, values = false;
};

// Whether ancestor is an ancestor of the version of workspace.
bool IsAncestor(const platform::Ptr<platform::Object>& workspace, const std::string& ancestor) {
  // Climbs the parent chain until it ends in null at the root. It starts at the parent, so a
  // version does not count as its own ancestor, and names are compared exactly, so ancestor has to
  // be a full name.
  auto info = platform::facet<platform::Version>(workspace)->VersionInfo();
  for (auto parent = info->Parent(); parent; parent = parent->Parent())
    if (parent->VersionName() == ancestor) return true;
  return false;
}

void AddDiff(CLI::App& app, Context& context) {
  auto* command = app.add_subcommand("diff", "list the inserts, updates and deletes of SOURCE against TARGET");
  auto options = std::make_shared<DiffOptions>();
  command->add_option("DB", options->location, "database file")->required();
  command->add_option("SOURCE", options->source, "full name of the source version")->required();
  command->add_option("TARGET", options->target, "full name of the target version")->required();
  command->add_flag("--json", options->json, "one JSON object per line");
  command->add_flag("--values", options->values,
                    "with the values: an insert's or a delete's row, an update's changed fields (target -> source)");
  command->callback([&context, options] {
    auto database = context.OpenDatabase(options->location);
    // Both names are replaced in place, so the comparison, the heading, the ancestor test and the
    // suggested command below all use the full names.
    options->source = FullVersionName(*database, options->source);
    options->target = FullVersionName(*database, options->target);
    const auto differences = Differences(*database, options->source, options->target, options->values);
    if (options->json) {
      // With no differences this prints nothing at all: empty output is the JSON form of "none".
      for (const auto& difference : differences)
        std::cout << DifferenceJson(difference, options->values).dump() << "\n";
      return;
    }
    // Which way the differences go, so reversed arguments are not read as
    // "nothing pending".
    std::cout << "Edits of " << options->source << " that " << options->target << " does not hold"
              << (differences.empty() ? ": none" : "") << "\n";
    // Catches swapped arguments. If B is a child of A and only B was edited, "diff DB A B" finds
    // nothing, and the hint then offers "diff DB B A", which lists B's edits. The target's
    // workspace is opened only when the list is empty, as && stops at the first false operand.
    if (differences.empty() && IsAncestor(database->OpenVersionWorkspace(options->target), options->source))
      std::cout << "(" << options->target << " descends from " << options->source
                << "; its own edits: cartoval diff DB " << options->target << " " << options->source << ")\n";
    if (!differences.empty()) PrintDifferences(std::cout, differences, options->values);
  });
}

// An edit session that is dropped unless it was saved, so a failure in the
// middle of a command leaves the version as it was.
class EditSession {
 public:
  // The session starts with the object, so it must be constructed before anything reconciles or
  // writes through the workspace. If StartEditing throws, the destructor does not run and no
  // attempt is made to stop a session that never began.
  explicit EditSession(const platform::Ptr<platform::Object>& workspace)
      : edit_(platform::facet<platform::WorkspaceEdit>(workspace)) {
    edit_->StartEditing(false);
  }
  // Also runs while another exception unwinds the stack. An exception leaving a destructor would
  // end the program there and hide the first failure, which is why everything is caught. The
  // IsBeingEdited test keeps a session that was already saved from being stopped a second time.
  ~EditSession() {
    try {
      if (edit_->IsBeingEdited()) edit_->StopEditing(false);
    } catch (...) {
      // Dropping a session cannot fail in a way the user could act on.
    }
  }
  // A copy would hold the same workspace, and whichever object died first would drop the edits of
  // the other.
  EditSession(const EditSession&) = delete;
  EditSession& operator=(const EditSession&) = delete;
  // Callers make this their last change. If saving throws, the destructor still drops whatever
  // session remains open.
  void Save() { edit_->StopEditing(true); }

 private:
  platform::Ptr<platform::WorkspaceEdit> edit_;
};

// The field by has two lives: first the text of --by, possibly empty, then the name of the rule in
// force once StartMerge has run.
struct MergeOptions {
  std::string location, version, target, by;
  bool accept_target = false, json = false;
};

nlohmann::json ConflictsJson(const ConflictList& conflicts) {
  // Begun as an array on purpose: without conflicts the report then holds [] and not null.
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& [name, oid] : conflicts) rows.push_back({{"class", name}, {"oid", oid}});
  return rows;
}

// Adds what reconcile and post share: the database, the two versions and
// the flags.
void AddMergeOptions(CLI::App& command, MergeOptions& options, const std::string& version_role,
                     const std::string& accepted) {
  // The two text parameters only complete the help. For post they give "full name of the version
  // to post" and "keep the target's rows and post anyway". CLI11 keeps references into options
  // here as well, so the caller must keep the struct alive until parsing is over.
  command.add_option("DB", options.location, "database file")->required();
  command.add_option("VERSION", options.version, "full name of the version to " + version_role)->required();
  command.add_option("TARGET", options.target, "full name of an ancestor version")->required();
  command.add_flag("--accept-target", options.accept_target,
                   "on conflicts keep the target's rows and " + accepted + " anyway");
  command.add_flag("--json", options.json, "one JSON object: what was done, by which rule, with the rows in conflict");
  AddMergeRuleOption(command, options.by);
}

// Starts the merge of a reconcile or post: the session reconciles by the
// rule chosen, which options.by then names for the JSON reports.
geodb::MergeRule StartMerge(geodb::Database& database, const platform::Ptr<platform::Object>& workspace,
                            MergeOptions& options) {
  // Must run before the reconcile, which goes by the rule set on the workspace here. The choice
  // depends on the database as well as on --by, so the rule's name is written back to options.by;
  // otherwise a report could show an empty rule when the user gave none.
  const geodb::MergeRule rule = ChosenMergeRule(database, options.by);
  UseMergeRule(workspace, rule);
  options.by = geodb::MergeRuleName(rule);
  return rule;
}

// " (by field)" after what was done, for a merge by field.
std::string ByText(geodb::MergeRule rule) { return rule == geodb::MergeRule::kByField ? " (by field)" : ""; }

// The failure report of a reconcile that met conflicts: one JSON object
// with --json, else a line per row.
std::function<void(const ConflictList&)> ConflictReport(const MergeOptions& options) {
  // Without --json the plain line printer is returned directly. The lambda below holds options by
  // reference and reads them when it is called, so it sees the rule name StartMerge stored, and
  // options must outlive the returned function.
  if (!options.json) return PrintConflictLines;
  return [&options](const ConflictList& conflicts) {
    std::cout << nlohmann::json{{"version", options.version}, {"target", options.target}, {"done", false},
                                {"by", options.by}, {"conflicts", ConflictsJson(conflicts)}}
                     .dump()
              << "\n";
  };
}

void AddReconcile(CLI::App& app, Context& context) {
  auto* command = app.add_subcommand("reconcile", "merge TARGET's changes into VERSION and save");
  auto options = std::make_shared<MergeOptions>();
  AddMergeOptions(*command, *options, "reconcile", "save");
  command->callback([&context, options] {
    auto database = context.OpenDatabase(options->location);
    auto workspace = database->OpenVersionWorkspace(options->version);
    // Declared after the database and the workspace, so it is destroyed before them: a session
    // being dropped still has both to work with.
    EditSession session(workspace);
    const geodb::MergeRule rule = StartMerge(*database, workspace, *options);
    // An exception from here skips Save, and the session's destructor then drops the merge. The
    // conflicts returned on success go into the report with done true, while the callback reports
    // its own with done false.
    const auto conflicts = Reconcile(workspace, options->version, options->target, options->accept_target, "saved",
                                     ConflictReport(*options));
    // Comes before any success output, so "done": true is printed only once the save has returned.
    session.Save();
    if (options->json) {
      std::cout << nlohmann::json{{"version", options->version}, {"target", options->target}, {"done", true},
                                  {"by", options->by}, {"conflicts", ConflictsJson(conflicts)}}
                       .dump()
                << "\n";
      return;
    }
    std::cout << "Reconciled " << options->version << " with " << options->target << ByText(rule) << "\n";
  });
}

void AddPost(CLI::App& app, Context& context) {
  auto* command = app.add_subcommand("post", "reconcile VERSION with TARGET and post all its edits there");
  auto options = std::make_shared<MergeOptions>();
  AddMergeOptions(*command, *options, "post", "post");
  command->callback([&context, options] {
    auto database = context.OpenDatabase(options->location);
    auto workspace = database->OpenVersionWorkspace(options->version);
    EditSession session(workspace);
    const geodb::MergeRule rule = StartMerge(*database, workspace, *options);
    // Same steps as the reconcile command up to this point; the difference is the post between the
    // merge and the save.
    const auto conflicts = Reconcile(workspace, options->version, options->target, options->accept_target, "posted",
                                     ConflictReport(*options));
    // What the post carries: the reconciled session's edits against the target.
    const auto carried = options->json ? Differences(*database, options->version, options->target, true)
                                       : std::vector<RowDifference>{};
    // The edits carried had to be compared before this call: afterwards the target holds them and
    // the comparison would no longer show them. They are gathered only for --json, as the plain
    // report does not list them. Post runs within the open session, and Save follows it.
    platform::facet<platform::VersionEdit>(workspace)->Post(options->target);
    session.Save();
    if (options->json) {
      nlohmann::json edits = nlohmann::json::array();
      for (const auto& difference : carried) edits.push_back(DifferenceJson(difference, true));
      std::cout << nlohmann::json{{"version", options->version}, {"target", options->target}, {"done", true},
                                  {"by", options->by},         {"carried", edits},
                                  {"conflicts", ConflictsJson(conflicts)}}
                       .dump()
                << "\n";
      return;
    }
    std::cout << "Posted " << options->version << " to " << options->target << ByText(rule) << "\n";
  });
}

// Serves both conflicts and resolve; conflicts leaves keep, others and rows empty. Here target and
// by stay as the user typed them, because an empty string means "not given" and the hint of
// conflicts depends on that.
struct ConflictOptions {
  std::string location, version, target, keep, others, by;
  std::vector<std::string> rows;
  bool json = false;
};

// The ancestor TARGET, or the version's parent when none is given.
std::string TargetOrParent(geodb::Database& database, ConflictOptions& options) {
  // Besides returning the target this replaces options.version with its full name. The callers
  // open the workspace and build their messages from that field, so they call this function first.
  // The search below needs it as well, since it compares names exactly.
  options.version = FullVersionName(database, options.version);
  // The resolved target is returned and not stored: options.target keeps telling whether the user
  // named one.
  if (!options.target.empty()) return FullVersionName(database, options.target);
  for (const auto& version : database.Versions())
    if (version.name == options.version) {
      // The root is the version with an empty parent. It is refused here, as returning the empty
      // string would pass on a target that names no version.
      if (version.parent.empty()) throw Failure(options.version + " is the root version and has no parent to reconcile with");
      return version.parent;
    }
  throw Failure("there is no version " + options.version);
}

// The rows of a conflict: the common ancestor's (what both sides started
// from), the version's own (before the reconcile) and the target's; nothing
// where that side has no such row (it deleted it).
struct ConflictSides {
  // A null pointer stands for a missing row. If the version deleted a row that the target updated,
  // mine is null while ancestor and theirs are set.
  platform::Ptr<platform::Row> ancestor, mine, theirs;
};

// Reads the sides of the conflicts of a reconcile of version with target:
// mine is the version as it stood before the reconcile.
class ConflictSidesReader {
 public:
  // The caller supplies mine because the right workspace differs: conflicts passes the version's
  // own, which nothing has touched, and resolve passes the state from before its reconcile. The
  // other two are opened here by name, so version and target must be full names.
  ConflictSidesReader(const platform::Ptr<platform::Object>& mine, geodb::Database& database,
                      const std::string& version, const std::string& target)
      : ancestor_(platform::facet<platform::FeatureWorkspace>(database.OpenCommonAncestorWorkspace(version, target))),
        mine_(platform::facet<platform::FeatureWorkspace>(mine)),
        theirs_(platform::facet<platform::FeatureWorkspace>(database.OpenVersionWorkspace(target))) {}

  // Looks the same object id up in the table of that class on each of the three sides. The tables
  // are opened anew for every call, which is a cost per conflict and not per class.
  ConflictSides Of(const std::string& class_name, std::int32_t oid) const {
    return {platform::RowIfHeld(*ancestor_->OpenTable(class_name), oid), platform::RowIfHeld(*mine_->OpenTable(class_name), oid),
            platform::RowIfHeld(*theirs_->OpenTable(class_name), oid)};
  }

 private:
  platform::Ptr<platform::FeatureWorkspace> ancestor_, mine_, theirs_;
};

void AddConflicts(CLI::App& app, Context& context) {
  auto* command = app.add_subcommand(
      "conflicts", "list the rows a reconcile of VERSION with TARGET (default: its parent) leaves in conflict");
  auto options = std::make_shared<ConflictOptions>();
  command->add_option("DB", options->location, "database file")->required();
  command->add_option("VERSION", options->version, "full name of the version")->required();
  command->add_option("TARGET", options->target, "full name of an ancestor (default: the parent)");
  command->add_flag("--json", options->json,
                    "one JSON object per row: {class, oid, ancestor, mine, theirs, fields, mine_changed, "
                    "theirs_changed, both_changed}");
  AddMergeRuleOption(*command, options->by);
  command->callback([&context, options] {
    auto database = context.OpenDatabase(options->location);
    // First, because it also completes options.version, which the next lines use.
    const std::string target = TargetOrParent(*database, *options);
    auto workspace = database->OpenVersionWorkspace(options->version);
    // A target typed by the user could be any version, and a reconcile only makes sense with an
    // ancestor. Resolve makes the same check before it opens its session.
    RequireAncestor(workspace, options->version, target);
    // Found in one read, with no edit session: looking changes nothing, and
    // works on a standby.
    const geodb::MergeRule rule = ChosenMergeRule(*database, options->by);
    const auto rows = database->ReconcileConflicts(options->version, target, rule);
    // The heading is left out with --json so that the output stays one object per row; no
    // conflicts then means no output.
    if (!options->json) {
      std::cout << "Conflicts of " << options->version << " with " << target
                << (rule == geodb::MergeRule::kByField ? " by field" : "") << ": "
                << (rows.empty() ? "none" : std::to_string(rows.size())) << "\n";
    }
    // The workspace itself can serve as mine because no reconcile has been run in it.
    const ConflictSidesReader reader(workspace, *database, options->version, target);
    for (const auto& [class_name, oid] : rows) {
      const auto sides = reader.Of(class_name, oid);
      PrintConflict(std::cout,
                    {class_name, oid, RowJson(sides.mine), RowJson(sides.theirs), RowJson(sides.ancestor)},
                    options->version, target, options->json);
    }
    if (!rows.empty()) {
      // The hint repeats --target and --by only if they were given, so the suggested command works
      // with the same target and rule as this listing. CLASS:OID and mine|theirs are left for the
      // user to fill in.
      if (!options->json)
        std::cout << "Settle them with: cartoval resolve " << LocationInCommand(options->location) << " "
                  << options->version << " CLASS:OID[,OID...] --keep mine|theirs"
                  << (options->target.empty() ? "" : " --target " + target)
                  << (options->by.empty() ? "" : " --by " + options->by) << "\n";
      // Set on the context and not thrown, since the listing succeeded. Scripts can tell from the
      // exit status alone that conflicts are waiting.
      context.exit_status = kExitConflicts;
    }
  });
}


void AddResolve(CLI::App& app, Context& context) {
  auto* command = app.add_subcommand(
      "resolve",
      "reconcile VERSION with TARGET (default: its parent), keeping mine or theirs for chosen rows (by field: for "
      "the fields both sides changed, the other changes of both kept), and save");
  auto options = std::make_shared<ConflictOptions>();
  command->add_option("DB", options->location, "database file")->required();
  command->add_option("VERSION", options->version, "full name of the version")->required();
  command->add_option("ROWS", options->rows, "rows in conflict: CLASS:OID[,OID...] (several allowed)")->required();
  command->add_option("--keep", options->keep, "keep the version's own rows (mine) or the target's (theirs)")
      ->required()
      ->check(CLI::IsMember({"mine", "theirs"}));
  command->add_option("--others", options->others,
                      "what the conflicts not named get (default: the command refuses while any is left)")
      ->check(CLI::IsMember({"mine", "theirs"}));
  command->add_option("--target", options->target, "full name of an ancestor (default: the parent)");
  command->add_flag("--json", options->json,
                    "one JSON object: {version, target, done, by, settled: [{class, oid, keep}]}");
  AddMergeRuleOption(*command, options->by);
  command->callback([&context, options] {
    // A set, so a row named twice counts once: OIDs 5, 5 and 7 of class Roads give two entries.
    // The arguments are parsed before the database is opened, so a malformed one fails early.
    std::set<std::pair<std::string, std::int32_t>> named;
    for (const auto& text : options->rows) {
      auto [class_name, oids] = ParseClassOids(text);
      for (auto oid : oids) named.insert({class_name, oid});
    }
    auto database = context.OpenDatabase(options->location);
    const std::string target = TargetOrParent(*database, *options);
    auto workspace = database->OpenVersionWorkspace(options->version);
    RequireAncestor(workspace, options->version, target);
    EditSession session(workspace);
    const geodb::MergeRule rule = ChosenMergeRule(*database, options->by);
    UseMergeRule(workspace, rule);
    // Calls the workspace's own reconcile and not the helper used by reconcile and post: conflicts
    // are expected here, and the code below settles them instead of reporting them.
    platform::facet<platform::VersionEdit>(workspace)->Reconcile(target);
    const auto rows = ConflictRows(workspace);
    // The list keeps its order for the messages and the report; the set is there for the lookups
    // by row.
    const std::set<std::pair<std::string, std::int32_t>> in_conflict(rows.begin(), rows.end());
    // Both lists are complete before anything is thrown, so the user sees every wrong or missing
    // row at once. With Roads:5 and Roads:7 in conflict, naming Roads:5 and Roads:9 fails on
    // Roads:9; naming just Roads:5 without --others fails on Roads:7. Either exception leaves
    // through the session, which drops the reconcile.
    std::string not_in_conflict, unnamed;
    for (const auto& [class_name, oid] : named)
      if (!in_conflict.contains({class_name, oid}))
        not_in_conflict += (not_in_conflict.empty() ? "" : ", ") + class_name + ":" + std::to_string(oid);
    if (!not_in_conflict.empty())
      throw Failure("not in conflict between " + options->version + " and " + target + ": " + not_in_conflict +
                    "; nothing was saved");
    for (const auto& [class_name, oid] : rows)
      if (!named.contains({class_name, oid}))
        unnamed += (unnamed.empty() ? "" : ", ") + class_name + ":" + std::to_string(oid);
    // This failure has the exit status for conflicts, unlike a wrongly named row. Past this point
    // options->others is set whenever an unnamed row exists, which the loop below relies on.
    if (!unnamed.empty() && options->others.empty())
      throw Failure("conflicts not named: " + unnamed + "; name them too, or give --others mine|theirs; nothing was saved",
                    kExitConflicts);
    auto edit = platform::facet<platform::WorkspaceEdit>(workspace);
    auto classes = platform::facet<platform::FeatureWorkspace>(workspace);
    // The rows are settled within one edit operation, closed after the loop under a single
    // description.
    edit->StartEditOperation();
    int mine = 0;
    nlohmann::json settled = nlohmann::json::array();
    // The workspace already holds the result of the reconcile, so the version's own rows must come
    // from the state before it. Reading them from the workspace would give the merged rows or the
    // target's.
    const ConflictSidesReader reader(platform::facet<platform::VersionEdit>(workspace)->VersionBeforeReconcile(),
                                     *database, options->version, target);
    for (const auto& [class_name, oid] : rows) {
      const std::string keep = named.contains({class_name, oid}) ? options->keep : options->others;
      settled.push_back({{"class", class_name}, {"oid", oid}, {"keep", keep}});
      const ConflictSides sides = reader.Of(class_name, oid);
      // Fields can be merged only when both sides still have the row. If one side deleted it, the
      // choice is between whole rows, even by field, and falls to the branch below. There,
      // sides.mine is null when it was the version that deleted the row.
      if (rule == geodb::MergeRule::kByField && sides.mine && sides.theirs) {
        // Both updated it: the merged row, keep choosing only for the
        // fields both changed.
        host::KeepChangedFields(*classes, sides.ancestor, sides.mine, class_name, oid, keep == "mine");
      } else if (keep == "mine") {
        host::KeepMine(*classes, sides.mine, class_name, oid);
      }  // else the reconcile left the target's row
      // Adds 1 for a row that keeps mine and 0 otherwise, so the count cannot exceed rows.size()
      // and the subtraction in the report below stays in range. With 3 conflicts and 1 kept, it
      // says 1 keeping mine and 2 keeping theirs.
      mine += keep == "mine";
    }
    edit->StopEditOperation("resolve conflicts with " + target);
    // The operation has to be closed before the session is saved. Up to here an exception leaves
    // the version as it was.
    session.Save();
    if (options->json) {
      std::cout << nlohmann::json{{"version", options->version}, {"target", target}, {"done", true},
                                  {"by", geodb::MergeRuleName(rule)}, {"settled", settled}}
                       .dump()
                << "\n";
      return;
    }
    std::cout << "Reconciled " << options->version << " with " << target << ByText(rule) << ": " << rows.size()
              << (rows.size() == 1 ? " conflict" : " conflicts") << " settled, " << mine << " keeping mine, "
              << rows.size() - mine << " keeping theirs\n";
  });
}

}  // namespace

// The entry point for the program's setup. Five commands go under "version" and the rest directly
// under the application. It must be called before parsing, and context has to live until the
// callbacks have run.
void AddVersionCommands(CLI::App& app, Context& context) {
  auto* version = app.add_subcommand("version", "list, create and delete versions, set their access and owner");
  // Exactly one subcommand is required, so "version" alone is a usage error instead of silently
  // doing nothing.
  version->require_subcommand(1);
  AddVersionList(*version, context);
  AddVersionCreate(*version, context);
  AddVersionDelete(*version, context);
  AddVersionAccess(*version, context);
  AddVersionOwner(*version, context);
  AddDiff(app, context);
  AddReconcile(app, context);
  AddPost(app, context);
  AddConflicts(app, context);
  AddResolve(app, context);
}

}  // namespace cartoval

// version list/create/delete, diff, reconcile and post: the version tree and
// moving edits between versions without the add-in.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "apps/cartoval/commands.h"
#include "apps/cartoval/differences.h"
#include "apps/cartoval/merging.h"
#include "apps/cartoval/text_table.h"
#include "geodb/database.h"
#include "quillmark/platform/codes.h"
#include "quillmark/platform/geodatabase.h"

namespace cartoval {

namespace {

namespace platform = quillmark::platform;

struct VersionOptions {
  std::string location;
  std::string name;
  std::string parent;
  bool json = false;
};

void AddVersionList(CLI::App& version, Context& context) {
  auto* command = version.add_subcommand("list", "list the versions, parents before children");
  auto options = std::make_shared<VersionOptions>();
  command->add_option("DB", options->location, "database file")->required();
  command->add_flag("--json", options->json, "one JSON object per line");
  command->callback([&context, options] {
    const auto versions = context.OpenDatabase(options->location)->Versions();
    if (options->json) {
      for (const auto& v : versions) {
        nlohmann::json parent = v.parent.empty() ? nlohmann::json(nullptr) : nlohmann::json(v.parent);
        std::cout << nlohmann::json{{"name", v.name}, {"parent", parent}}.dump() << "\n";
      }
      return;
    }
    TextTable table({"VERSION", "PARENT"});
    for (const auto& v : versions) table.AddRow({v.name, v.parent});
    table.Print(std::cout);
  });
}

void AddVersionCreate(CLI::App& version, Context& context) {
  auto* command = version.add_subcommand("create", "create a child version");
  auto options = std::make_shared<VersionOptions>();
  command->add_option("DB", options->location, "database file")->required();
  command->add_option("NAME", options->name, "name of the new version (without owner)")->required();
  command->add_option("--parent", options->parent, "full name of the parent version")->required();
  command->callback([&context, options] {
    auto parent = context.OpenDatabase(options->location)->OpenVersionWorkspace(options->parent);
    auto child = platform::facet<platform::Version>(parent)->CreateVersion(options->name);
    if (!child) throw Failure("could not create the version " + options->name);
    std::cout << child->VersionName() << "\n";
  });
}

void AddVersionDelete(CLI::App& version, Context& context) {
  auto* command = version.add_subcommand("delete", "delete a version that has no children");
  auto options = std::make_shared<VersionOptions>();
  command->add_option("DB", options->location, "database file")->required();
  command->add_option("FULLNAME", options->name, "full name of the version")->required();
  command->callback([&context, options] {
    auto workspace = context.OpenDatabase(options->location)->OpenVersionWorkspace(options->name);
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
    const auto differences = Differences(*database, options->source, options->target, options->values);
    if (options->json) {
      for (const auto& difference : differences)
        std::cout << DifferenceJson(difference, options->values).dump() << "\n";
      return;
    }
    // Which way the differences go, so reversed arguments are not read as
    // "nothing pending".
    std::cout << "Edits of " << options->source << " that " << options->target << " does not hold"
              << (differences.empty() ? ": none" : "") << "\n";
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
  explicit EditSession(const platform::Ptr<platform::Object>& workspace)
      : edit_(platform::facet<platform::WorkspaceEdit>(workspace)) {
    edit_->StartEditing(false);
  }
  ~EditSession() {
    try {
      if (edit_->IsBeingEdited()) edit_->StopEditing(false);
    } catch (...) {
      // Dropping a session cannot fail in a way the user could act on.
    }
  }
  EditSession(const EditSession&) = delete;
  EditSession& operator=(const EditSession&) = delete;
  void Save() { edit_->StopEditing(true); }

 private:
  platform::Ptr<platform::WorkspaceEdit> edit_;
};

struct MergeOptions {
  std::string location, version, target;
  bool accept_target = false;
};

void AddReconcile(CLI::App& app, Context& context) {
  auto* command = app.add_subcommand("reconcile", "merge TARGET's changes into VERSION and save");
  auto options = std::make_shared<MergeOptions>();
  command->add_option("DB", options->location, "database file")->required();
  command->add_option("VERSION", options->version, "full name of the version to reconcile")->required();
  command->add_option("TARGET", options->target, "full name of an ancestor version")->required();
  command->add_flag("--accept-target", options->accept_target,
                    "on conflicts keep the target's rows and save anyway");
  command->callback([&context, options] {
    auto workspace = context.OpenDatabase(options->location)->OpenVersionWorkspace(options->version);
    EditSession session(workspace);
    Reconcile(workspace, options->version, options->target, options->accept_target, "saved");
    session.Save();
    std::cout << "Reconciled " << options->version << " with " << options->target << "\n";
  });
}

void AddPost(CLI::App& app, Context& context) {
  auto* command = app.add_subcommand("post", "reconcile VERSION with TARGET and post all its edits there");
  auto options = std::make_shared<MergeOptions>();
  command->add_option("DB", options->location, "database file")->required();
  command->add_option("VERSION", options->version, "full name of the version to post")->required();
  command->add_option("TARGET", options->target, "full name of an ancestor version")->required();
  command->add_flag("--accept-target", options->accept_target,
                    "on conflicts keep the target's rows and post anyway");
  command->callback([&context, options] {
    auto workspace = context.OpenDatabase(options->location)->OpenVersionWorkspace(options->version);
    EditSession session(workspace);
    Reconcile(workspace, options->version, options->target, options->accept_target, "posted");
    platform::facet<platform::VersionEdit>(workspace)->Post(options->target);
    session.Save();
    std::cout << "Posted " << options->version << " to " << options->target << "\n";
  });
}

}  // namespace

void AddVersionCommands(CLI::App& app, Context& context) {
  auto* version = app.add_subcommand("version", "list, create and delete versions");
  version->require_subcommand(1);
  AddVersionList(*version, context);
  AddVersionCreate(*version, context);
  AddVersionDelete(*version, context);
  AddDiff(app, context);
  AddReconcile(app, context);
  AddPost(app, context);
}

}  // namespace cartoval

/*
 * Builds a host around one workspace of a database and drives it as a user would. Both public
 * constructors open a workspace and hand it to the private one, which starts the application, lets
 * the run journal watch it and fills the map from the database's class names. Selection, commands
 * and feature creation then go through that map, the command bars and the editor. Ending goes in a
 * fixed order: the edit session first, then the recorded run, then the application.
 */
#include "host/session.h"

#include "quillmark/platform/codes.h"

namespace host {

using platform::facet;
using platform::PlatformError;

namespace {
// Runs while the delegating constructors' arguments are built, so a null pointer fails with this
// message before it is dereferenced to open the workspace.
const std::shared_ptr<geodb::Database>& Given(const std::shared_ptr<geodb::Database>& database) {
  if (!database) throw PlatformError("The host session was given no database");
  return database;
}
}  // namespace

// The pointer is copied rather than moved into the delegated call, because the neighbouring
// argument reads it too and the order in which arguments are evaluated is not fixed.
Session::Session(std::shared_ptr<geodb::Database> database, const std::string& version_name,
                 SessionOptions options)
    : Session(database, Given(database)->OpenVersionWorkspace(version_name),
              std::move(options)) {}

Session::Session(std::shared_ptr<geodb::Database> database, Unversioned, SessionOptions options)
    : Session(database, Given(database)->OpenUnversionedWorkspace(), std::move(options)) {}

// The parameter is moved from first, so the journal is built from the member; this relies on
// database_ being declared before journal_.
Session::Session(std::shared_ptr<geodb::Database> database, Ptr<platform::Object> workspace,
                 SessionOptions options)
    : database_(std::move(database)),
      workspace_(std::move(workspace)),
      options_(std::move(options)),
      journal_(database_),
      app_(Application::Create(options_.with_editor)) {
  journal_.Watch(*app_);
  if (options_.toolkit) platform::ui::SetToolkit(options_.toolkit);
  map_ = app_->HostDocument()->AddMap(kMapName);
  auto classes = facet<platform::FeatureWorkspace>(workspace_);
  for (const auto& name : database_->ClassNames()) {
    auto table = classes->OpenTable(name);
    // A class without the FeatureClass facet has no layer to draw, so it becomes a stand-alone
    // table.
    if (auto feature_class = platform::facet_or_nothing<platform::FeatureClass>(table))
      map_->AddLayer(std::make_shared<FeatureLayer>(name, feature_class));
    else
      map_->AddStandaloneTable(std::make_shared<ViewedStandaloneTable>(name, table));
  }
}

Session::~Session() {
  try {
    End(false);
  } catch (...) {
    // Shutdown below drops the session in any case.
  }
  // Comes after the edits are dropped, since the run's clean-up expects that nothing is being
  // edited.
  EndRun(/*held_back=*/false);
  app_->Shutdown();
}

void Session::LoadComponentLibrary(const std::string& library_path) {
  ComponentRegistry registry(options_.registry_file.empty() ? ComponentRegistry::DefaultFile()
                                                            : options_.registry_file);
  registry.RegisterLibrary(library_path);
  app_->StartComponents(registry, library_path);
}

Editor& Session::EditorOrFail() const {
  if (!HostEditor()) throw PlatformError("This host has no editor, so nothing can be edited");
  return *HostEditor();
}

void Session::StartEditing() { EditorOrFail().StartEditing(workspace_); }

// Matches the dataset name of the layer's feature class, not a name of the layer; layers without a
// feature class are passed over.
Ptr<FeatureLayer> Session::LayerShowing(const std::string& class_name) const {
  for (const auto& layer : map_->AllLayers()) {
    auto feature_layer = platform::facet_or_nothing<FeatureLayer>(layer);
    if (!feature_layer || !feature_layer->FeatureClass()) continue;
    if (facet<platform::Dataset>(feature_layer->FeatureClass())->Name() == class_name)
      return feature_layer;
  }
  throw PlatformError("No layer of the map shows a feature class named " + class_name);
}

void Session::Select(const std::string& class_name, std::int32_t oid) {
  auto layer = LayerShowing(class_name);
  try {
    // The row itself is not used: fetching it tests that the feature exists, before the layer's
    // selection changes.
    facet<platform::Table>(layer->FeatureClass())->GetRow(oid);
  } catch (...) {
    throw PlatformError(class_name + " has no feature " + std::to_string(oid) + ": " +
                        platform::DescribeException(std::current_exception()));
  }
  layer->Select(oid);
}

void Session::ClearSelection() {
  for (const auto& layer : map_->AllLayers())
    if (auto feature_layer = platform::facet_or_nothing<FeatureLayer>(layer))
      feature_layer->ClearSelection();
}

CommandClick Session::RunCommand(const std::string& identifier) {
  return app_->HostCommandBars()->Click(identifier);
}

Ptr<platform::Row> Session::CreateFeature(const std::string& class_name,
                                          const FieldValues& values) {
  Editor& editor = EditorOrFail();
  // Asks the editor rather than using workspace_, as a command may have moved the editing to
  // another version.
  auto edited = editor.EditWorkspace();
  if (!edited) throw PlatformError("The editor is not editing, so nothing can be created");
  auto target = facet<platform::FeatureWorkspace>(edited)->OpenTable(class_name);
  return editor.CreateFeatureWithTool(target, values);
}

void Session::End(bool save) {
  if (HostEditor() && HostEditor()->EditState() == platform::kEditStateEditing)
    HostEditor()->StopEditing(save);
}

Session::RunEnd Session::EndRun(bool held_back) {
  RunEnd end;
  try {
    end.temporary = journal_.EndTemporary(held_back);
  } catch (...) {
    // The run's work stands as it was done; only the clean-up is left.
    end.cleanup_problem = platform::DescribeException(std::current_exception());
  }
  // Tried even when the clean-up above failed, so each step reports its own problem.
  try {
    journal_.Finish();
  } catch (...) {
    end.record_problem = platform::DescribeException(std::current_exception());
  }
  return end;
}

}  // namespace host

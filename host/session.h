// The host on one version of a database, for the command-line host and for
// tests: one map ("Layers") with a feature layer for every feature class and
// a stand-alone table for every table, component libraries loaded through
// the registry, editing, selection, and commands run through the command
// bars. The runs of the selective carry clicked through it are recorded in
// the database as they go (host/run_journal.h), for every host alike.
//
//   host::Session session(database, "alice.Design", {.registry_file = file,
//                                                    .toolkit = toolkit});
//   session.LoadComponentLibrary("build/quillmark/libquillmark.so");
//   session.StartEditing();
//   session.Select("Poles", 12);
//   if (session.RunCommand("Quillmark.MarkAsDeleted") != host::CommandClick::kClicked) ...
//   session.End(/*save=*/true);
//   session.EndRun(/*held_back=*/false);  // the carry's clean-up, once it has run
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "geodb/database.h"
#include "host/application.h"
#include "host/run_journal.h"
#include "quillmark/platform/ui.h"

namespace host {

struct SessionOptions {
  // The component registry's file; empty: ComponentRegistry::DefaultFile().
  std::filesystem::path registry_file;
  // Presents the dialogs and message boxes from now on (process-wide);
  // nothing keeps the toolkit in place.
  std::shared_ptr<platform::ui::Toolkit> toolkit;
  // False: a host without the editor extension ("korvelEditor.editor" is not
  // found, no editor extension is started, and editing fails).
  bool with_editor = true;
};

// Opens the database without versions (edits apply to it directly).
struct Unversioned {};
inline constexpr Unversioned kUnversioned{};

class Session {
 public:
  inline static constexpr const char* kMapName = "Layers";

  // Opens the version of that full name; fails naming it when there is none.
  Session(std::shared_ptr<geodb::Database> database, const std::string& version_name,
          SessionOptions options = {});
  Session(std::shared_ptr<geodb::Database> database, Unversioned, SessionOptions options = {});
  // Drops unsaved edits, ends the run clicked through it (EndRun) and shuts
  // the host down.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const Ptr<Application>& App() const { return app_; }
  // Nothing in a host without the editor.
  const Ptr<Editor>& HostEditor() const { return app_->HostEditor(); }
  const Ptr<host::Map>& MainMap() const { return map_; }
  // The workspace the session was opened on.
  const Ptr<platform::Object>& Workspace() const { return workspace_; }
  const std::shared_ptr<geodb::Database>& Database() const { return database_; }

  // Registers the library in the registry (its DllRegisterServer) and starts
  // its commands and extensions. Failures of single classes are in
  // App()->ComponentProblems().
  void LoadComponentLibrary(const std::string& library_path);

  // Starts editing the workspace the session was opened on.
  void StartEditing();
  // Selects a feature in the first layer that shows the class; fails naming
  // the class when no layer shows it, or the feature when it does not exist.
  void Select(const std::string& class_name, std::int32_t oid);
  void ClearSelection();
  // Clicks the command of that identifier through the command bars, only
  // when it is enabled.
  CommandClick RunCommand(const std::string& identifier);
  // Creates a feature (or a row of a table) of the class in the workspace
  // being edited, with the editor's creation tool.
  Ptr<platform::Row> CreateFeature(const std::string& class_name, const FieldValues& values);
  // Saves or drops the open edit session, whichever workspace is being
  // edited by then; does nothing when none is.
  void End(bool save);

  // The record of the run of the selective carry clicked through this
  // session: it begins when "Reconcile selected features" starts (or the
  // post command starts on a temporary version by itself), and that click
  // is refused while another run on the design version is under way or an
  // interrupted one waits there to be recovered (RecoverInterruptedRuns).
  const RunJournal& Runs() const { return journal_; }
  // The run clicked through this session has ended (the commands have
  // returned; a run whose process is killed before this stays recorded for
  // recovery): its own temporary version is removed when it holds nothing
  // saved and is not being edited (RunJournal::EndTemporary; held_back: it
  // holds the selected edits its reconcile held back in conflict, so it
  // stays), and the record is finished. Does nothing when no run is
  // recorded. Fails never: what could not be done is said.
  struct RunEnd {
    RunJournal::TemporaryEnd temporary;
    std::string cleanup_problem;  // why the temporary version was not cleaned up
    std::string record_problem;   // why the record stays in the database
  };
  RunEnd EndRun(bool held_back);
  // The run clicked through this session meets conflicts in its own
  // temporary version before its post: its record names the target.
  void RunTargetChosen(const std::string& target) { journal_.TargetChosen(target); }

 private:
  Session(std::shared_ptr<geodb::Database> database, Ptr<platform::Object> workspace,
          SessionOptions options);
  Ptr<FeatureLayer> LayerShowing(const std::string& class_name) const;
  Editor& EditorOrFail() const;

  std::shared_ptr<geodb::Database> database_;
  Ptr<platform::Object> workspace_;
  SessionOptions options_;
  // Outlives the application, whose command bars tell it of each click.
  RunJournal journal_;
  Ptr<Application> app_;
  Ptr<host::Map> map_;
};

}  // namespace host

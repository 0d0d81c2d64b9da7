#include "host/run_journal.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "host/editor.h"
#include "quillmark/platform/geodatabase.h"

namespace host {

using platform::facet;
using platform::PlatformError;

namespace {

// The build status the add-in writes (its data in the database): a feature
// marked as deleted carries this value in this field.
constexpr const char* kBuildStatusField = "BUILDSTATUS";
constexpr const char* kDeletedValue = "DELETED";

constexpr std::array<std::pair<RunPhase, const char*>, 5> kPhaseNames{{
    {RunPhase::kStarted, "started"},
    {RunPhase::kCreatedTemporary, "created temporary"},
    {RunPhase::kCarried, "carried"},
    {RunPhase::kPosted, "posted"},
    {RunPhase::kReconciledDesign, "reconciled design"},
}};

const char* PhaseName(RunPhase phase) {
  for (const auto& [value, name] : kPhaseNames)
    if (value == phase) return name;
  return "?";
}

std::optional<RunPhase> PhaseNamed(const std::string& name) {
  for (const auto& [value, known] : kPhaseNames)
    if (name == known) return value;
  return std::nullopt;
}

// The test hook's wait: the file tells that the run is here, and its
// removal lets the run go on. Only whether it exists is looked at.
void WaitAtPausePoint(const std::string& file) {
  std::ofstream{file};
  std::error_code ignored;
  while (std::filesystem::exists(file, ignored)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

std::optional<geodb::VersionRecord> FindVersion(geodb::Database& database, const std::string& name) {
  if (name.empty()) return std::nullopt;
  for (auto& version : database.Versions())
    if (version.name == name) return version;
  return std::nullopt;
}

std::string UnderWayText(const std::string& design) {
  return "A run on the version " + design + " is under way in another process; wait for it to end";
}

}  // namespace

// ---- the record ---------------------------------------------------------------

std::string RunRecord::ToText() const {
  return nlohmann::json{{"command", command},   {"user", user},           {"temporary", temporary},
                        {"made_temporary", made_temporary}, {"target", target}, {"phase", PhaseName(phase)}}
      .dump();
}

RunRecord RunRecord::FromText(const std::string& design, const std::string& text) {
  RunRecord run;
  run.design = design;
  try {
    const auto json = nlohmann::json::parse(text);
    run.command = json.at("command").get<std::string>();
    run.user = json.at("user").get<std::string>();
    run.temporary = json.at("temporary").get<std::string>();
    run.made_temporary = json.at("made_temporary").get<bool>();
    run.target = json.at("target").get<std::string>();
    const auto phase = json.at("phase").get<std::string>();
    const auto known = PhaseNamed(phase);
    if (!known) throw PlatformError("the step \"" + phase + "\" is none of a run's steps");
    run.phase = *known;
  } catch (const PlatformError& e) {
    throw PlatformError("The record of the run on " + design + " is damaged: " + e.Description());
  } catch (const nlohmann::json::exception& e) {
    throw PlatformError("The record of the run on " + design + " is damaged: " + e.what());
  }
  return run;
}

std::string RunRecord::Describe() const {
  std::string progress;
  switch (phase) {
    case RunPhase::kStarted:
      progress = "no temporary version made yet";
      break;
    case RunPhase::kCreatedTemporary:
      progress = "made the temporary version " + temporary + ", posted nothing";
      break;
    case RunPhase::kCarried:
      progress = "carried the selected edits into " + temporary + ", posted nothing to " + target;
      break;
    case RunPhase::kPosted:
      progress = "posted " + (temporary.empty() ? std::string("its temporary version") : temporary) + " to " +
                 target + ", has not reconciled " + design + " with it";
      break;
    case RunPhase::kReconciledDesign:
      progress = "posted to " + target + " and reconciled " + design;
      break;
  }
  return "the run of " + command + " by " + user + " on " + design + " (" + progress + ")";
}

std::vector<RunRecord> RecordedRuns(geodb::Database& database) {
  std::vector<RunRecord> runs;
  for (const auto& [design, text] : database.RunRecords()) runs.push_back(RunRecord::FromText(design, text));
  return runs;
}

bool RunUnderWay(geodb::Database& database, const std::string& design) {
  return database.RunMarkedElsewhere(design);
}

// ---- the journal ----------------------------------------------------------------

RunJournal::RunJournal(std::shared_ptr<geodb::Database> database) : database_(std::move(database)) {
  database_->SetVersionChangeObserver([this](const geodb::VersionChange& change) { VersionChanged(change); });
}

RunJournal::~RunJournal() {
  database_->SetVersionChangeObserver({});
  try {
    if (run_) database_->ReleaseRunMark(run_->design);
  } catch (...) {
    // Closing the database releases it in any case.
  }
}

void RunJournal::Watch(Application& app) {
  std::weak_ptr<Editor> editor = app.HostEditor();
  app.HostCommandBars()->AddExecuteObserver([this, editor](const std::string& name) {
    if (auto held = editor.lock()) CommandStarting(name, held->EditWorkspace());
  });
}

void RunJournal::CommandStarting(const std::string& name, const Ptr<platform::Object>& edited) {
  if (name != kReconcileSelectedCommand && name != kPostSelectedCommand) return;
  // Without a version being edited the command does nothing but report it.
  if (!edited || !platform::offers<platform::Version>(edited)) return;
  const std::string version = facet<platform::Version>(edited)->VersionName();
  if (name == kReconcileSelectedCommand) {
    Finish();  // a second carry in one host: the one before has ended
    RunRecord run;
    run.design = version;
    run.command = name;
    Begin(std::move(run));
    return;
  }
  // The post command posts the temporary version being edited to the
  // version it was last reconciled with.
  auto target = facet<platform::VersionEdit>(edited)->LastReconciledVersion();
  if (!target) return;
  if (run_ && run_->temporary == version) {
    run_->target = target->VersionName();
    run_->phase = RunPhase::kCarried;
    Write();
    return;
  }
  auto parent = facet<platform::Version>(edited)->VersionInfo()->Parent();
  if (!parent) return;
  Finish();
  RunRecord run;
  run.design = parent->VersionName();
  run.command = name;
  run.temporary = version;
  run.target = target->VersionName();
  run.phase = RunPhase::kCarried;
  Begin(std::move(run));
}

void RunJournal::Begin(RunRecord run) {
  geodb::Database& database = *database_;
  if (database.RunRecords().contains(run.design)) {
    if (RunUnderWay(database, run.design)) throw PlatformError(UnderWayText(run.design));
    throw PlatformError("An interrupted run on the version " + run.design +
                        " is recorded in the database; finish or undo it first");
  }
  if (!database.HoldRunMark(run.design)) throw PlatformError(UnderWayText(run.design));
  run.user = database.User();
  run_ = std::move(run);
  try {
    Write();
  } catch (...) {
    database.ReleaseRunMark(run_->design);
    run_.reset();
    throw;
  }
}

void RunJournal::VersionChanged(const geodb::VersionChange& change) {
  if (!run_) return;
  RunRecord& run = *run_;
  using Kind = geodb::VersionChange::Kind;
  switch (change.kind) {
    case Kind::kCreated:
      if (run.phase != RunPhase::kStarted || change.other != run.design) return;
      run.temporary = change.version;
      run.made_temporary = true;
      run.phase = RunPhase::kCreatedTemporary;
      break;
    case Kind::kPosted:
      if (run.temporary.empty() || change.version != run.temporary) return;
      run.target = change.other;
      run.phase = RunPhase::kPosted;
      break;
    case Kind::kSaved:
      if (run.phase != RunPhase::kPosted || change.version != run.design || change.other != run.target) return;
      run.phase = RunPhase::kReconciledDesign;
      break;
    case Kind::kDeleted:
      if (run.temporary.empty() || change.version != run.temporary) return;
      run.temporary.clear();
      break;
  }
  Write();
}

void RunJournal::Write() {
  database_->PutRunRecord(run_->design, run_->ToText());
  if (pause_ && pause_->phase == run_->phase)
    database_->AfterCommit([file = std::exchange(pause_, std::nullopt)->file] { WaitAtPausePoint(file); });
}

std::optional<RunJournal::PausePoint> RunJournal::PausePointOfEnvironment() {
  const char* phase = std::getenv("QM_TEST_RUN_PAUSE");
  const char* file = std::getenv("QM_TEST_RUN_PAUSE_FILE");
  if (!phase || !file || !*file) return std::nullopt;
  const auto known = PhaseNamed(phase);
  if (!known) return std::nullopt;
  return PausePoint{*known, file};
}

void RunJournal::Finish() {
  if (!run_) return;
  const std::string design = run_->design;
  run_.reset();
  try {
    database_->RemoveRunRecord(design);
  } catch (...) {
    database_->ReleaseRunMark(design);
    throw;
  }
  database_->ReleaseRunMark(design);
}

// ---- recovery -------------------------------------------------------------------

namespace {

bool MarkedDeleted(const Ptr<platform::Row>& row) {
  if (!row) return false;
  // A build-status field at position 0 counts as absent, as for the add-in.
  const std::int32_t index = row->Fields()->FindField(kBuildStatusField);
  return index > 0 && row->Value(index).EqualsText(kDeletedValue);
}

// Drops the conflicts that the post itself caused, as the post command
// does: a feature the design version marked DELETED and the post removed
// from the target. Answers the conflicts left.
std::vector<std::pair<std::string, std::int32_t>> DropExpectedConflicts(const Ptr<platform::VersionEdit>& edit) {
  std::vector<std::pair<std::string, std::int32_t>> left;
  auto design_rows = facet<platform::FeatureWorkspace>(edit->VersionBeforeReconcile());
  auto target = edit->LastReconciledVersion();
  target->RefreshVersion();
  auto target_rows = facet<platform::FeatureWorkspace>(target);
  auto classes = edit->ConflictClasses();
  for (auto conflict = classes->Next(); conflict; conflict = classes->Next()) {
    const std::string name = facet<platform::Dataset>(conflict)->Name();
    auto design_table = design_rows->OpenTable(name);
    auto target_table = target_rows->OpenTable(name);
    auto rows = conflict->ConflictingRows();
    std::vector<std::int32_t> expected;
    auto ids = rows->IDs();
    for (auto oid = ids->Next(); oid > 0; oid = ids->Next()) {
      if (MarkedDeleted(platform::RowIfHeld(design_table, oid)) && !platform::RowIfHeld(target_table, oid))
        expected.push_back(oid);
      else
        left.emplace_back(name, oid);
    }
    if (!expected.empty()) rows->RemoveList(static_cast<std::int32_t>(expected.size()), expected.data());
  }
  return left;
}

void ReconcileDesign(geodb::Database& database, const RunRecord& run, Recovery& recovery) {
  auto workspace = database.OpenVersionWorkspace(run.design);
  auto edit = facet<platform::WorkspaceEdit>(workspace);
  edit->StartEditing(true);
  try {
    auto version_edit = facet<platform::VersionEdit>(workspace);
    if (version_edit->Reconcile(run.target)) recovery.conflicts = DropExpectedConflicts(version_edit);
    edit->StopEditing(recovery.conflicts.empty());
  } catch (...) {
    if (edit->IsBeingEdited()) edit->StopEditing(false);
    throw;
  }
  const std::string what = "Reconciled " + run.design + " with " + run.target;
  recovery.done.push_back(recovery.conflicts.empty()
                              ? what + " and saved it"
                              : what + ": " + std::to_string(recovery.conflicts.size()) +
                                    (recovery.conflicts.size() == 1 ? " conflict" : " conflicts") +
                                    " left, so the reconcile was not saved");
}

void Recover(geodb::Database& database, const RunRecord& run, Recovery& recovery) {
  // Only the run's own temporary version, still under its design version.
  const auto temporary = FindVersion(database, run.temporary);
  const bool temporary_left = temporary && temporary->parent == run.design;
  if (run.phase < RunPhase::kPosted) {
    if (temporary_left && run.made_temporary) {
      facet<platform::Version>(database.OpenVersionWorkspace(run.temporary))->Delete();
      recovery.done.push_back("Deleted the temporary version " + run.temporary + ", which had not been posted");
    } else {
      recovery.done.push_back("Nothing had been posted and nothing was left to undo");
    }
    return;
  }
  recovery.finished = true;
  if (temporary_left) {
    facet<platform::Version>(database.OpenVersionWorkspace(run.temporary))->Delete();
    recovery.done.push_back("Deleted the temporary version " + run.temporary + ", already posted to " +
                            run.target);
  }
  if (run.phase == RunPhase::kReconciledDesign) return;
  if (!FindVersion(database, run.design)) {
    recovery.done.push_back("The design version " + run.design + " is gone, so nothing was reconciled");
    return;
  }
  if (!FindVersion(database, run.target))
    throw PlatformError("The target " + run.target + " of the run is gone, so " + run.design +
                        " cannot be reconciled with it");
  ReconcileDesign(database, run, recovery);
}

}  // namespace

std::vector<Recovery> RecoverInterruptedRuns(geodb::Database& database, const std::string& design) {
  std::vector<Recovery> recoveries;
  for (const auto& [name, text] : database.RunRecords()) {
    if (!design.empty() && name != design) continue;
    Recovery& recovery = recoveries.emplace_back();
    recovery.run.design = name;
    try {
      recovery.run = RunRecord::FromText(name, text);
    } catch (const PlatformError& e) {
      recovery.damaged = e.Description();
    }
    // The mark is taken for the recovery, so that no run or other recovery
    // begins on the version meanwhile; a design version that is gone has
    // none to take, and nobody can run on it.
    const bool design_exists = FindVersion(database, name).has_value();
    if (RunUnderWay(database, name) || (design_exists && !database.HoldRunMark(name))) {
      recovery.under_way = true;
      continue;
    }
    try {
      // A damaged record tells nothing to act on: it only goes.
      if (recovery.damaged.empty()) Recover(database, recovery.run, recovery);
      database.RemoveRunRecord(name);
    } catch (const PlatformError& e) {
      recovery.problem = e.Description();
    } catch (const std::exception& e) {
      recovery.problem = e.what();
    }
    if (design_exists) database.ReleaseRunMark(name);
  }
  return recoveries;
}

}  // namespace host

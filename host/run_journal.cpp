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

// These names are stored in the database records and matched again when a record is read, so
// changing one makes records already written with it unreadable.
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

// An empty name finds nothing, which lets callers pass a temporary version that was not made yet
// or is deleted already. The result is a copy of the version's record.
std::optional<geodb::VersionRecord> FindVersion(geodb::Database& database, const std::string& name) {
  if (name.empty()) return std::nullopt;
  for (auto& version : database.Versions())
    if (version.name == name) return version;
  return std::nullopt;
}

std::string UnderWayText(const std::string& design) {
  return "A run on the version " + design + " is under way in another process; wait for it to end";
}

// Whether the version holds anything its parent does not: an insert, an
// update or a delete of any class, as saved now (by any connection).
bool HoldsEdits(geodb::Database& database, const geodb::VersionRecord& version) {
  facet<platform::Version>(database.OpenVersionWorkspace(version.name))->RefreshVersion();
  auto changes = database.NewDataChanges();
  changes->Init(version.name, version.parent);
  auto ids = facet<geodb::DifferenceObjectIDs>(changes);
  auto classes = changes->ModifiedClasses();
  for (auto info = classes->Next(); info; info = classes->Next())
    for (std::int32_t kind : {platform::kDifferenceInsert, platform::kDifferenceUpdate, platform::kDifferenceDelete})
      if (!ids->ObjectIDs(info->ChildClassName(), kind).empty()) return true;
  return false;
}

// The version of that name when it is still the one of that number.
std::optional<geodb::VersionRecord> SameVersion(geodb::Database& database, const std::string& name,
                                                std::int64_t number) {
  auto version = FindVersion(database, name);
  if (!version || (number != 0 && version->number != number)) return std::nullopt;
  return version;
}

// The record of a run that kept its temporary version, while that version
// is still there; nothing otherwise.
std::optional<RunRecord> KeptRun(geodb::Database& database, const std::string& design) {
  const auto records = database.RunRecords();
  const auto text = records.find(design);
  if (text == records.end()) return std::nullopt;
  RunRecord run = RunRecord::FromText(design, text->second);
  if (!run.kept || !SameVersion(database, run.temporary, run.temporary_number)) return std::nullopt;
  return run;
}

}  // namespace

// ---- the record ---------------------------------------------------------------

std::string RunRecord::ToText() const {
  return nlohmann::json{{"command", command},
                        {"user", user},
                        {"temporary", temporary},
                        {"made_temporary", made_temporary},
                        {"temporary_number", temporary_number},
                        {"target", target},
                        {"phase", PhaseName(phase)},
                        {"kept", kept},
                        {"kept_saves", kept_saves},
                        {"took_over", took_over}}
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
    // Records of earlier builds have none of these.
    run.temporary_number = json.value("temporary_number", std::int64_t{0});
    run.kept = json.value("kept", false);
    run.kept_saves = json.value("kept_saves", std::size_t{0});
    run.took_over = json.value("took_over", false);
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
  if (kept)
    progress = "kept " + temporary + " with the selected edits its reconcile with " + target +
               " held back in conflict";
  return "the run of " + command + " by " + user + " on " + design + " (" + progress + ")";
}

std::vector<RunRecord> RecordedRuns(geodb::Database& database) {
  std::vector<RunRecord> runs;
  // One damaged record makes the whole listing fail; recovery instead parses record by record and
  // carries on.
  for (const auto& [design, text] : database.RunRecords()) runs.push_back(RunRecord::FromText(design, text));
  return runs;
}

bool RunUnderWay(geodb::Database& database, const std::string& design) {
  return database.RunMarkedElsewhere(design);
}

std::string TemporaryVersionName(geodb::Database& database, const std::string& design) {
  // The add-in names it after the design version's name without its owner;
  // the database puts its user's name before it.
  const auto dot = design.rfind('.');
  return database.User() + "." + (dot == std::string::npos ? design : design.substr(dot + 1)) + "_Temp";
}

std::string RemoveKeptTemporary(geodb::Database& database, const std::string& design) {
  const auto run = KeptRun(database, design);
  if (!run || run->user != database.User() || run->temporary != TemporaryVersionName(database, design)) return {};
  const auto version = SameVersion(database, run->temporary, run->temporary_number);
  if (!version || version->parent != design || database.BeingEdited(run->temporary) ||
      database.History(run->temporary).size() != run->kept_saves)
    return {};
  facet<platform::Version>(database.OpenVersionWorkspace(run->temporary))->Delete();
  database.RemoveRunRecord(design);
  return "Removed the temporary version " + run->temporary + " that the earlier run on " + design +
         " kept with conflicts (nothing was saved into it since; " + design + " holds all its edits)";
}

// ---- the journal ----------------------------------------------------------------

RunJournal::RunJournal(std::shared_ptr<geodb::Database> database) : database_(std::move(database)) {}

RunJournal::~RunJournal() {
  if (!run_) return;
  database_->SetVersionChangeObserver({});
  try {
    database_->ReleaseRunMark(run_->design);
  } catch (...) {
    // Closing the database releases it in any case.
  }
}

void RunJournal::Watch(Application& app) {
  // Held weakly so that the observer does not keep the editor alive; once the editor is gone,
  // commands pass unrecorded.
  std::weak_ptr<Editor> editor = app.HostEditor();
  app.HostCommandBars()->AddExecuteObserver([this, editor](const std::string& name) {
    if (auto held = editor.lock()) CommandStarting(name, held->EditWorkspace());
  });
}

void RunJournal::RefuseBlockedTemporary(const std::string& design) {
  // The command saves the design version's edits before it makes its
  // temporary version: when a version holds that name already, the run
  // could not go on, so it does not begin and nothing is saved.
  const std::string temporary = TemporaryVersionName(*database_, design);
  const auto version = FindVersion(*database_, temporary);
  if (!version) return;
  std::string whose = version->parent == design ? "left under " + design + " by an earlier run"
                                                 : "a child of " + version->parent;
  if (const auto run = KeptRun(*database_, design); run && run->temporary == temporary)
    whose = "kept by the earlier run on " + design + " with conflicts, and saved into since";
  throw PlatformError("A version named " + temporary + " already exists (" + whose +
                      "), so the temporary version of this run cannot be made; nothing was saved");
}

void RunJournal::CommandStarting(const std::string& name, const Ptr<platform::Object>& edited) {
  if (name != kReconcileSelectedCommand && name != kPostSelectedCommand) return;
  // Without a version being edited the command does nothing but report it.
  if (!edited || !platform::offers<platform::Version>(edited)) return;
  const std::string version = facet<platform::Version>(edited)->VersionName();
  if (name == kReconcileSelectedCommand) {
    Finish();  // a second carry in one host: the one before has ended
    RefuseWhileRecorded(version);
    RefuseBlockedTemporary(version);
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
  // The post deletes the temporary version once it has posted and then
  // reconciles and saves the design version: a user who may not do both
  // is refused before the post, so that nothing stops half-way.
  database_->RequireVersionUse(version, geodb::VersionUse::kManage,
                               "post " + version + " to " + target->VersionName() + " and then delete it");
  database_->RequireVersionUse(parent->VersionName(), geodb::VersionUse::kEdit,
                               "reconcile and save " + parent->VersionName() + " after the post of " + version);
  Finish();
  RunRecord run;
  run.design = parent->VersionName();
  run.command = name;
  run.temporary = version;
  run.target = target->VersionName();
  run.phase = RunPhase::kCarried;
  Begin(std::move(run));
}

void RunJournal::RefuseWhileRecorded(const std::string& design) {
  const auto records = database_->RunRecords();
  const auto record = records.find(design);
  if (record == records.end()) return;
  if (RunUnderWay(*database_, design)) throw PlatformError(UnderWayText(design));
  if (!RunRecord::FromText(design, record->second).kept)
    throw PlatformError("An interrupted run on the version " + design +
                        " is recorded in the database; finish or undo it first");
}

void RunJournal::Begin(RunRecord run) {
  geodb::Database& database = *database_;
  RefuseWhileRecorded(run.design);
  if (database.RunRecords().contains(run.design)) {
    // A kept record whose version is gone tells nothing any more: replaced.
    if (const auto kept = KeptRun(database, run.design)) {
      if (run.temporary != kept->temporary)
        throw PlatformError("The temporary version " + kept->temporary + " that the earlier run on " + run.design +
                            " kept with conflicts is still there; settle and post it, or remove it, first");
      // The post of the temporary version an earlier run kept: this run
      // carries it on as its own.
      run.took_over = true;
      run.temporary_number = kept->temporary_number;
    }
  }
  if (!database.HoldRunMark(run.design)) throw PlatformError(UnderWayText(run.design));
  run.user = database.User();
  run_ = std::move(run);
  // Only while a run is under way: several hosts may share one database.
  database.SetVersionChangeObserver([this](const geodb::VersionChange& change) { VersionChanged(change); });
  try {
    Write();
  } catch (...) {
    database.SetVersionChangeObserver({});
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
      // Told inside the creating transaction: the number read is the one of
      // the version this run made.
      if (const auto made = FindVersion(*database_, change.version)) run.temporary_number = made->number;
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

RunJournal::TemporaryEnd RunJournal::EndTemporary(bool held_back) {
  if (!run_ || !(run_->made_temporary || run_->took_over) || run_->temporary.empty()) return {};
  geodb::Database& database = *database_;
  const std::string temporary = run_->temporary;
  bool removed = false, stays = false;
  database.InOneTransaction([&] {
    const auto version = SameVersion(database, temporary, run_->temporary_number);
    if (!version) return;
    stays = held_back || database.BeingEdited(temporary) || HoldsEdits(database, *version);
    if (!stays) {
      facet<platform::Version>(database.OpenVersionWorkspace(temporary))->Delete();
      removed = true;
    } else if (run_->phase < RunPhase::kPosted) {
      // Known later as this run's own (a retry removes it, its post
      // carries it on), while nothing is saved into it.
      run_->kept = true;
      run_->kept_saves = database.History(temporary).size();
      Write();
    }
  });
  if (run_->kept) {
    // The record stays; the run is over.
    const std::string design = run_->design;
    run_.reset();
    database.SetVersionChangeObserver({});
    database.ReleaseRunMark(design);
  }
  if (!removed && !stays) return {};
  return {temporary, removed};
}

void RunJournal::TargetChosen(const std::string& target) {
  if (run_ && run_->target.empty()) run_->target = target;
}

void RunJournal::Finish() {
  if (!run_) return;
  const std::string design = run_->design;
  run_.reset();
  database_->SetVersionChangeObserver({});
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

// A row that is not there counts as not marked, so a conflict on it is kept for the user.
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
  // Reads the design version as it was before the reconcile, since the reconcile may have changed
  // the rows whose marks are tested below.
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
    // Gathered first and removed after the loop, so the ID enumeration is not disturbed while it
    // runs.
    std::vector<std::int32_t> expected;
    auto ids = rows->IDs();
    // Object IDs are positive here; the first value of zero or less ends the enumeration.
    for (auto oid = ids->Next(); oid > 0; oid = ids->Next()) {
      // Both halves are needed: a marked feature still in the target, or a missing one that was
      // never marked, is a real conflict. If 4 and 7 conflict, both are marked and only 4 is gone
      // from the target, 4 is dropped and 7 is left.
      if (MarkedDeleted(platform::RowIfHeld(design_table, oid)) && !platform::RowIfHeld(target_table, oid))
        expected.push_back(oid);
      else
        left.emplace_back(name, oid);
    }
    if (!expected.empty()) rows->RemoveList(static_cast<std::int32_t>(expected.size()), expected.data());
  }
  return left;
}

// Reconciles in an edit session of its own and saves only if no conflict is left. With three
// conflicts of which two are expected, one remains, the session ends unsaved, and this still
// counts as a normal return.
void ReconcileDesign(geodb::Database& database, const RunRecord& run, Recovery& recovery) {
  auto workspace = database.OpenVersionWorkspace(run.design);
  auto edit = facet<platform::WorkspaceEdit>(workspace);
  edit->StartEditing(true);
  try {
    auto version_edit = facet<platform::VersionEdit>(workspace);
    if (version_edit->Reconcile(run.target)) recovery.conflicts = DropExpectedConflicts(version_edit);
    edit->StopEditing(recovery.conflicts.empty());
  } catch (...) {
    // The failure may have come from stopping the session itself, so it is closed only if still
    // open, and without saving.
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
  const auto temporary = SameVersion(database, run.temporary, run.temporary_number);
  const bool temporary_left = temporary && temporary->parent == run.design;
  if (run.phase < RunPhase::kPosted) {
    if (temporary_left && run.took_over) {
      recovery.kept_again = true;
      recovery.done.push_back("Nothing had been posted; " + run.temporary + " stays kept as it was");
    } else if (temporary_left && run.made_temporary) {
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
    Recovery recovery;
    recovery.run.design = name;
    try {
      recovery.run = RunRecord::FromText(name, text);
    } catch (const PlatformError& e) {
      recovery.damaged = e.Description();
    }
    if (recovery.run.kept) {
      // No run was cut short: its temporary version waits for the user,
      // or, once it is gone, the record tells nothing any more.
      if (!KeptRun(database, name)) database.RemoveRunRecord(name);
      continue;
    }
    // The mark is taken for the recovery, so that no run or other recovery
    // begins on the version meanwhile; a design version that is gone has
    // none to take, and nobody can run on it.
    const bool design_exists = FindVersion(database, name).has_value();
    if (RunUnderWay(database, name) || (design_exists && !database.HoldRunMark(name))) {
      recovery.under_way = true;
      recoveries.push_back(std::move(recovery));
      continue;
    }
    try {
      // A damaged record tells nothing to act on: it only goes.
      if (recovery.damaged.empty()) Recover(database, recovery.run, recovery);
      if (recovery.kept_again) {
        RunRecord kept = recovery.run;
        kept.kept = true;
        kept.took_over = false;
        kept.kept_saves = database.History(kept.temporary).size();
        database.PutRunRecord(name, kept.ToText());
      } else {
        database.RemoveRunRecord(name);
      }
    } catch (const PlatformError& e) {
      recovery.problem = e.Description();
    } catch (const std::exception& e) {
      recovery.problem = e.what();
    }
    if (design_exists) database.ReleaseRunMark(name);
    recoveries.push_back(std::move(recovery));
  }
  return recoveries;
}

}  // namespace host

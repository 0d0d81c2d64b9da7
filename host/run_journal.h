// The record of a run of the selective carry ("Reconcile selected features"
// and the post command it hands over to), kept in the database as the run
// goes, and the recovery of a run that was cut short (its process killed,
// or its connection lost).
//
// A run takes several saved steps: it makes a temporary version, carries
// the selected edits into it, posts it to the target, deletes it and
// reconciles the design version with the target. The record names the
// design version, the temporary version, the target and the last step done;
// the steps that change the database (making the temporary version, the
// post, the design version's save) write it in their own transaction, so
// the record never says more or less than the database holds. While the
// run lasts its process holds the run's mark on the design version; a
// record nobody marks belongs to a run that is over without having ended.
//
// Recovery finishes or undoes such a run: one that had not posted is undone
// (the temporary version it made is deleted; the design version's own edits
// stay as they were saved), one that had posted is finished (the temporary
// version is deleted, the design version is reconciled with the target and
// saved, dropping the conflicts of features marked DELETED that the post
// removed from the target, as the post command does).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "geodb/database.h"
#include "host/application.h"

namespace host {

inline constexpr const char* kReconcileSelectedCommand = "Quillmark.ReconcileSelected";
inline constexpr const char* kPostSelectedCommand = "Quillmark.PostSelected";

// The last step a run has done, in the order of the run.
enum class RunPhase { kStarted, kCreatedTemporary, kCarried, kPosted, kReconciledDesign };

struct RunRecord {
  std::string design;     // the design version; the record's name
  std::string command;    // the command that began the run
  std::string user;       // the user the run was made by
  std::string temporary;  // its temporary version; empty before it exists and once it is deleted
  bool made_temporary = false;  // the run made it (a run of the post command alone posts one it found)
  // The temporary version's number (geodb::VersionRecord::number): the
  // version the run made, told apart from any made under its name since.
  // 0 when unknown (a record written before numbers were recorded).
  std::int64_t temporary_number = 0;
  // The run ended leaving its temporary version with the selected edits
  // that its reconcile with the target held back in conflict, for the user
  // to settle and post: no run is under way, nothing is interrupted, and
  // kept_saves is how many saved states the version's history held then.
  bool kept = false;
  std::size_t kept_saves = 0;
  // The run (of the post command alone) carries on the temporary version an
  // earlier run kept: its own, though it did not make it.
  bool took_over = false;
  std::string target;     // empty until the run has chosen it
  RunPhase phase = RunPhase::kStarted;

  std::string ToText() const;
  // Fails naming the record when the text is no run record.
  static RunRecord FromText(const std::string& design, const std::string& text);
  // What the run is and how far it got: "the run of
  // Quillmark.ReconcileSelected by alice on alice.design (posted
  // alice.design_Temp to DEFAULT, has not reconciled alice.design with it)".
  std::string Describe() const;
};

class RunJournal {
 public:
  // Watches the changes database makes while a run is under way (its one
  // change observer meanwhile).
  explicit RunJournal(std::shared_ptr<geodb::Database> database);
  // Stops watching and releases the mark; a record not finished stays.
  ~RunJournal();
  RunJournal(const RunJournal&) = delete;
  RunJournal& operator=(const RunJournal&) = delete;

  // Watches the commands the application runs: a run begins when "Reconcile
  // selected features" starts (or the post command starts on a temporary
  // version by itself). Beginning fails, so the command does not run, when
  // the design version has a record already: the run of another process
  // that is under way, or an interrupted one to recover first. The journal
  // must outlive the application.
  void Watch(Application& app);
  // The run has ended: its record is removed and its mark released.
  void Finish();
  // The run has ended and its host is gone (nothing is being edited by
  // it). The temporary version the run made (or, for the post command
  // alone, took over), still the one it made and holding nothing saved, is
  // removed, decided again under the write lock in one transaction; one
  // that holds saved edits, or the selected edits that the run's reconcile
  // held back in conflict (held_back), stays, and when the run had not
  // posted it, the record stays as well, marked kept, so that the version
  // is known later as this run's own. Answers what became of it. Never
  // touches another version.
  struct TemporaryEnd {
    std::string name;  // empty: the run left no temporary version
    bool removed = false;
  };
  TemporaryEnd EndTemporary(bool held_back);
  // Whether the version of that full name is the temporary version this run
  // made (or, for the post command alone, took over from a kept record).
  bool OwnsTemporary(const std::string& version) const {
    return run_ && (run_->made_temporary || run_->took_over) && run_->temporary == version;
  }
  // The target of the run, when the run ends before its post command
  // starts (its reconcile met conflicts), so that a kept record names it.
  void TargetChosen(const std::string& target);

 private:
  void CommandStarting(const std::string& name, const Ptr<platform::Object>& edited);
  void Begin(RunRecord run);
  void VersionChanged(const geodb::VersionChange& change);
  void Write();
  // A run under way on the design version, or an interrupted one recorded
  // there, comes first: said before anything else stops the run.
  void RefuseWhileRecorded(const std::string& design);
  void RefuseBlockedTemporary(const std::string& design);

  // A test hook (the environment's QM_TEST_RUN_PAUSE names a step as the
  // record does, "created temporary" for one, and QM_TEST_RUN_PAUSE_FILE a
  // file): once the first record of that step has committed, the run
  // creates the file and waits until the file is removed, then goes on. It
  // waits with no transaction open, holding only its marks (the run's and
  // its edit sessions'), so that others read and write meanwhile. A test
  // so kills, inspects or lets go a run right after a known step, whatever
  // the machine's speed.
  struct PausePoint {
    RunPhase phase;
    std::string file;
  };
  static std::optional<PausePoint> PausePointOfEnvironment();

  std::shared_ptr<geodb::Database> database_;
  std::optional<RunRecord> run_;
  std::optional<PausePoint> pause_ = PausePointOfEnvironment();
};

// Every run the database records, under way in another process or not;
// fails naming a damaged record.
std::vector<RunRecord> RecordedRuns(geodb::Database& database);
// Whether the run on the design version holds its mark in another process.
bool RunUnderWay(geodb::Database& database, const std::string& design);

// The full name of the temporary version "Reconcile selected features"
// makes for the design version when run by the database's user.
std::string TemporaryVersionName(geodb::Database& database, const std::string& design);

// Before a run of the carry on the design version, outside any edit
// session: the temporary version an earlier run of the same user on it kept
// with conflicts (known by its record and number, not by its name) is
// removed when nothing was saved into it since and nobody edits it, decided
// under the write lock; the caller runs this in one transaction
// (Database::InOneTransaction, or the one a dry run holds). Answers what
// was done, one sentence, or empty. Everything the removed version held is
// still in the design version: the new run carries from there.
std::string RemoveKeptTemporary(geodb::Database& database, const std::string& design);

struct Recovery {
  RunRecord run;
  bool under_way = false;  // alive in another process: left alone
  bool finished = false;   // it had posted, and was finished; otherwise it was undone
  std::vector<std::string> done;  // what the recovery did, one sentence each
  // The rows the reconcile of the design version left in conflict: the
  // reconcile is then not saved and the record is removed; the conflicts
  // are the user's to settle.
  std::vector<std::pair<std::string, std::int32_t>> conflicts;
  std::string problem;  // why it could not be recovered; the record stays
  // The run carried on a kept temporary version and had not posted it: the
  // version stays, kept again as it was.
  bool kept_again = false;
  // A record that is no run record (damaged): removed, since nothing can be
  // done by it; says what was wrong. Its temporary version, if any, is left.
  std::string damaged;
};

// Finishes or undoes each interrupted run the database records (only the
// one on design when design is given), leaving runs that are under way in
// other processes alone.
std::vector<Recovery> RecoverInterruptedRuns(geodb::Database& database, const std::string& design = {});

}  // namespace host

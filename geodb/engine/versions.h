// The writes that change the version tree: creating a version, deleting one
// and moving its head. Each is a single operation in the open write
// transaction that writes the version record, appends the version's history
// and tells the change observer together, so no caller does one without the
// others.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "geodb/database.h"
#include "geodb/internals.h"
#include "geodb/model/lineage.h"
#include "geodb/storage/storage.h"

namespace geodb {

struct Actor;

// A move of a version's head as its history records it: what moved it (such
// as "edit", "reconcile" or "post"), the label of that, and the state the
// count of changed rows starts from. rows is that count when the caller
// knows it from what it wrote; otherwise it is counted in storage.
struct HeadMove {
  std::string kind;
  std::string label;
  StateId since;
  std::optional<std::int64_t> rows;
};

// What is kept in step with the versions' heads outside the version model
// (the published tables): told inside the write transaction, before the
// record changes, so that a failure rolls both back.
class HeadMoveStep {
 public:
  virtual ~HeadMoveStep() = default;
  // The head of version is about to move to head.
  virtual void HeadMoving(const std::string& version, StateId head) = 0;
  // version is about to be deleted; fails when it must not be.
  virtual void Deleting(const std::string& version) = 0;
};

// What keeps every version's row counts (engine/row_counts.h) in step with
// what it holds: told inside the write transaction, before the records
// change, so that a failure rolls both back.
class RowCountStep {
 public:
  virtual ~RowCountStep() = default;
  // full_name is about to be made at head as a child of parent.
  virtual void VersionMaking(const std::string& full_name, const std::string& parent, StateId head) = 0;
  // The head of version is about to move to head.
  virtual void HeadMoving(const std::string& version, StateId head) = 0;
  // write is about to change the rows of the root state, which every
  // version reads where none of its later states holds them; the step runs
  // it.
  virtual void RootRowsChanging(const std::vector<RowKey>& rows, const std::function<void()>& write) = 0;
};

class VersionWrites {
 public:
  VersionWrites(Storage& storage, const Actor& actor) : storage_(storage), actor_(actor) {}

  // The observer told of every change, inside the write transaction.
  void SetObserver(std::function<void(const VersionChange&)> observer) { observer_ = std::move(observer); }
  // The step that keeps the published tables current (none: nothing to keep).
  void SetPublishing(HeadMoveStep* publishing) { publishing_ = publishing; }
  // The step that keeps the row counts (none: a database being made, which
  // holds no rows).
  void SetRowCounting(RowCountStep* counting) { counting_ = counting; }

  // Creates full_name as a child of parent (none for the root) at head; it
  // belongs to the user and is public.
  void Create(const std::string& full_name, const std::string& parent, StateId head);
  // Deletes the record of full_name and its history.
  void Delete(const std::string& full_name);
  // Sets the head of version to head and records the move; notice is what
  // the observer is told. Answers the number of rows the move changed.
  std::int64_t MoveHead(const std::string& version, StateId head, const HeadMove& move, const VersionChange& notice);
  // Tells the observer of a change that moved no head: a save of a session
  // that had nothing to write is still a save.
  void Tell(const VersionChange& change);
  // Runs write, which changes those rows of the root state (a save of edits
  // made without versions), keeping the row counts of every version that
  // reads them.
  void WriteRootRows(const std::vector<RowKey>& rows, const std::function<void()>& write);

 private:
  // The published tables of the version follow its head (see HeadMoveStep).
  void KeepPublishedCurrent(const std::string& version, StateId head);
  // The row counts of the version follow its head (see RowCountStep).
  void KeepRowCountsCurrent(const std::string& version, StateId head);
  std::int64_t RecordHistory(const std::string& version, StateId state, const std::string& kind,
                             const std::string& label, StateId since, std::optional<std::int64_t> rows);

  Storage& storage_;
  const Actor& actor_;
  std::function<void(const VersionChange&)> observer_;
  HeadMoveStep* publishing_ = nullptr;
  RowCountStep* counting_ = nullptr;
};

}  // namespace geodb

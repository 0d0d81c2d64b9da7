/*
 * Carries out changes to version records in a fixed order: the row-count and publishing steps that
 * are set hear of a change first, then storage is written, then history is added and the observer
 * told. MoveHead follows the whole path, while Delete adds no history and consults only the
 * publishing step. RecordHistory settles the row count that MoveHead answers.
 */
#include "geodb/engine/versions.h"

#include <ctime>

#include "geodb/engine/engine.h"

namespace geodb {

namespace {

// The time now, UTC, to the second: "YYYY-MM-DDTHH:MM:SSZ".
std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  // The text takes 20 characters and its terminating null, so 32 is enough.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace

void VersionWrites::Create(const std::string& full_name, const std::string& parent, StateId head) {
  if (counting_) counting_->VersionMaking(full_name, parent, head);
  storage_.InsertVersion({full_name, parent, head, 0, actor_.user, kPublicAccess});
  // Passing head as both state and since records 0 rows without a count in storage.
  RecordHistory(full_name, head, "create", parent.empty() ? "" : "from " + parent, head, 0);
  Tell({VersionChange::Kind::kCreated, full_name, parent});
}

void VersionWrites::Delete(const std::string& full_name) {
  // Comes first because the step may refuse by throwing, which leaves the record in place.
  if (publishing_) publishing_->Deleting(full_name);
  storage_.DeleteVersion(full_name);
  Tell({VersionChange::Kind::kDeleted, full_name, ""});
}

std::int64_t VersionWrites::MoveHead(const std::string& version, StateId head, const HeadMove& move,
                                     const VersionChange& notice) {
  KeepPublishedCurrent(version, head);
  KeepRowCountsCurrent(version, head);
  storage_.SetVersionHead(version, head);
  const std::int64_t rows = RecordHistory(version, head, move.kind, move.label, move.since, move.rows);
  Tell(notice);
  return rows;
}

void VersionWrites::KeepPublishedCurrent(const std::string& version, StateId head) {
  if (publishing_) publishing_->HeadMoving(version, head);
}

void VersionWrites::KeepRowCountsCurrent(const std::string& version, StateId head) {
  if (counting_) counting_->HeadMoving(version, head);
}

void VersionWrites::WriteRootRows(const std::vector<RowKey>& rows, const std::function<void()>& write) {
  // The step runs write itself, so calling write here as well would apply it twice.
  if (counting_) counting_->RootRowsChanging(rows, write);
  else write();
}

std::int64_t VersionWrites::RecordHistory(const std::string& version, StateId state, const std::string& kind,
                                          const std::string& label, StateId since, std::optional<std::int64_t> rows) {
  // Equal states override even a count the caller gave; otherwise storage counts only when none
  // was given.
  if (state == since) rows = 0;
  if (!rows) rows = storage_.CountRows(state, since);
  storage_.AddHistory({version, state, kind, label, actor_.user, actor_.acted_by, UtcNow(), *rows});
  return *rows;
}

void VersionWrites::Tell(const VersionChange& change) {
  if (observer_) observer_(change);
}

}  // namespace geodb

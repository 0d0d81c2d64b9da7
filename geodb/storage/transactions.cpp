/*
 * Calls made inside an open write transaction just run fn and leave commit or rollback to the
 * outer call. Callbacks queued meanwhile run in Committed or are dropped by RolledBack.
 */
#include "geodb/storage/transactions.h"

#include <utility>

namespace geodb {

void Storage::AfterCommit(std::function<void()> fn) {
  if (InWrite())
    after_commit_.push_back(std::move(fn));
  else
    fn();
}

void Storage::Committed() {
  // The list is emptied first, so a callback that queues another cannot disturb this loop.
  for (auto& fn : std::exchange(after_commit_, {})) fn();
}

void Storage::RolledBack() { after_commit_.clear(); }

void InWriteTransaction(Storage& storage, const std::function<void()>& fn) {
  if (storage.InWrite()) {
    fn();
    return;
  }
  storage.BeginWrite();
  try {
    fn();
    // Inside the try, so a Commit that throws is rolled back too.
    storage.Commit();
  } catch (...) {
    storage.Rollback();
    throw;
  }
}

void InReadTransaction(Storage& storage, const std::function<void()>& fn) {
  if (storage.InWrite()) {
    fn();
    return;
  }
  storage.BeginRead();
  try {
    fn();
  } catch (...) {
    storage.EndRead();
    throw;
  }
  storage.EndRead();
}

}  // namespace geodb

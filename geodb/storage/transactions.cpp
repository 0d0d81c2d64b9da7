/*
 * Runs a callback inside an already open write transaction, leaving its end to the outer caller,
 * or else in a new transaction.
 */
#include "geodb/storage/transactions.h"

namespace geodb {

void InWriteTransaction(Storage& storage, const std::function<void()>& fn) {
  if (storage.InWrite()) {
    fn();
    return;
  }
  storage.BeginWrite();
  try {
    fn();
    // A throwing Commit also reaches the Rollback below.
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

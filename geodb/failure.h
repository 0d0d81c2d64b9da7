// The failures the engine reports: each carries a kind that a caller can act
// on as well as its sentence, so that callers test the kind and never parse
// the sentence (a lost connection is never taken for an absent row or for
// bad input).
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "quillmark/platform/object.h"

namespace geodb {

enum class FailureKind {
  kOther,           // none of the kinds below: a call made at the wrong time, an unforeseen server error
  kBadInput,        // what the caller handed over is wrong (a schema, a name, a value)
  kNotFound,        // no version, class or row of that name or object ID
  kBusy,            // another editor held the write lock for longer than the wait allows
  kConflict,        // the change meets another editor's change to the same rows
  kLostConnection,  // the connection to the database server was lost
  kDamaged,         // what is stored is damaged
  kNewerFormat,     // the database is of a format newer than this build reads
  kAccessRefused,   // the user may not do that
  kReadOnlyServer,  // a change asked of a server that only reads (a standby replica)
};

// A failure of the engine. Its Number() stays what the platform interfaces
// define (the row-not-found number of Table::GetRow), so callers that see
// only a PlatformError keep working.
class DatabaseError : public quillmark::platform::PlatformError {
 public:
  DatabaseError(FailureKind kind, const std::string& description, std::uint32_t number = 0)
      : PlatformError(description, number), kind_(kind) {}
  FailureKind Kind() const { return kind_; }

 private:
  FailureKind kind_;
};

// The kind of a failure: a DatabaseError's own; kOther for anything else.
FailureKind KindOf(const std::exception& error);

}  // namespace geodb

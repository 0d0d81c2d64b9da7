// The failure of an import or export: its text names the source or
// destination, layer or class, feature and field that were wrong. One that
// stems from the database keeps the database's kind of failure, so that a
// lost connection is still told as one.
#pragma once

#include <stdexcept>
#include <string>

#include "geodb/failure.h"

namespace gdalio {

class TransferError : public std::runtime_error {
 public:
  explicit TransferError(const std::string& what, geodb::FailureKind kind = geodb::FailureKind::kOther)
      : std::runtime_error(what), kind_(kind) {}
  geodb::FailureKind Kind() const { return kind_; }

 private:
  geodb::FailureKind kind_;
};

}  // namespace gdalio

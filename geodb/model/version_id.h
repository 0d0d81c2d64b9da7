// A version as a call chain resolved it, once, from the name a caller gave.
// Steps further down take a VersionId instead of a name, so they neither
// look the name up again nor can be handed a name nobody resolved. The
// version's head is not part of it: that is read where it must be current.
#pragma once

#include <string>

#include "geodb/internals.h"

namespace geodb {

class VersionId {
 public:
  const std::string& name() const { return name_; }  // the full name
  friend bool operator==(const VersionId&, const VersionId&) = default;

 private:
  friend class Engine;  // the one place that resolves names
  explicit VersionId(std::string full_name) : name_(std::move(full_name)) {}
  std::string name_;
};

}  // namespace geodb

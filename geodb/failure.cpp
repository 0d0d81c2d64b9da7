/*
 * Recovers a failure's kind from its dynamic type; the pointer cast yields null, not an exception.
 */
#include "geodb/failure.h"

namespace geodb {

FailureKind KindOf(const std::exception& error) {
  const auto* known = dynamic_cast<const DatabaseError*>(&error);
  return known ? known->Kind() : FailureKind::kOther;
}

}  // namespace geodb

// The object IDs of some rows of one object class, in the order they were
// added: the user's selection, the listed deletes and the dependents a run
// dealt with itself. Failures go to the caller.
#pragma once

#include <cstdint>

#include "quillmark/platform/collection.h"

namespace quillmark {

class SelectedFeatures {
 public:
  std::int32_t ObjectClassID() const { return m_lObjectClassID; }
  void SetObjectClassID(std::int32_t lObjectClassID) { m_lObjectClassID = lObjectClassID; }

  // Appends lOID; an ID already listed fails.
  void Add(std::int32_t lOID);
  // The ID at a 1-based position in adding order; fails outside 1..Count.
  std::int32_t Item(std::int32_t lPosition) const;
  std::int32_t Count() const;
  // Whether lOID is listed (a hashed lookup, the same answer as a scan).
  bool Contains(std::int32_t lOID) const;

 private:
  std::int32_t m_lObjectClassID = 0;
  platform::KeyedCollection<std::int32_t> m_colIDs;  // key: the ID's decimal text
};

}  // namespace quillmark

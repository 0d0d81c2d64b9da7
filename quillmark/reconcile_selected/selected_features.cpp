/*
 * Holds each ID once as the item and once, in decimal text, as its key, so position reads and
 * membership tests share one collection.
 */
#include "quillmark/reconcile_selected/selected_features.h"

#include <string>

namespace quillmark {

void SelectedFeatures::Add(std::int32_t lOID) { m_colIDs.Add(lOID, std::to_string(lOID)); }

std::int32_t SelectedFeatures::Item(std::int32_t lPosition) const {
  return m_colIDs.Item(lPosition);
}

std::int32_t SelectedFeatures::Count() const { return m_colIDs.Count(); }

bool SelectedFeatures::Contains(std::int32_t lOID) const {
  return m_colIDs.Contains(std::to_string(lOID));
}

}  // namespace quillmark

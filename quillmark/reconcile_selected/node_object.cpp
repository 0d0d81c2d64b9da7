/*
 * Keeps a node's values in a keyed collection; adding 42 stores 42 under the key "42".
 */
#include "quillmark/reconcile_selected/node_object.h"

namespace quillmark {

void NodeObject::Add(std::int32_t lIndex) { m_colValues.Add(lIndex, std::to_string(lIndex)); }

std::int32_t NodeObject::Item(std::int32_t lIndex) const { return m_colValues.Item(lIndex); }

std::int32_t NodeObject::Count() const { return m_colValues.Count(); }

}  // namespace quillmark

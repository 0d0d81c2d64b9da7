// Settling a reconcile's conflict on one row by keeping the version's own
// side ("mine"): the command line's resolve and the desktop's conflict
// panel both do it this way; and, after a reconcile by field, by keeping
// the fields each side changed.
#pragma once

#include <cstdint>
#include <string>

#include "quillmark/platform/geodatabase.h"

namespace host {

// Makes the session's row of that class and object ID what the version held
// before the reconcile (mine, nothing when the version had deleted it): its
// values, the row re-created under its object ID when the target deleted it,
// or the row deleted. Writes within the caller's edit operation.
void KeepMine(platform::FeatureWorkspace& session, const Ptr<platform::Row>& mine, const std::string& class_name,
              std::int32_t oid);

// Settles the conflict of a reconcile by field on a row both sides hold:
// the session's row (the target's, as the reconcile left it) takes each
// field that mine changed from the ancestor (every field when the ancestor
// has no row), except a field the target changed too, unless
// mine_where_both. Writes within the caller's edit operation.
void KeepChangedFields(platform::FeatureWorkspace& session, const Ptr<platform::Row>& ancestor,
                       const Ptr<platform::Row>& mine, const std::string& class_name, std::int32_t oid,
                       bool mine_where_both);

}  // namespace host

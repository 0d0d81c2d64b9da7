// Settling a reconcile's conflict on one row by keeping the version's own
// side ("mine"): the command line's resolve and the desktop's conflict
// panel both do it this way.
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

}  // namespace host

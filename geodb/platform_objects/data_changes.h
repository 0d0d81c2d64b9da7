// The DataChanges object: the differences of a source version against a
// target, walked by class and kind.
#pragma once

#include <memory>

#include "geodb/platform_objects/database_objects.h"
#include "geodb/internals.h"

namespace geodb {

// A DataChanges object (defined in data_changes.cpp); db nothing: it finds
// its database among OpenDatabases() by the version names given to Init.
Ptr<platform::DataChanges> NewDataChangesObject(std::shared_ptr<DatabaseObjects> db);

}  // namespace geodb

// The two texts shared by the commands: set by every construction of
// ReconcileSelected, read by the conflict filter of PostSelected.
#pragma once

#include <string>

namespace quillmark {

extern std::string g_sBuildStatusField;  // "BUILDSTATUS" once set
extern std::string g_sDeletedValue;      // "DELETED" once set

}  // namespace quillmark

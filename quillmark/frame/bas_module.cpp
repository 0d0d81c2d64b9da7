/*
 * Defines the two shared texts, both empty until they are assigned.
 */
#include "quillmark/frame/bas_module.h"

namespace quillmark {

std::string g_sBuildStatusField;
std::string g_sDeletedValue;

}  // namespace quillmark

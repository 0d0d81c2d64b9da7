// The build-status field and the values that the stamping commands write.
#pragma once

namespace quillmark {

inline constexpr const char* kBuildStatusField = "BUILDSTATUS";
inline constexpr const char* kBuildStatusDesign = "DESIGN";
inline constexpr const char* kBuildStatusDeleted = "DELETED";

}  // namespace quillmark

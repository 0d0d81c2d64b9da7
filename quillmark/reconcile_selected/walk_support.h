// Texts and small helpers shared by the routines of the reconcile-selected
// run (private to this folder).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quillmark/build_status/build_status.h"
#include "quillmark/platform/geodatabase.h"

namespace quillmark::reconcile {

inline constexpr const char* kBuildStatusAsBuilt = "ASBUILT";
inline constexpr const char* kObjectSetClass = "ObjectSet";
inline constexpr const char* kDataChangesClass = "DataChanges";

// The name of the temporary child version: the last "."-separated piece of
// the design version's name, then "_Temp" (OWNER.Design and Design give
// Design_Temp, a.b.c gives c_Temp).
inline std::string TempVersionName(const std::string& sDesignName) {
  const auto lDot = sDesignName.rfind('.');
  return (lDot == std::string::npos ? sDesignName : sDesignName.substr(lDot + 1)) + "_Temp";
}

// The decimal text under which a class or an object ID is kept in a
// collection.
inline std::string KeyOf(std::int32_t lID) { return std::to_string(lID); }

// The run's records exist from the first run that got past the chooser on,
// the picker from ICommand_OnCreate on; a routine reached before fails with
// a clear description instead of crashing.
inline constexpr const char* kNoRunRecorded = "The command has not recorded a run yet";
inline constexpr const char* kNoPicker = "The command has no deleted-features picker yet";
template <class P>
auto& Existing(const P& p, const char* sMissing) {
  if (!p) throw platform::PlatformError(sMissing);
  return *p;
}

// Whether the row (class ID, object ID) is on the chain of rows a descent
// came down by.
inline bool IsOnChain(const std::vector<std::pair<std::int32_t, std::int32_t>>& chain,
                      std::int32_t lClassID, std::int32_t lOID) {
  return std::find(chain.begin(), chain.end(), std::pair{lClassID, lOID}) != chain.end();
}

// One key for a row of the walk: its class ID and object ID.
inline std::int64_t RowKeyOf(std::int32_t lClassID, std::int32_t lOID) {
  return (static_cast<std::int64_t>(lClassID) << 32) | static_cast<std::uint32_t>(lOID);
}

// Whether the row is marked for removal: its "BUILDSTATUS" (at any
// position) is "DELETED", exactly.
inline bool IsMarkedDeleted(const platform::Ptr<platform::Row>& pRow) {
  const std::int32_t lStatusIndex = pRow->Fields()->FindField(kBuildStatusField);
  return lStatusIndex >= 0 && pRow->Value(lStatusIndex).EqualsText(kBuildStatusDeleted);
}

}  // namespace quillmark::reconcile

// The numeric codes of the host and database interfaces.
#pragma once

#include <cstdint>

namespace quillmark::platform {

// DatasetType of a modified-class record and of datasets.
inline constexpr std::int32_t kDatasetTypeFeatureDataset = 4;
inline constexpr std::int32_t kDatasetTypeFeatureClass = 5;
inline constexpr std::int32_t kDatasetTypeGeometricNetwork = 6;
inline constexpr std::int32_t kDatasetTypeTable = 10;

// FeatureClass::FeatureType.
inline constexpr std::int32_t kFeatureTypeSimple = 1;
inline constexpr std::int32_t kFeatureTypeSimpleJunction = 7;
inline constexpr std::int32_t kFeatureTypeSimpleEdge = 8;
inline constexpr std::int32_t kFeatureTypeAnnotation = 11;

// Field::Type.
inline constexpr std::int32_t kFieldTypeInteger = 1;
inline constexpr std::int32_t kFieldTypeDouble = 3;
inline constexpr std::int32_t kFieldTypeText = 4;
inline constexpr std::int32_t kFieldTypeDate = 5;
inline constexpr std::int32_t kFieldTypeOID = 6;
inline constexpr std::int32_t kFieldTypeGeometry = 7;

// ObjectClass::RelationshipClasses role.
inline constexpr std::int32_t kRoleAny = 1;
inline constexpr std::int32_t kRoleOrigin = 2;
inline constexpr std::int32_t kRoleDestination = 3;

// DataChanges::Extract kind.
inline constexpr std::int32_t kDifferenceInsert = 0;
inline constexpr std::int32_t kDifferenceUpdate = 1;
inline constexpr std::int32_t kDifferenceDelete = 2;

// Editor::EditState.
inline constexpr std::int32_t kEditStateNotEditing = 0;
inline constexpr std::int32_t kEditStateEditing = 1;

// ActiveView::PartialRefresh phase.
inline constexpr std::int32_t kViewGeography = 2;

// The error number of the version switch.
inline constexpr std::uint32_t kSwitchErrorNumber = 0x80040001u;

// The error number of Table::GetRow when the table holds no row with that
// object ID, so callers can tell an absent row from a failing database.
inline constexpr std::uint32_t kRowNotFoundErrorNumber = 0x80040002u;

// The error number of a use of a version that its owner's access level
// refuses to the user (reading a private version, saving or posting into a
// protected one, changing another's version).
inline constexpr std::uint32_t kAccessRefusedErrorNumber = 0x80040003u;

}  // namespace quillmark::platform

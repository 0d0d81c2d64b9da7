// The metadata records every database holds: its format, its schema, its
// root state, and the name of its root version; its identifier once made;
// the records of runs under way.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "geodb/internals.h"
#include "geodb/storage/storage.h"

namespace geodb {

// The format a database records: "quillmark-geodb N". A change of a
// backend's layout that an older build would misread (missing rows, or
// reclaiming images still in use) takes the next N, so that build refuses
// the database; a newer build takes an older one over and records its own.
inline constexpr const char* kFormatKey = "format";
inline constexpr const char* kFormatPrefix = "quillmark-geodb ";

inline std::string FormatText(int number) { return kFormatPrefix + std::to_string(number); }
// The number of a recorded format; nothing when it is none of ours.
inline std::optional<int> FormatNumber(const std::optional<std::string>& text) {
  const std::string prefix = kFormatPrefix;
  if (!text || !text->starts_with(prefix) || text->size() == prefix.size()) return std::nullopt;
  int number = 0;
  auto [end, error] = std::from_chars(text->data() + prefix.size(), text->data() + text->size(), number);
  if (error != std::errc() || end != text->data() + text->size() || number < 1) return std::nullopt;
  return number;
}
inline constexpr const char* kCatalogKey = "catalog";
// The database's identifier (Database::Identifier), made on first need.
inline constexpr const char* kIdentifierKey = "identifier";
inline constexpr const char* kRootStateKey = "root_state";
// The rule a host's reconcile commands merge by (Database::MergeRuleSetting):
// "row" or "field"; absent: row.
inline constexpr const char* kMergeRuleKey = "merge_by";
inline constexpr const char* kRootVersion = "DEFAULT";
// Run records (Database::RunRecords): this prefix, then the record's name.
inline constexpr const char* kRunRecordPrefix = "run:";

// A state ID as the metadata stores it; nothing when the text is damaged.
inline std::optional<StateId> ParseState(const std::optional<std::string>& text) {
  std::int64_t state = 0;
  if (!text || text->empty()) return std::nullopt;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), state);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return StateId(state);
}

}  // namespace geodb

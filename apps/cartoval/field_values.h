// Field values as cartoval reads and writes them in JSON: null as null,
// numbers and texts as themselves, dates as ISO 8601 texts in UTC
// ("2024-05-01", "2024-05-01T08:30:00Z" or, with milliseconds,
// "2024-05-01T08:30:00.250Z"), shapes as WKT texts.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "quillmark/platform/value.h"

namespace cartoval {

namespace platform = quillmark::platform;

// The value for a field of that type (kFieldType...); fails naming the field
// when the JSON value does not fit it.
platform::Value ValueFromJson(const nlohmann::json& json, std::int32_t field_type,
                              const std::string& field_name);

nlohmann::json ValueToJson(const platform::Value& value);

// "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM[:SS[.fff]][Z]" as seconds since 1970 UTC
// and milliseconds; fails naming the text when it is no such date, or when
// it is finer than a millisecond (digits beyond the third not zero).
platform::Date ParseDate(const std::string& text);

}  // namespace cartoval
